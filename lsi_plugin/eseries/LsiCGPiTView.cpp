// Views of consistency-group PiTs: the group view, its member view for this device, and whether any
// member view is still mapped; plus the property read by class and value.
#include "include/LSISnapshot.h"
#include "lsi_plugin/eseries/LsiCGViewMemory.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"

#include <utility>

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxOpFrame;

namespace {

// Fills an empty m_PiTPath with the consistency-group PiT of that name on the object's array (empty
// when none).
void FindGroupPiT(LSISnapshot& s) {
    if (!s.m_PiTPath.empty()) return;
    const CIMObjectPath pit = s.FindOwnPiT(ClassPrefixOf(s.m_ServicePath) + "_ConsistencyGroupPiT", s);
    s.m_PiTPath = HasClass(pit) ? s.GetObjectPathString(pit) : std::string();
}

// The group views based on the object's group PiT: the Dependent of every P_ViewBasedOnPiT whose
// Antecedent's InstanceID is that of the group PiT found on the object's array (m_PiTPath), in
// enumeration order. A group PiT that was not found (it may be gone while its view stays) is known by
// m_PiTName, and only by an id that names the object's array: another array's group PiT of the same
// name is never taken for it. The links are read with the connection's removal read (retried as the
// reads are; every failure raises): "no view" decides what is attached, detached or deleted.
std::vector<CIMObjectPath> GroupViews(LSISnapshot& s, const std::string& prefix) {
    const std::string pitId =
        !s.m_PiTPath.empty() ? s.GetPropByObjPath(CIMObjectPath(String(s.m_PiTPath)), "InstanceID") : std::string();
    std::vector<CIMObjectPath> views;
    const Array<CIMObjectPath> links = s.m_Conn.GetInstanceNamesForRemoval(String(prefix + "_ViewBasedOnPiT"));
    for (Uint32 i = 0; i < links.size(); ++i) {
        const CIMObjectPath antecedent{String(s.GetPropByObjPath(links[i], "Antecedent"))};
        const std::string id = s.GetPropByObjPath(antecedent, "InstanceID");
        if (!pitId.empty() ? id != pitId : id != s.m_PiTName || id.find(s.m_SystemName) == std::string::npos)
            continue;
        views.push_back(CIMObjectPath(String(s.GetPropByObjPath(links[i], "Dependent"))));
    }
    return views;
}

bool CheckMembers(const LSISnapshot& s, const char* tag) {
    if (!s.m_SystemName.empty() && !s.m_SourceDev.empty() && !s.m_PiTName.empty()) return true;
    s.DEBUG_TRACE(tag, "%s", "Invalid Parameters");
    s.DEBUG_TRACE(tag, "SystemName = %s, SourceDev = %s, PiT name = %s", s.m_SystemName.c_str(), s.m_SourceDev.c_str(),
                  s.m_PiTName.c_str());
    return false;
}

KxOpFrame ViewFrame(const char* tag) { return KxOpFrame(tag).Unit("LsiSnapshot").RecordException(false); }

}  // namespace

int LSISnapshot::GetTargetPiTView(const std::string& viewPath) {
    LsiCGViewMemory once;
    return GetTargetPiTView(viewPath, once);
}

