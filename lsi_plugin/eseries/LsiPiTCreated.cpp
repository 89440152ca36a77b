// What the E-Series PiT creation may leave on the array: the PiT its answer or job names (taken back
// when it is not kept), the container's newest PiT (this call's or another job's) after an answer
// that named nothing; and the lookups of a source's PiT group, of the consistency group and of a PiT
// by its name on this array.
#include "include/KxHeldErrors.h"
#include "include/LSISnapshot.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"
#include "platform/KXSO.h"

#include <algorithm>
#include <cstdio>

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxCreatedObjects;
using KX_SMIS_SNAP::KxOpFrame;

CIMObjectPath LSISnapshot::FindPiTGroup(const std::string& className, const std::string& label,
                                        CIMObjectPath* baseVolume) {
    // A group whose id names this array is this array's; one whose id names no array is this
    // array's when its source volume is. A group of the label on another array is never taken. Every
    // caller decides on the answer (whether to create, what to adopt, what to sweep): the groups are
    // read with the removal form, so that a failed read (a refused login too) raises, never "none".
    Array<CIMName> wanted;
    wanted.append(CIMName("ElementName"));
    wanted.append(CIMName("BaseVolume"));
    const Array<CIMInstance> groups = m_Conn.GetInstancesForRemoval(String(className), CIMPropertyList(wanted));
    for (Uint32 i = 0; i < groups.size(); ++i) {
        std::string text;
        if (!StringProp(groups[i], "ElementName", text) || !String::equalNoCase(String(text), String(label))) continue;
        CIMObjectPath group = groups[i].getPath();
        CIMObjectPath volume;
        const Uint32 base = groups[i].findProperty(CIMName("BaseVolume"));
        if (base != PEG_NOT_FOUND) {
            const CIMValue& ref = groups[i].getProperty(base).getValue();
            if (ref.getType() == CIMTYPE_REFERENCE && !ref.isNull() && !ref.isArray()) ref.get(volume);
        }
        const bool own = GetPropByObjPath(group, "InstanceID").find(m_SystemName) != std::string::npos ||
                         (HasClass(volume) && GetPropByObjPath(volume, "SystemName") == m_SystemName);
        if (!own) continue;
        group.setNameSpace(CIMNamespaceName(m_Conn.m_Cimom.GetNameSpace()));
        if (baseVolume != nullptr) *baseVolume = volume;
        return group;
    }
    return CIMObjectPath();
}

CIMObjectPath LSISnapshot::FindConsistencyGroup() {
    return GetObjPathByPropNamev2(m_Conn, m_SystemName, "CIM_ReplicationGroup", "ElementName",
                                  String(m_ConsistencyGroupName));
}

CIMObjectPath LSISnapshot::FindOwnPiT(const std::string& pitClass, const KxCimUtil& util) {
    return util.GetObjPathByPropName(m_Conn, m_SystemName, String(pitClass), "ElementName", String(m_PiTName), true);
}

std::string LSISnapshot::SourceNameStrict() {
    if (!m_SourceFriendlyName.empty()) return m_SourceFriendlyName;
    const CIMInstance source = m_Conn.GetInstance(CIMObjectPath(String(m_SourceDevPath)));
    const Uint32 at = source.findProperty(CIMName("ElementName"));
    if (at == PEG_NOT_FOUND) throw Exception(String("source volume has no ElementName"));
    m_SourceFriendlyName = source.getProperty(at).getValue().toString().str();
    if (m_SourceFriendlyName.empty()) throw Exception(String("source volume has an empty ElementName"));
    return m_SourceFriendlyName;
}

