// E-Series PiT deletion in the order the array allows: oldest first, with virtual deletion of the
// younger PiTs the host deletes early. Every read whose answer leads to a deletion (the PiT's group,
// the group's members, their ages and names, their views) fails closed: a failed read raises, the
// call answers 21 and nothing more is deleted. A deletion the array refuses, or whose request fails,
// ends the sweep as well: the PiT stays, and every younger one stays behind it.
#include "include/LSISnapshot.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"
#include "include/KxToleratedStep.h"

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxOpFrame;

namespace {

const char* const kTag = "Snapshot::DeletePiT";
const int kDeleted = KXSO::SNAP_STATUS_DELETED;
const int kFailed = KXSO::SNAP_STATUS_DELETE_FAILED;

// The age of a PiT: SequenceNumber (PiT groups) or WhenPointInTime (consistency groups).
struct AgeKey {
    bool isDate = false;
    Uint64 number = 0;
    CIMDateTime date;

    bool greater(const AgeKey& o) const { return isDate ? date > o.date : number > o.number; }
    bool differs(const AgeKey& o) const { return isDate ? date != o.date : number != o.number; }
};

struct Member {
    AgeKey key;
    CIMObjectPath path;
    std::string name;
};

// One call of DeletePiT after the connect. Each step answers the call's result when the call ends
// there, nothing when it goes on.
class PiTDeletion {
public:
    PiTDeletion(LSISnapshot& s, const std::vector<std::string>& active, bool all)
        : m_S(s), m_Active(active), m_All(all), m_GroupMode(s.m_ConsistencyMode) {}

    int Run() {
        m_Prefix = ClassPrefixOf(m_S.m_ServicePath);
        if (std::optional<int> end = m_All ? FindGroupByName() : FindPiTAndGroup()) return *end;
        if (std::optional<int> end = ListMembers()) return *end;
        if (!m_All) m_Own = ReadKey(m_Pit);
        ReadMembers();
        SortByAge();
        if (m_All) m_Own = m_Table[0].key;
        if (std::optional<int> end = SetDeletionArguments()) return *end;
        if (!IsOldest()) return KeepVirtual();
        Sweep();
        return Decide();
    }

    // True once the sweep deleted the call's own PiT.
    bool OwnDeleted() const { return m_OwnDeleted; }

    // Names at error level what a failed read left undeleted (the call then ends in the frame's
    // exception handler).
    void NameNotDeleted() const {
        if (m_All && m_Sweeping.empty()) {
            NameNotChecked();
            return;
        }
        if (m_Sweeping.empty()) {
            m_S.DEBUG_TRACE(kTag, "PiT/ConsistencyGroupPiT [%s] is not deleted: what its deletion depends on could not be read.",
                            m_S.m_PiTName.c_str());
            return;
        }
        m_S.DEBUG_TRACE(kTag,
                        "PiT/ConsistencyGroupPiT [%s] is not deleted, nor any younger one of its group: what their "
                        "deletion depends on could not be read (deleted before it: %d).",
                        m_Sweeping.c_str(), m_Count);
    }

private:
    const char* PiTClassSuffix() const { return m_GroupMode ? "_ConsistencyGroupPiT" : "_PiT"; }

