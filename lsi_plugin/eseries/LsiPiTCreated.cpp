// What the E-Series creations may leave on the array: the PiTs of a copy's container (the source's
// PiT group or the consistency group), listed before and after a PiT creation, and how one is taken
// back; and the lookups of a source's PiT group and of the consistency group on this object's array.
#include "include/LSISnapshot.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxCreatedObjects;
using KX_SMIS_SNAP::KxOpFrame;

CIMObjectPath LSISnapshot::FindPiTGroup(const std::string& className, const std::string& label) {
    // A group whose id names this array is this array's; one whose id names no array is this
    // array's when its source volume is. A group of the label on another array is never taken.
    Array<CIMName> wanted;
    wanted.append(CIMName("ElementName"));
    wanted.append(CIMName("BaseVolume"));
    const Array<CIMInstance> groups = m_Conn.GetInstances(String(className), CIMPropertyList(wanted));
    for (Uint32 i = 0; i < groups.size(); ++i) {
        const Uint32 at = groups[i].findProperty(CIMName("ElementName"));
        if (at == PEG_NOT_FOUND) continue;
        String text;
        const CIMValue& value = groups[i].getProperty(at).getValue();
        if (value.getType() != CIMTYPE_STRING || value.isNull() || value.isArray()) continue;
        value.get(text);
        if (!String::equalNoCase(text, String(label))) continue;
        CIMObjectPath group = groups[i].getPath();
        bool own = GetPropByObjPath(group, "InstanceID").find(m_SystemName) != std::string::npos;
        if (!own) {
            const Uint32 base = groups[i].findProperty(CIMName("BaseVolume"));
            CIMObjectPath volume;
            if (base != PEG_NOT_FOUND) {
                const CIMValue& ref = groups[i].getProperty(base).getValue();
                if (ref.getType() == CIMTYPE_REFERENCE && !ref.isNull() && !ref.isArray()) ref.get(volume);
            }
            own = HasClass(volume) && GetPropByObjPath(volume, "SystemName") == m_SystemName;
        }
        if (!own) continue;
        group.setNameSpace(CIMNamespaceName(m_Conn.m_Cimom.GetNameSpace()));
        return group;
    }
    return CIMObjectPath();
}

CIMObjectPath LSISnapshot::FindConsistencyGroup() {
    return GetObjPathByPropNamev2(m_Conn, m_SystemName, "CIM_ReplicationGroup", "ElementName",
                                  String(m_ConsistencyGroupName));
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

KxCreatedObjects LSISnapshot::CreatedPiTs() {
    KxCreatedObjects pits;
    pits.what = m_ConsistencyMode ? "consistency group PiT" : "PiT";
    pits.list = [this](KxCreatedObjects::Listing& listing) {
        // Every read here raises when the provider cannot answer, so an empty listing is a real one.
        const std::string p = ClassPrefixOf(m_ServicePath);
        CIMObjectPath group;
        if (m_ConsistencyMode)
            group = FindConsistencyGroup();
        else
            group = FindPiTGroup(p + "_PiTGroup", SourceNameStrict() + "_SMIS_PG");
        if (!HasClass(group)) return;
        const Array<CIMObjectPath> members =
            m_ConsistencyMode
                ? m_Conn.GetAssociatorNames(group, "CIM_SettingsDefineState", String(p + "_ConsistencyGroupPiT"), "", "")
                : m_Conn.GetAssociatorNames(group, "CIM_OrderedMemberOfCollection", String(p + "_PiT"), "", "");
        for (Uint32 i = 0; i < members.size(); ++i)
            listing[GetPropByObjPath(members[i], "InstanceID")] = GetObjectPathString(members[i]);
    };
    // The new PiT is the youngest of its container, which the array lets go.
    pits.takeBack = [this](const std::string& name, const std::string&) {
        NamedArgs args = {{"SystemName", m_SystemName},
                          {"Operation", "4"},
                          {"sourceElement", m_ConsistencyMode ? m_ConsistencyGroupName : SourceNameStrict()},
                          {"targetSyncData", name}};
        Array<CIMParamValue> out;
        return ModifySettingDefineState(m_Conn, args, out) == 0;
    };
    return pits;
}

void LSISnapshot::TakeBackPiT() {
    static const char* const tag = "LSISnapshot::TakeBackPiT";
    if (m_PiTName.empty()) return;
    const bool ran = RunFrame(KxOpFrame(tag).Unit("LsiSnapshot"), false, [&]() -> bool {
        (void)SettleCreation(tag, CreatedPiTs(), nullptr, m_PiTName, m_PiTPath);
        return true;
    });
    if (!ran) {
        char text[2048];
        std::snprintf(text, sizeof text, "%s: PiT [%s] (path [%s]) was created but could not be recorded nor taken back",
                      tag, m_PiTName.c_str(), m_PiTPath.c_str());
        DEBUG_SET_ERROR(kCreatedNotRecordedError, text);
    }
}