int LSISnapshot::GetTargetPiTView(const std::string& viewPath, LsiCGViewMemory& memory) {
    static const char* const tag = "Snapshot::GetTargetPiTView";
    const int failed = KXSO::SNAP_STATUS_FAILED;
    if (m_SystemName.empty() || m_SourceDev.empty() || viewPath.empty()) {
        DEBUG_TRACE(tag, "%s", "Invalid Parameters");
        DEBUG_TRACE(tag, "SystemName = %s, SourceDev = %s, CGPiTView = %s", m_SystemName.c_str(), m_SourceDev.c_str(),
                    viewPath.c_str());
        m_SnapStatus = failed;
        return failed;
    }
    // A failed connect stores 6; an exception after it leaves the status.
    bool connected = false;
    const int result = RunFrame(ViewFrame(tag), failed, [&]() -> int {
        connected = true;
        // Which member view is this device's decides what is mapped or detached: a read that fails is
        // no "not a member" (the frame holds its error for the device).
        KxDecidingReads deciding(m_Conn);
        const CIMObjectPath view{String(viewPath)};
        m_TargetDev.clear();
        m_TargetDevPath.clear();
        std::vector<LsiCGViewMemory::Member>* members = memory.Members(m_SystemName, viewPath);
        if (members == nullptr) {
            const std::string v = ClassPrefix(view);
            const Array<CIMObjectPath> listed =
                m_Conn.GetAssociatorNamesForRemoval(view, "CIM_OrderedMemberOfCollection", String(v + "_PiTView"));
            std::vector<LsiCGViewMemory::Member> kept;
            for (Uint32 i = 0; i < listed.size(); ++i)
                kept.push_back({listed[i], GetPropByObjPath(listed[i], "DeviceID"), std::string()});
            members = &memory.KeepMembers(m_SystemName, viewPath, std::move(kept));
        }
        // A member's source volume is asked until one is found, then remembered.
        for (LsiCGViewMemory::Member& member : *members) {
            if (member.sourceId.empty()) {
                const Array<CIMObjectPath> volumes =
                    m_Conn.GetAssociatorNamesForRemoval(member.path, "CIM_StorageSynchronized", "CIM_StorageVolume");
                if (volumes.size() == 0) continue;
                member.sourceId = GetPropByObjPath(volumes[0], "DeviceID");
            }
            if (member.sourceId != m_SourceDev) continue;
            m_TargetDevPath = GetObjectPathString(member.path);
            m_TargetDev = member.id;
            break;
        }
        DEBUG_TRACE_NORMAL(tag, "Got TargetElement [%s], TargetElementPath = %s\n from ConsistencyGroupPiTView.",
                           m_TargetDev.c_str(), m_TargetDevPath.c_str());
        m_SnapStatus = !m_TargetDev.empty() && !m_TargetDevPath.empty() ? KXSO::SNAP_STATUS_DONE : failed;
        // Every member view was read: the group view holds none of this device's source.
        if (m_SnapStatus != KXSO::SNAP_STATUS_DONE)
            HoldFallbackError(std::string(tag) + ": ConsistencyGroupPiTView [" + viewPath +
                                  "] holds no PiT view of source volume [" + m_SourceDev + "]",
                              false);
        return m_SnapStatus;
    });
    if (!connected) m_SnapStatus = failed;
    return result;
}

int LSISnapshot::checkCGPiTViewCreated(std::string& viewName, std::string& viewPath) {
    static const char* const tag = "LSISnapshot::checkCGPiTViewCreated";
    if (!CheckMembers(*this, tag)) return -1;
    return RunFrame(ViewFrame(tag), -1, [&]() -> int {
        // "No view" lets a caller attach one: a read that fails is no such answer.
        KxDecidingReads deciding(m_Conn);
        FindGroupPiT(*this);
        if (m_PiTPath.empty()) {
            DEBUG_TRACE(tag, "ConsistencyGroupPiT [%s] not found", m_PiTName.c_str());
            return 2;
        }
        const CIMObjectPath pit{String(m_PiTPath)};
        const std::vector<CIMObjectPath> views = GroupViews(*this, ClassPrefix(pit));
        if (views.empty()) {
            DEBUG_TRACE(tag, "The ConsistencyGroupPiT [%s] is not associated to any ConsistencyGroupPiTView",
                        m_PiTName.c_str());
            return 1;
        }
        viewPath = GetObjectPathString(views.front());
        // The view's name only names it in log lines: one that cannot be read is left empty.
        viewName = KxNamingRead(m_Conn, [&] { return GetCIMProp(m_Conn, views.front(), "ElementName"); });
        return 0;
    });
}

int LSISnapshot::GroupViewsForRemoval(std::vector<GroupViewFound>& views) {
    static const char* const tag = "LSISnapshot::GroupViewsForRemoval";
    views.clear();
    if (!CheckMembers(*this, tag)) return -1;
    // A read that fails keeps the group PiT: its words say so.
    const KxOpFrame frame = ViewFrame(tag).Reading("The views of ConsistencyGroupPiT " + m_PiTName +
                                                   ", which is not deleted and stays on the array,");
    const int read = RunFrame(frame, -1, [&]() -> int {
        // Which group view is the copy's, and whether another one is based on the group PiT, decide what is
        // detached or deleted: every read must answer.
        KxDecidingReads deciding(m_Conn);
        FindGroupPiT(*this);
        if (m_PiTPath.empty()) {
            DEBUG_TRACE(tag, "ConsistencyGroupPiT [%s] not found: whether a view is based on it cannot be told",
                        m_PiTName.c_str());
            return -1;
        }
        const std::string p = ClassPrefixOf(m_PiTPath);
        for (const CIMObjectPath& view : GroupViews(*this, p)) {
            GroupViewFound found;
            found.path = GetObjectPathString(view);
            const Array<CIMObjectPath> members =
                m_Conn.GetAssociatorNamesForRemoval(view, "CIM_OrderedMemberOfCollection", String(p + "_PiTView"));
            for (Uint32 i = 0; i < members.size(); ++i) found.members.push_back(GetObjectPathString(members[i]));
            views.push_back(std::move(found));
        }
        return 0;
    });
    if (read < 0) views.clear();
    return read;
}

bool LSISnapshot::checkCGPiTViewMappings() {
    LsiCGViewMemory once;
    std::string mappedView;
    return checkCGPiTViewMappings(once, mappedView);
}