    // Without all: the PiT's path (the PiT of its name on this object's array) and its one group.
    std::optional<int> FindPiTAndGroup() {
        m_Pit = !m_S.m_PiTPath.empty() ? CIMObjectPath(String(m_S.m_PiTPath))
                                       : m_S.FindOwnPiT(m_Prefix + PiTClassSuffix(), m_S);
        if (!HasClass(m_Pit)) {
            m_S.DEBUG_TRACE(kTag, "Unable to get the reference path for the PiT/CGPiT[%s]", m_S.m_PiTName.c_str());
            MayBeGone("it is not found on the array");
            return kFailed;
        }
        const Array<CIMObjectPath> groups =
            m_GroupMode
                ? m_S.m_Conn.GetAssociatorNamesForRemoval(m_Pit, "CIM_SettingsDefineState", "CIM_ReplicationGroup")
                : m_S.m_Conn.GetAssociatorNamesForRemoval(m_Pit, "CIM_OrderedMemberOfCollection",
                                                          "CIM_SystemSpecificCollection");
        if (groups.size() == 1) {
            m_Group = groups[0];
            return std::nullopt;
        }
        if (groups.size() == 0) {
            m_S.DEBUG_TRACE(kTag,
                            m_GroupMode ? "Unable to find Consistency Group corresponding to ConsistencyGroupPiT [%s]"
                                        : "Unable to find Snapshot Group corresponding to PiT [%s]",
                            m_S.m_PiTName.c_str());
            MayBeGone("no group holding it is found");
        } else {
            const std::string text = Format(
                "%s: PiT/ConsistencyGroupPiT [%s] is not deleted: it belongs to %d groups, where it can belong to one",
                kTag, m_S.m_PiTName.c_str(), static_cast<int>(groups.size()));
            m_S.DEBUG_TRACE(kTag, "%s", text.c_str());
            m_S.HoldFallbackError(text, true);
        }
        m_S.m_SnapStatus = kFailed;
        return kFailed;
    }

    // With all: the group by its name, on this object's array only (a group of the same name on
    // another array behind the provider is never swept). Objects of an array the provider does not
    // list are missing from every answer: a source or group not found then says nothing about what is
    // left of the copy.
    // A read of the group that fails is never "no group": it raises (the call ends naming the group's
    // PiTs as not checked), and nothing is swept.
    std::optional<int> FindGroupByName() {
        if (!m_GroupMode) {
            if (m_S.m_SourceFriendlyName.empty())
                m_S.m_SourceFriendlyName = m_S.GetCIMProp(m_S.m_Conn, m_S.m_SourceDevPath, "ElementName");
            if (m_S.m_SourceFriendlyName.empty()) {
                if (!ArrayListed()) return ArrayNotListed();
                NameNotChecked();
                return kFailed;
            }
        }
        {
            const KxDecidingReads deciding(m_S.m_Conn);
            m_Group = m_GroupMode ? m_S.FindConsistencyGroup()
                                  : m_S.FindPiTGroup("CIM_SystemSpecificCollection",
                                                     m_S.m_SourceFriendlyName + "_SMIS_PG");
        }
        if (HasClass(m_Group)) return std::nullopt;
        if (!ArrayListed()) return ArrayNotListed();
        m_S.DEBUG_TRACE(kTag, "%s",
                        "There are no more PiTs/CGPiTs to be deleted as the ConsistencyGroup / PiT Group doesn't exist.");
        return kDeleted;
    }

    // With all: the copy's PiT is gone, and what is left in its group could not be read; the line names
    // the group whose PiTs were not checked (none of them is deleted).
    void NameNotChecked() const {
        const std::string group =
            m_GroupMode ? "consistency group [" + m_S.m_ConsistencyGroupName + "]"
            : !m_S.m_SourceFriendlyName.empty()
                ? "PiT group [" + m_S.m_SourceFriendlyName + "_SMIS_PG] of source volume [" + m_S.m_SourceDev + "]"
                : "the PiT group of source volume [" + m_S.m_SourceDev + "]";
        m_S.DEBUG_TRACE(kTag,
                        "The PiTs/ConsistencyGroupPiTs left in %s are not checked: what their deletion depends on "
                        "could not be read, and none of them is deleted (PiT/ConsistencyGroupPiT [%s] of this copy "
                        "is gone).",
                        group.c_str(), m_S.m_PiTName.c_str());
    }