namespace {

// The age of a PiT for the report of a copy that may be left: SequenceNumber in a PiT group,
// WhenPointInTime in a consistency group (the array's own order keys).
bool Newer(const CIMObject& a, const CIMObject& b, bool groupMode) {
    const char* key = groupMode ? "WhenPointInTime" : "SequenceNumber";
    auto text = [key](const CIMObject& o) -> std::string {
        const Uint32 at = o.findProperty(CIMName(key));
        if (at == PEG_NOT_FOUND) throw Exception(String(std::string("PiT without ") + key));
        return o.getProperty(at).getValue().toString().str();
    };
    if (groupMode) return CIMDateTime(String(text(a))) > CIMDateTime(String(text(b)));
    unsigned long long x = 0;
    unsigned long long y = 0;
    if (std::sscanf(text(a).c_str(), "%llu", &x) != 1 || std::sscanf(text(b).c_str(), "%llu", &y) != 1)
        throw Exception(String("unreadable SequenceNumber"));
    return x > y;
}

// The PiTs of the copy's container with their InstanceID and age key: in consistency-group mode the
// group whose path groupText holds, else the PiT group labelled for the source. False when the
// container is not found. Every read raises when the provider cannot answer; the members are read
// straight from the client, so that a group that is gone (not found) does not read as an empty one.
bool ReadContainerPiTs(LSISnapshot& s, const std::string& groupText, Array<CIMObject>& members) {
    const std::string p = ClassPrefixOf(s.m_ServicePath);
    const CIMObjectPath group = s.m_ConsistencyMode ? CIMObjectPath(String(groupText))
                                                    : s.FindPiTGroup(p + "_PiTGroup", s.SourceNameStrict() + "_SMIS_PG");
    if (!HasClass(group)) return false;
    Array<CIMName> wanted;
    wanted.append(CIMName("InstanceID"));
    wanted.append(CIMName(s.m_ConsistencyMode ? "WhenPointInTime" : "SequenceNumber"));
    members = s.m_Conn.m_pCIMClient->associators(
        CIMNamespaceName(s.m_Conn.m_Cimom.GetNameSpace()), group,
        CIMName(s.m_ConsistencyMode ? "CIM_SettingsDefineState" : "CIM_OrderedMemberOfCollection"),
        CIMName(String(p + (s.m_ConsistencyMode ? "_ConsistencyGroupPiT" : "_PiT"))), String(), String(), false, false,
        CIMPropertyList(wanted));
    return true;
}

}  // namespace

KxCreatedObjects LSISnapshot::CreatedPiTs() {
    KxCreatedObjects pits;
    pits.what = m_ConsistencyMode ? "consistency group PiT" : "PiT";
    pits.where = [this]() -> std::string {
        if (m_ConsistencyMode)
            return "in consistency group [" + (!m_ConsistencyGroupName.empty() ? m_ConsistencyGroupName : m_PiTName) +
                   "]";
        if (!m_SourceFriendlyName.empty())
            return "in PiT group [" + m_SourceFriendlyName + "_SMIS_PG] of source volume [" + m_SourceDev + "]";
        return "in the PiT group of source volume [" + m_SourceDev + "]";
    };
    // The container's newest PiT, this call's or another job's. Every read raises when the provider cannot
    // answer; a lookup that an authentication failure emptied is caught by the guard.
    const std::string groupText = m_PiTName;
    pits.look = [this, groupText](KxCreatedObjects::Listing& found) {
        Array<CIMObject> members;
        if (!ReadContainerPiTs(*this, groupText, members)) return true;
        Uint32 newest = members.size();
        for (Uint32 i = 0; i < members.size(); ++i)
            if (newest == members.size() || Newer(members[i], members[newest], m_ConsistencyMode)) newest = i;
        if (newest < members.size()) {
            const CIMObjectPath path = members[newest].getPath();
            found[GetPropByObjPath(path, "InstanceID")] = GetObjectPathString(path);
        }
        return true;
    };
    // A PiT the answer or its job named is the youngest of its container, which the array lets go. The
    // take-back runs only on a failed path and is a removal: whatever its deletion answered, it counts
    // only once a read shows the PiT gone.
    pits.takeBack = [this](const std::string& name, const std::string& path) {
        static const char* const tag = "LSISnapshot::TakeBackPiT";
        NamedArgs args = {{"SystemName", m_SystemName},
                          {"Operation", "4"},
                          {"sourceElement", m_ConsistencyMode ? m_ConsistencyGroupName : SourceNameStrict()},
                          {"targetSyncData", name}};
        Array<CIMParamValue> out;
        std::string answer;
        try {
            ForgetOutcome();
            int result = 0;
            {
                // The removal read below settles whatever the deletion came to: its own failure is a read
                // the call got past, and the read's verdict is the device's report.
                SettlesUnread settles(*this);
                result = ModifySettingDefineState(m_Conn, args, out);
            }
            const KxMethodOutcome& o = LastOutcome();
            answer = o.settledByRemovalRead() ? o.unsettledText("deletion")
                     : o.done()               ? std::string("its deletion was answered as done")
                                              : "its deletion answered [" + std::to_string(result) + "]";
            if (!ReconnectAfterLostAnswer(m_Conn)) answer += "; no new connection could be opened";
        } catch (const Exception& e) {
            answer = "its deletion got no answer: " + e.getMessage().str();
        }
        return TakenBackShownGone(tag, name, path, answer);
    };
    return pits;
}