bool LSISnapshot::checkCGPiTViewMappings(LsiCGViewMemory& memory) {
    std::string mappedView;
    return checkCGPiTViewMappings(memory, mappedView);
}

bool LSISnapshot::checkCGPiTViewMappings(LsiCGViewMemory& memory, std::string& mappedView, bool* otherHost) {
    static const char* const tag = "LSISnapshot::checkCGPiTViewMappings";
    mappedView.clear();
    if (otherHost != nullptr) *otherHost = false;
    if (!CheckMembers(*this, tag)) return false;
    return RunFrame(ViewFrame(tag), false, [&]() -> bool {
        // "Not mapped" lets the callers remove the group view: every read here is one for that decision,
        // so that a list that cannot be read is no empty list and a failed mapping read no "not mapped".
        KxDecidingReads deciding(m_Conn);
        FindGroupPiT(*this);
        // The classes' prefix comes from a path that holds one: a group view may outlive its group PiT.
        const std::string p = ClassPrefixOf(!m_PiTPath.empty() ? m_PiTPath : m_ServicePath);
        const std::vector<CIMObjectPath> views = GroupViews(*this, p);
        if (views.empty()) {
            if (m_PiTOperation == PIT_OP_REVERT) return true;
            DEBUG_TRACE(tag, "The ConsistencyGroupPiT [%s] is not associated to any ConsistencyGroupPiTView",
                        m_PiTName.c_str());
            return false;
        }
        // Unmapping detaches the copy's own group view, the one that holds this device's member view: only
        // its member views decide (another host's group view of the same group PiT stays). Otherwise every
        // group view of the group PiT counts.
        const bool ownViewOnly = m_PiTOperation == PIT_OP_UNMAP && !m_TargetDevPath.empty();
        bool ownFound = false;
        for (const CIMObjectPath& view : views) {
            const Array<CIMObjectPath> members =
                m_Conn.GetAssociatorNamesForRemoval(view, "CIM_OrderedMemberOfCollection", String(p + "_PiTView"));
            if (ownViewOnly) {
                bool own = false;
                for (Uint32 i = 0; i < members.size() && !own; ++i)
                    own = SameObject(GetObjectPathString(members[i]), m_TargetDevPath);
                if (!own) continue;
                ownFound = true;
            }
            // One member view mapped to a host, to another host, or not answered for, decides: false.
            for (Uint32 i = 0; i < members.size(); ++i) {
                const std::string member = GetObjectPathString(members[i]);
                if (memory.KnownUnmapped(m_SystemName, member)) continue;
                std::vector<std::string> args = {m_SystemName, member, m_InitiatorPorts};
                const int mapped = IsLunMapped(m_Conn, args);
                // The report of a read that failed names it and the member view.
                if (mapped == SMIS_ERR_INTERNAL && deciding.Failed())
                    ReportFailedRead(tag, "Whom member view [" + member + "] is mapped to", deciding);
                if (mapped == 0 || mapped == SMIS_ERR_HOST_MAPPINGS_FOUND) mappedView = member;
                if (otherHost != nullptr) *otherHost = mapped == SMIS_ERR_HOST_MAPPINGS_FOUND;
                if (mapped != SMIS_ERR_MAPPING_NOT_FOUND) return false;
                memory.KeepUnmapped(m_SystemName, member, GetPropByObjPath(members[i], "DeviceID"));
            }
            if (ownViewOnly) break;
        }
        if (ownViewOnly && !ownFound) {
            DEBUG_TRACE(tag, "No ConsistencyGroupPiTView of ConsistencyGroupPiT [%s] holds the member view [%s]",
                        m_PiTName.c_str(), m_TargetDevPath.c_str());
            return false;
        }
        return true;
    });
}

std::string LSISnapshot::GetObjPropStrByName(std::string className, std::string propName, std::string propValue,
                                             std::string wanted) {
    static const char* const tag = "Snapshot::GetObjPropStrByName";
    if (className.empty() || propName.empty() || propValue.empty() || wanted.empty()) {
        DEBUG_TRACE(tag, "%s", "Invalid Arguments");
        DEBUG_TRACE(tag, "ClassName = %s, PropNameGiven = %s, PropValGiven = %s, PropRequested = %s", className.c_str(),
                    propName.c_str(), propValue.c_str(), wanted.c_str());
        return std::string();
    }
    return RunFrame(ViewFrame(tag), std::string(), [&]() -> std::string {
        const CIMObjectPath found =
            GetObjPathByPropName(m_Conn, m_SystemName, String(className), String(propName), String(propValue), true);
        if (!HasClass(found)) return std::string();
        return GetCIMProp(m_Conn, found, String(wanted));
    });
}