    // Whether the provider lists the copy's array among its storage systems (a removal read: a failed
    // read raises), unless the caller's call has shown it listed already (m_ArrayShownListed).
    bool ArrayListed() {
        if (m_S.m_ArrayShownListed) return true;
        const Array<CIMObjectPath> systems = m_S.m_Conn.GetInstanceNamesForRemoval(String(m_Prefix + "_StorageSystem"));
        for (Uint32 i = 0; i < systems.size(); ++i)
            if (m_S.GetPropByObjPath(systems[i], "Name") == m_S.m_SystemName) return m_S.m_ArrayShownListed = true;
        return false;
    }

    // The copy's array is not listed: nothing can be read of its PiTs, so nothing is deleted and the
    // device fails on it.
    int ArrayNotListed() const {
        const std::string text =
            Format("%s: The provider does not list array [%s]: whether the PiTs/ConsistencyGroupPiTs of the group of "
                   "PiT/ConsistencyGroupPiT [%s] are gone could not be read; nothing is deleted",
                   kTag, m_S.m_SystemName.c_str(), m_S.m_PiTName.c_str());
        m_S.DEBUG_TRACE(kTag, "%s", text.c_str());
        m_S.setErrorMsg(SMIS_ERR_CONNECTION, text.c_str());
        return kFailed;
    }

    std::optional<int> ListMembers() {
        const String pitClass(m_Prefix + PiTClassSuffix());
        m_Members = m_GroupMode ? m_S.m_Conn.GetAssociatorNamesForRemoval(m_Group, "CIM_SettingsDefineState", pitClass)
                                : m_S.m_Conn.GetAssociatorNamesForRemoval(m_Group, "CIM_OrderedMemberOfCollection",
                                                                          pitClass);
        if (m_Members.size() > 0) return std::nullopt;
        m_S.DEBUG_TRACE(kTag, "Unable to get PiTs/ConsistencyGroupPiTs belonging to Snapshot Group/Conistency Group [%s].",
                        m_S.GetObjectPathString(m_Group).c_str());
        if (m_All) return kDeleted;
        MayBeGone("the list of the PiTs/ConsistencyGroupPiTs of its group [" + m_S.GetObjectPathString(m_Group) +
                  "] does not hold it");
        m_S.m_SnapStatus = kFailed;
        return kFailed;
    }

    // The PiT may have gone since the caller listed it: the caller settles it by a read, and says why it
    // is not deleted when the read does not show it gone.
    void MayBeGone(const std::string& why) const {
        m_S.m_PiTMayBeGone = Format("%s: PiT/ConsistencyGroupPiT [%s] is not deleted: %s, and a read does not show "
                                    "it gone",
                                    kTag, m_S.m_PiTName.c_str(), why.c_str());
    }

    // The age key of a PiT. A PiT that cannot be read raises; a SequenceNumber that is missing or
    // does not parse is 0, a WhenPointInTime that is no datetime raises.
    AgeKey ReadKey(const CIMObjectPath& pit) {
        AgeKey key;
        key.isDate = m_GroupMode;
        if (m_GroupMode) {
            key.date = CIMDateTime(String(m_S.GetCIMPropForRemoval(m_S.m_Conn, pit, "WhenPointInTime")));
        } else {
            unsigned long long n = 0;
            if (std::sscanf(m_S.GetCIMPropForRemoval(m_S.m_Conn, pit, "SequenceNumber").c_str(), "%llu", &n) != 1)
                n = 0;
            key.number = n;
        }
        return key;
    }

    // The member table in the provider's order: each member's key and name.
    void ReadMembers() {
        for (Uint32 i = 0; i < m_Members.size(); ++i) {
            Member m;
            m.path = m_Members[i];
            m.key = ReadKey(m.path);
            m.name = m_S.GetCIMPropForRemoval(m_S.m_Conn, m.path, "ElementName");
            m_Table.push_back(m);
        }
    }

    // Insertion sort, ascending; equal keys keep the provider's order.
    void SortByAge() {
        for (size_t i = 1; i < m_Table.size(); ++i) {
            Member moving = m_Table[i];
            size_t j = i;
            while (j > 0 && m_Table[j - 1].key.greater(moving.key)) {
                m_Table[j] = m_Table[j - 1];
                --j;
            }
            m_Table[j] = moving;
        }
    }