bool LSISnapshot::TakenBackShownGone(const char* tag, const std::string& name, const std::string& path,
                                     const std::string& answer) {
    if (PiTShownGone(!path.empty() ? path : name)) {
        DEBUG_TRACE_NORMAL(tag, "PiT/ConsistencyGroupPiT [%s] is gone: its deletion counts as done", name.c_str());
        return true;
    }
    DEBUG_TRACE(tag, "PiT/ConsistencyGroupPiT [%s] [%s] is not counted as taken back: %s, and a read does not show it gone",
                name.c_str(), path.c_str(), answer.c_str());
    return false;
}

bool LSISnapshot::ContainerPiTs(std::string& container,
                                std::vector<std::pair<std::string, std::string>>& oldestFirst) {
    static const char* const tag = "LSISnapshot::ContainerPiTs";
    oldestFirst.clear();
    container = m_ConsistencyMode ? "consistency group [" + m_ConsistencyGroupName + "]"
                                  : "the PiT group of source volume [" + m_SourceDev + "]";
    const std::string groupText = m_PiTName;
    const KxOpFrame frame =
        KxOpFrame(tag).Unit("LsiSnapshot").RecordException(false).OnConnectFail(KX_SMIS_SNAP::KX_CONNECT_FAIL_TRACE);
    return RunFrame(frame, false, [&]() -> bool {
        if (!m_ConsistencyMode)
            container = "PiT group [" + SourceNameStrict() + "_SMIS_PG] of source volume [" + m_SourceDev + "]";
        Array<CIMObject> members;
        if (!ReadContainerPiTs(*this, groupText, members)) {
            DEBUG_TRACE(tag, "%s not found", container.c_str());
            return false;
        }
        std::vector<Uint32> order;
        for (Uint32 i = 0; i < members.size(); ++i) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](Uint32 a, Uint32 b) { return Newer(members[b], members[a], m_ConsistencyMode); });
        for (Uint32 i : order) {
            const CIMObjectPath path = members[i].getPath();
            oldestFirst.emplace_back(GetPropByObjPath(path, "InstanceID"), GetObjectPathString(path));
        }
        return true;
    });
}

void LSISnapshot::NamedByJob(const char* tag, const Array<CIMParamValue>& out, const CIMObjectPath& job,
                             KxCreatedObjects::Listing& named) {
    std::string path;
    try {
        CIMObjectPath state;
        if (RefOut(out, "SettingsState", state)) path = GetPropByObjPath(state, "SettingData");
        if (path.empty() && HasClass(job)) {
            // The provider may name the new PiT only through the job's affected elements.
            const Array<CIMObjectPath> affected =
                m_Conn.GetAssociatorNames(job, "CIM_AffectedJobElement", "CIM_SynchronizationAspect", "", "");
            if (affected.size() > 0) path = GetObjectPathString(affected[0]);
        }
        if (path.empty()) return;
        const std::string name = GetPropByObjPath(CIMObjectPath(String(path)), "InstanceID");
        if (!name.empty()) named[name] = path;
    } catch (const Exception& e) {
        if (IsMalformed(e))
            DEBUG_TRACE_NORMAL(tag, "%s", "Could not get object path of target PiT");
        else
            DEBUG_TRACE(tag, "Could not read the PiT the creation named: %s", e.getMessage().c_str());
    }
}

bool LSISnapshot::TakeBackPiT() {
    static const char* const tag = "LSISnapshot::TakeBackPiT";
    if (m_PiTName.empty()) return false;
    bool taken = false;
    const bool ran = RunFrame(KxOpFrame(tag).Unit("LsiSnapshot"), false, [&]() -> bool {
        taken = TakeBackNamed(tag, CreatedPiTs(), {{m_PiTName, m_PiTPath}});
        return true;
    });
    if (!ran) {
        char text[2048];
        std::snprintf(text, sizeof text,
                      "%s: PiT [%s] (path [%s]) was created but could not be recorded nor taken back; it is left on the "
                      "array",
                      tag, m_PiTName.c_str(), m_PiTPath.c_str());
        // What is left is the take-back's verdict, told at once: it goes before what the failed connection
        // held for the device.
        if (KX_SMIS_SNAP::KxHeldErrors* held = dynamic_cast<KX_SMIS_SNAP::KxHeldErrors*>(m_Logger)) {
            m_Logger->logMessage(2, text);
            held->HoldVerdict(kCreatedNotRecordedError, text, true);
            m_Logger->reportError(kCreatedNotRecordedError, text);
        } else {
            DEBUG_SET_ERROR(kCreatedNotRecordedError, text);
        }
    }
    return ran && taken;
}
