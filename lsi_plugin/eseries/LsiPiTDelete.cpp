// E-Series PiT deletion in the order the array allows: oldest first, with virtual deletion of the
// younger PiTs the host deletes early.
#include "include/LSISnapshot.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"

#include <algorithm>
#include <cstdio>

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxOpFrame;

namespace {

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

// Reads the age key of a PiT; an unreadable SequenceNumber is 0, an invalid datetime raises.
AgeKey ReadKey(LSISnapshot& s, const CIMObjectPath& pit, bool groupMode) {
    AgeKey key;
    key.isDate = groupMode;
    if (groupMode) {
        key.date = CIMDateTime(String(s.GetCIMProp(s.m_Conn, pit, "WhenPointInTime")));
    } else {
        unsigned long long n = 0;
        if (std::sscanf(s.GetCIMProp(s.m_Conn, pit, "SequenceNumber").c_str(), "%llu", &n) != 1) n = 0;
        key.number = n;
    }
    return key;
}

}  // namespace

int LSISnapshot::DeletePiT(const std::vector<std::string>& activePiTNames, bool all) {
    return DeletePiT(activePiTNames, all, false);
}

int LSISnapshot::DeletePiT(const std::vector<std::string>& activePiTNames, bool all, bool activeListWhole) {
    static const char* const tag = "Snapshot::DeletePiT";
    if (m_ServicePath.empty() || m_SourceDev.empty() || m_PiTName.empty()) {
        TraceInvalidParameters(tag, "servicePath = %s, sourceDev = %s, PiTName = %s", m_ServicePath.c_str(),
                               m_SourceDev.c_str(), m_PiTName.c_str());
        m_SnapStatus = KXSO::SNAP_STATUS_DELETE_FAILED;
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    const String nameSpace = m_Conn.m_Cimom.GetNameSpace();
    const KxOpFrame frame = KxOpFrame(tag).Handlers(KX_SMIS_SNAP::KX_FRAME_HANDLERS_SHORT).RecordException(false);
    const int deleted = KXSO::SNAP_STATUS_DELETED;
    const int failed = KXSO::SNAP_STATUS_DELETE_FAILED;
    // A failed connect stores 21; an exception after it leaves the status.
    bool connected = false;
    const int result = RunFrame(frame, failed, [&]() -> int {
        connected = true;
        const bool groupMode = m_ConsistencyMode;
        const std::string p = ClassPrefixOf(m_ServicePath);
        const std::string pitClass = p + (groupMode ? "_ConsistencyGroupPiT" : "_PiT");

        CIMObjectPath pit;
        CIMObjectPath group;
        if (!all) {
            pit = !m_PiTPath.empty() ? CIMObjectPath(String(m_PiTPath))
                                     : GetObjPathByPropName(m_Conn, String(pitClass), "ElementName", String(m_PiTName));
            if (!HasClass(pit)) {
                DEBUG_TRACE(tag, "Unable to get the reference path for the PiT/CGPiT[%s]", m_PiTName.c_str());
                return failed;
            }
            const Array<CIMObjectPath> groups =
                groupMode ? m_Conn.GetAssociatorNames(pit, "CIM_SettingsDefineState", "CIM_ReplicationGroup", "", "")
                          : m_Conn.GetAssociatorNames(pit, "CIM_OrderedMemberOfCollection",
                                                      "CIM_SystemSpecificCollection", "", "");
            if (groups.size() != 1) {
                if (groups.size() == 0)
                    DEBUG_TRACE(tag,
                                groupMode ? "Unable to find Consistency Group corresponding to ConsistencyGroupPiT [%s]"
                                          : "Unable to find Snapshot Group corresponding to PiT [%s]",
                                m_PiTName.c_str());
                else
                    DEBUG_TRACE(tag,
                                groupMode ? "ConsistencyGroupPiT [%s] cannot belong to more than one Consistency "
                                            "Group [currently = %d]."
                                          : "PiT [%s] cannot belong to more than one Snapshot Group [currently = %d].",
                                m_PiTName.c_str(), static_cast<int>(groups.size()));
                m_SnapStatus = failed;
                return failed;
            }
            group = groups[0];
        } else {
            // The group is looked up on this object's array only: a group of the same name on another
            // array behind the provider is never swept.
            if (!groupMode) {
                if (m_SourceFriendlyName.empty())
                    m_SourceFriendlyName = GetCIMProp(m_Conn, m_SourceDevPath, "ElementName");
                if (m_SourceFriendlyName.empty()) return failed;
                group = FindPiTGroup("CIM_SystemSpecificCollection", m_SourceFriendlyName + "_SMIS_PG");
            } else {
                group = FindConsistencyGroup();
            }
            if (!HasClass(group)) {
                DEBUG_TRACE(tag, "%s",
                            "There are no more PiTs/CGPiTs to be deleted as the ConsistencyGroup / PiT Group doesn't "
                            "exist.");
                return deleted;
            }
        }

        const Array<CIMObjectPath> members =
            groupMode ? m_Conn.GetAssociatorNames(group, "CIM_SettingsDefineState", String(pitClass), "", "")
                      : m_Conn.GetAssociatorNames(group, "CIM_OrderedMemberOfCollection", String(pitClass), "", "");
        if (members.size() == 0) {
            DEBUG_TRACE(tag, "Unable to get PiTs/ConsistencyGroupPiTs belonging to Snapshot Group/Conistency Group [%s].",
                        GetObjectPathString(group).c_str());
            if (all) return deleted;
            m_SnapStatus = failed;
            return failed;
        }
        AgeKey own;
        if (!all) own = ReadKey(*this, pit, groupMode);

        std::vector<Member> table;
        for (Uint32 i = 0; i < members.size(); ++i) {
            Member m;
            m.path = members[i];
            m.key = ReadKey(*this, members[i], groupMode);
            m.name = GetCIMProp(m_Conn, members[i], "ElementName");
            table.push_back(m);
        }
        // Insertion sort, ascending; equal keys keep the provider's order.
        for (size_t i = 1; i < table.size(); ++i) {
            Member moving = table[i];
            size_t j = i;
            while (j > 0 && table[j - 1].key.greater(moving.key)) {
                table[j] = table[j - 1];
                --j;
            }
            table[j] = moving;
        }
        if (all) own = table[0].key;

        std::string source = m_SourceFriendlyName;
        if (source.empty()) source = GetCIMProp(m_Conn, m_SourceDevPath, "ElementName");
        if (source.empty()) return failed;
        NamedArgs args = {{"SystemName", m_SystemName},
                          {"Operation", "4"},
                          {"sourceElement", groupMode ? m_ConsistencyGroupName : source}};

        auto viewedMember = [&](const Member& m) {
            if (groupMode) {
                const Array<CIMObjectPath> links = m_Conn.m_pCIMClient->enumerateInstanceNames(
                    CIMNamespaceName(nameSpace), CIMName(String(p + "_ViewBasedOnPiT")));
                for (Uint32 k = 0; k < links.size(); ++k) {
                    const std::string antecedent = GetPropByObjPath(links[k], "Antecedent");
                    if (GetPropByObjPath(CIMObjectPath(String(antecedent)), "InstanceID") == m.name) return true;
                }
                return false;
            }
            return m_Conn.GetAssociatorNames(m.path, String(p + "_ViewBasedOnPiT"), String(p + "_PiTView"), "", "")
                       .size() > 0;
        };
        auto activeMember = [&](const Member& m) {
            return m.name != m_PiTName &&
                   std::find(activePiTNames.begin(), activePiTNames.end(), m.name) != activePiTNames.end();
        };
        auto virtuallyDeleted = [&]() {
            DEBUG_TRACE_NORMAL(tag,
                               "Virtually deleting the PiT/ConsistencyGroupPiT[%s] as it is not the oldest one and "
                               "marking the deletion as successful.",
                               m_PiTName.c_str());
            m_SnapStatus = deleted;
            return deleted;
        };

        // Not the oldest: the older PiTs are what keeps this one on the array. When the host's list of
        // the copies it still uses is complete and none of the older PiTs is in it or has a view, they
        // are copies nobody records (a creation whose answer was lost, a deletion that never came):
        // they go first, oldest first, and this PiT with them. Otherwise it stays for a later call.
        bool catchUp = false;
        if (table[0].key.differs(own)) {
            if (!activeListWhole) return virtuallyDeleted();
            for (const Member& m : table) {
                if (!own.greater(m.key)) continue;
                if (activeMember(m) || viewedMember(m)) return virtuallyDeleted();
            }
            DEBUG_TRACE(tag,
                        "PiT/ConsistencyGroupPiT [%s] is not the oldest one; the older ones are neither active nor "
                        "viewed and are deleted first.",
                        m_PiTName.c_str());
            catchUp = true;
        }

        int count = 0;
        int olderLeft = 0;  // older PiTs still on the array (catch-up only)
        bool ownDeleted = false;
        size_t i = 0;
        for (; i < table.size(); ++i) {
            const Member& m = table[i];
            if (viewedMember(m)) {
                DEBUG_TRACE(tag, "%s",
                            "Found a PiT/ConsistencyGroupPiT attached to PiTView/ConsistencyGroupPiTView, stopping the "
                            "further deletion.");
                break;
            }
            if (activeMember(m)) {
                DEBUG_TRACE(tag, "PiT/ConsistencyGroupPiT [%s] is currently active, stopping the further deletion.",
                            m.name.c_str());
                break;
            }
            args["targetSyncData"] = m.name;
            FaultRetryCall(
                tag, args, [](NamedArgs& a) { a["Operation"] = "55"; },
                [&](NamedArgs& a) {
                    Array<CIMParamValue> ignored;
                    return ModifySettingDefineState(m_Conn, a, ignored);
                });
            Array<CIMParamValue> out;
            const bool gone = ModifySettingDefineState(m_Conn, args, out) == 0;
            if (gone) ++count;
            if (catchUp && own.greater(m.key) && !gone) {
                ++olderLeft;
                DEBUG_TRACE(tag, "Older PiT/ConsistencyGroupPiT [%s] could not be deleted and is left on the array: [%s]",
                            m.name.c_str(), GetObjectPathString(m.path).c_str());
            }
            if (gone && String::equalNoCase(String(m.name), String(m_PiTName))) ownDeleted = true;
        }
        if (catchUp && !ownDeleted) {
            // The sweep did not take this PiT: while an older one stays, that is the virtual deletion;
            // once it is the oldest, its own deletion failed.
            for (size_t k = i; k < table.size(); ++k)
                if (own.greater(table[k].key)) ++olderLeft;
            if (count > 0) DEBUG_TRACE(tag, "Deleted [%d] PiTs/ConsistencyGroupPiTs", count);
            if (olderLeft > 0) return virtuallyDeleted();
            DEBUG_TRACE(tag, "%s", "Unable to delete the PiT(s)/ConsistencyGroupPiT(s), in sequential manner.");
            m_SnapStatus = failed;
            return failed;
        }
        if (count > 0) {
            DEBUG_TRACE(tag, "Deleted [%d] PiTs/ConsistencyGroupPiTs", count);
            m_SnapStatus = deleted;
            return deleted;
        }
        DEBUG_TRACE(tag, "%s", "Unable to delete the PiT(s)/ConsistencyGroupPiT(s), in sequential manner.");
        if (!all) {
            m_SnapStatus = failed;
            return failed;
        }
        return i == 0 ? deleted : failed;
    });
    if (!connected) m_SnapStatus = failed;
    return result;
}