    std::optional<int> SetDeletionArguments() {
        std::string source = m_S.m_SourceFriendlyName;
        if (source.empty()) source = m_S.GetCIMProp(m_S.m_Conn, m_S.m_SourceDevPath, "ElementName");
        if (source.empty()) {
            m_S.HoldFallbackError(Format("%s: The name of the source volume [%s] could not be read; PiT/"
                                         "ConsistencyGroupPiT [%s] is not deleted",
                                         kTag, m_S.m_SourceDev.c_str(), m_S.m_PiTName.c_str()),
                                  false);
            return kFailed;
        }
        m_Args = {{"SystemName", m_S.m_SystemName},
                  {"Operation", "4"},
                  {"sourceElement", m_GroupMode ? m_S.m_ConsistencyGroupName : source}};
        return std::nullopt;
    }

    // The PiT is the oldest when its key equals the first one (with all it always does).
    bool IsOldest() const { return !m_Table[0].key.differs(m_Own); }

    // The views based on the member (object-path texts; none: not viewed). Raises when the views
    // cannot be read.
    std::vector<std::string> ViewsOn(const Member& m) {
        std::vector<std::string> views;
        if (!m_GroupMode) {
            const Array<CIMObjectPath> found = m_S.m_Conn.GetAssociatorNamesForRemoval(
                m.path, String(m_Prefix + "_ViewBasedOnPiT"), String(m_Prefix + "_PiTView"));
            for (Uint32 k = 0; k < found.size(); ++k) views.push_back(m_S.GetObjectPathString(found[k]));
            return views;
        }
        // A group view names its group PiT by the Antecedent's InstanceID: the member's own key, not
        // its name, which a group PiT on another array may share.
        const std::string id = m_S.GetPropByObjPath(m.path, "InstanceID");
        const Array<CIMObjectPath> links = m_S.m_Conn.GetInstanceNamesForRemoval(String(m_Prefix + "_ViewBasedOnPiT"));
        for (Uint32 k = 0; k < links.size(); ++k) {
            const std::string antecedent = m_S.GetPropByObjPath(links[k], "Antecedent");
            if (m_S.GetPropByObjPath(CIMObjectPath(String(antecedent)), "InstanceID") == id)
                views.push_back(m_S.GetPropByObjPath(links[k], "Dependent"));
        }
        return views;
    }

    // Named in the host's active list; the PiT being deleted never counts.
    bool Active(const Member& m) const {
        return m.name != m_S.m_PiTName && std::find(m_Active.begin(), m_Active.end(), m.name) != m_Active.end();
    }

    // Not the oldest: nothing is deleted now. An older PiT that this control host does not record and
    // that no view is based on is what keeps this one: it is named, for it is not removed either
    // (it may be another control host's copy, one a failed snap left, or one this control host
    // deleted virtually before). The views are read as a tolerated step: the deletion does not hang
    // on them, so their host error is only held for the device.
    int KeepVirtual() {
        m_S.DEBUG_TRACE_NORMAL(kTag,
                               "Virtually deleting the PiT/ConsistencyGroupPiT[%s] as it is not the oldest one and "
                               "marking the deletion as successful.",
                               m_S.m_PiTName.c_str());
        for (const Member& m : m_Table) {
            if (!m_Own.greater(m.key) || Active(m)) continue;
            std::optional<bool> viewed;  // none: the views could not be read
            {
                KX_SMIS_SNAP::ToleratedStep quiet(m_S);
                try {
                    viewed = !ViewsOn(m).empty();
                } catch (...) {
                }
            }
            if (!viewed.has_value()) {
                NameStaying(m, "; whether a view is based on it could not be checked.");
            } else if (!*viewed) {
                NameStaying(m, " and no view is based on; it may be left by a failed snap, belong to another control "
                               "host, or be one this control host deleted virtually before.");
            }
        }
        m_S.m_SnapStatus = kDeleted;
        return kDeleted;
    }

    // The error-level line naming the PiT that stays behind the older one, and why that one stays.
    void NameStaying(const Member& older, const char* why) const {
        m_S.DEBUG_TRACE(kTag,
                        "PiT/ConsistencyGroupPiT [%s] [%s] stays on the array: the deletion is kept virtual behind the "
                        "older PiT/ConsistencyGroupPiT [%s] [%s], which this control host does not record%s",
                        m_S.m_PiTName.c_str(), m_S.GetObjectPathString(m_Pit).c_str(), older.name.c_str(),
                        m_S.GetObjectPathString(older.path).c_str(), why);
    }

    // Deletes the members oldest first until one is active or viewed, or until a deletion fails: a PiT
    // that stays keeps every younger one in place, so nothing younger is removed behind it. The active
    // list is checked first, so that a PiT this control host records stops the sweep whatever its
    // views. A deletion whose job's end no read showed counts only once a read shows the PiT gone.
    void Sweep() {
        for (const Member& m : m_Table) {
            m_Sweeping = m.name;
            if (Active(m)) {
                m_S.DEBUG_TRACE(kTag, "PiT/ConsistencyGroupPiT [%s] is currently active, stopping the further deletion.",
                                m.name.c_str());
                break;
            }
            const std::vector<std::string> views = ViewsOn(m);
            if (!views.empty()) {
                m_S.DEBUG_TRACE(kTag, "%s",
                                "Found a PiT/ConsistencyGroupPiT attached to PiTView/ConsistencyGroupPiTView, stopping "
                                "the further deletion.");
                if (!m_All && m.name == m_S.m_PiTName)
                    for (const std::string& v : views) m_OwnViews += (m_OwnViews.empty() ? "[" : "], [") + v;
                break;
            }
            m_Args["targetSyncData"] = m.name;
            m_S.FaultRetryCall(
                kTag, m_Args, [](NamedArgs& a) { a["Operation"] = "55"; },
                [&](NamedArgs& a) {
                    Array<CIMParamValue> ignored;
                    return m_S.ModifySettingDefineState(m_S.m_Conn, a, ignored);
                });
            Array<CIMParamValue> out;
            m_Tried = true;
            m_S.ForgetOutcome();
            int result = 0;
            {
                // An unread outcome is settled below by a removal read: its own failure is a read the call
                // got past.
                SmisAction::SettlesUnread settles(m_S);
                result = m_S.ModifySettingDefineState(m_S.m_Conn, m_Args, out);
            }
            const KxMethodOutcome o = m_S.LastOutcome();
            if (o.settledByRemovalRead()) {
                if (!m_S.ReconnectAfterLostAnswer(m_S.m_Conn) || !ShownGone(m)) {
                    m_Unsettled = Format("PiT/ConsistencyGroupPiT [%s] [%s] is not counted as deleted: %s, and a "
                                         "read does not show it gone; no younger PiT/ConsistencyGroupPiT of its group "
                                         "is deleted after it (deleted before it: %d).",
                                         m.name.c_str(), m_S.GetObjectPathString(m.path).c_str(),
                                         o.unsettledText("deletion").c_str(), m_Count);
                    break;
                }
                m_S.DEBUG_TRACE_NORMAL(kTag, "PiT/ConsistencyGroupPiT [%s] is gone: its deletion counts as done",
                                       m.name.c_str());
            } else if (o.refused() && o.jobStarted() && GoneAfterFailedJob(m, o)) {
                // Counted as deleted, as the read shows.
            } else if (!o.done()) {
                // A job that ended failed is told by its end, not by a number made of it.
                const bool jobFailed = o.refused() && o.jobStarted();
                m_Refusal = result != 0 && !jobFailed ? result : SMIS_ERR_INTERNAL;
                m_Refused = m.name;
                m_RefusalJob = jobFailed ? o.text : std::string();
                NameRefused(m, jobFailed ? o.text : Format("result %d", result));
                break;
            }
            ++m_Count;
            if (m.name == m_S.m_PiTName)
                m_OwnDeleted = true;
            else
                NameSwept(m);
        }
        m_Sweeping.clear();
    }

    // Whether a read of the member (by its path, read for a removal) shows it gone; a read that fails
    // shows nothing.
    bool ShownGone(const Member& m) { return m_S.PiTShownGone(m_S.GetObjectPathString(m.path)); }

    // A deletion whose job ended failed may have been carried out all the same: a read that shows the
    // member gone counts it deleted. Otherwise the job's end stays what failed the deletion; a failure of
    // the read is one the call got past, below it.
    bool GoneAfterFailedJob(const Member& m, const KxMethodOutcome& o) {
        if (!KX_SMIS_SNAP::readsGonePast(m_S, [&] { return ShownGone(m); })) return false;
        m_S.DEBUG_TRACE_NORMAL(kTag,
                               "PiT/ConsistencyGroupPiT [%s] is gone although its deletion job ended failed (%s): its "
                               "deletion counts as done",
                               m.name.c_str(), o.text.c_str());
        return true;
    }

    // A PiT whose deletion failed or was refused: it stays, and so does every younger one.
    void NameRefused(const Member& m, const std::string& why) const {
        m_S.DEBUG_TRACE(kTag,
                        "PiT/ConsistencyGroupPiT [%s] [%s] is not deleted: its deletion failed (%s), and no "
                        "younger PiT/ConsistencyGroupPiT of its group is deleted after it (deleted before it: %d).",
                        m.name.c_str(), m_S.GetObjectPathString(m.path).c_str(), why.c_str(), m_Count);
    }

    // The device fails on the answer to its deletion: the answer goes through the error table, so that
    // the device carries it (an exception the action caught is held for the device already, and stays
    // first).
    void ReportRefusal() const {
        const std::string why = !m_RefusalJob.empty() ? m_RefusalJob : Format("result %d", m_Refusal);
        m_S.setAnswerError(m_Refusal, Format("%s: The deletion of PiT/ConsistencyGroupPiT [%s] failed (%s)", kTag,
                                             m_Refused.c_str(), why.c_str()));
    }

    // A PiT the sweep removed that this control host does not record (any but the call's own) is
    // named with its path, so that whoever records it can trace its loss.
    void NameSwept(const Member& m) const {
        m_S.DEBUG_TRACE(kTag,
                        "PiT/ConsistencyGroupPiT [%s] [%s], which this control host does not record and no view is "
                        "based on, is deleted from the array in the oldest-first deletion of the group of "
                        "PiT/ConsistencyGroupPiT [%s]; if another control host records a copy of it, that copy is "
                        "gone.",
                        m.name.c_str(), m_S.GetObjectPathString(m.path).c_str(), m_S.m_PiTName.c_str());
    }

    // Without all, the deletion stands only when the call's own PiT went; with all (the copy's PiT is
    // gone already), when any PiT went or none was tried. A failed deletion carries what stopped it:
    // the provider's answer, a deletion whose outcome could not be settled, or the views on its own PiT.
    int Decide() {
        if (m_Count > 0) m_S.DEBUG_TRACE(kTag, "Deleted [%d] PiTs/ConsistencyGroupPiTs", m_Count);
        if (m_All ? m_Count > 0 : m_OwnDeleted) {
            if (!m_Unsettled.empty()) m_S.DEBUG_TRACE(kTag, "%s", m_Unsettled.c_str());
            m_S.m_SnapStatus = kDeleted;
            return kDeleted;
        }
        m_S.DEBUG_TRACE(kTag, "%s", "Unable to delete the PiT(s)/ConsistencyGroupPiT(s), in sequential manner.");
        if (m_Refusal != 0) ReportRefusal();
        // The removal read's verdict on a deletion left unread.
        if (!m_Unsettled.empty()) m_S.RecordVerdict(SMIS_ERR_CONNECTION, Format("%s: %s", kTag, m_Unsettled.c_str()));
        if (!m_OwnViews.empty())
            m_S.setErrorMsg(SMIS_ERR_HOST_MAPPINGS_FOUND,
                            Format("%s: PiT/ConsistencyGroupPiT [%s] is not deleted: the view(s) %s] are based on it",
                                   kTag, m_S.m_PiTName.c_str(), m_OwnViews.c_str())
                                .c_str());
        if (!m_All) {
            m_S.m_SnapStatus = kFailed;
            return kFailed;
        }
        // With all: nothing tried is no failure; a failed attempt is.
        return m_Tried ? kFailed : kDeleted;
    }

    LSISnapshot& m_S;
    const std::vector<std::string>& m_Active;
    const bool m_All;
    const bool m_GroupMode;
    std::string m_Prefix;
    CIMObjectPath m_Pit;
    CIMObjectPath m_Group;
    Array<CIMObjectPath> m_Members;
    std::vector<Member> m_Table;
    AgeKey m_Own;
    NamedArgs m_Args;
    std::string m_Sweeping;     // the member whose deletion the sweep is deciding
    int m_Count = 0;            // members deleted
    bool m_OwnDeleted = false;  // the call's own PiT is among them
    bool m_Tried = false;       // a deletion was sent
    int m_Refusal = 0;          // the failed deletion's result that ended the sweep (0: none)
    std::string m_Refused;      // the member whose deletion failed
    std::string m_RefusalJob;   // how its job ended, when a job of it ended failed
    std::string m_Unsettled;    // the line naming a member whose deletion's outcome could not be settled
    std::string m_OwnViews;     // the views that stopped the sweep at the call's own PiT
};

}  // namespace

bool LSISnapshot::PiTShownGone(const std::string& pitText) {
    try {
        const std::string pitClass =
            ClassPrefixOf(m_ServicePath) + (m_ConsistencyMode ? "_ConsistencyGroupPiT" : "_PiT");
        return m_LSICimUtil.CheckPiTExistence(m_Conn, m_SystemName, pitText, pitClass) == 0;
    } catch (...) {
        return false;
    }
}

int LSISnapshot::DeletePiT(const std::vector<std::string>& activePiTNames, bool all) {
    if (m_ServicePath.empty() || m_SourceDev.empty() || m_PiTName.empty()) {
        TraceInvalidParameters(kTag, "servicePath = %s, sourceDev = %s, PiTName = %s", m_ServicePath.c_str(),
                               m_SourceDev.c_str(), m_PiTName.c_str());
        m_SnapStatus = kFailed;
        return kFailed;
    }
    const KxOpFrame frame = KxOpFrame(kTag).Handlers(KX_SMIS_SNAP::KX_FRAME_HANDLERS_SHORT).RecordException(false);
    m_PiTMayBeGone.reset();
    PiTDeletion deletion(*this, activePiTNames, all);
    // A failed connect stores 21; an exception after it leaves the status.
    bool connected = false;
    bool ended = false;
    const int result = RunFrame(frame, kFailed, [&]() -> int {
        connected = true;
        const int r = deletion.Run();
        ended = true;
        return r;
    });
    if (!connected) {
        m_SnapStatus = kFailed;
    } else if (!ended) {
        deletion.NameNotDeleted();
        // The sweep stopped on a failed read after the PiT itself went: the PiT is deleted all the same.
        if (deletion.OwnDeleted()) {
            m_SnapStatus = kDeleted;
            return kDeleted;
        }
        // A read of the PiT or its group that failed may have met it gone: the failure held says why.
        if (!all) m_PiTMayBeGone = std::string();
    }
    return result;
}
