/*
 * Fills a repository with small, fixed sets of classes and instances for testing lookups, updates
 * and vendor detection. Each loader registers the namespace, then a class, and adds instances only
 * of classes already registered, through a helper that returns the stored path for use in
 * associations. The order of the Add calls is part of the test data: near matches often stand
 * before the exact one, so a lookup that compares loosely or stops too early returns a visibly
 * different instance.
 */
#include "sim/QueryFixtures.h"

#include "cim/CIMInstance.h"

namespace kxsim {
namespace query {

using kxcim::CIMInstance;
using kxcim::CIMName;
using kxcim::CIMObjectPath;
using kxcim::CIMProperty;
using kxcim::CIMValue;
using kxcim::String;

// A const pointer at namespace scope would be local to its source file; the extern declaration in
// the header is what makes this one visible to other files.
const char* const kQueryNameSpace = "root/test";

namespace {

// One property value of an instance being built.
struct Prop {
    const char* name;
    CIMValue value;
};

// Adds the properties in the order given and returns the path under which the repository stored
// the instance. Association ends should use that path instead of one written by hand.
CIMObjectPath Add(Repository& repo, const char* cls, std::initializer_list<Prop> props) {
    CIMInstance inst{CIMName(cls)};
    for (const Prop& p : props) inst.addProperty(CIMProperty(CIMName(p.name), p.value));
    return repo.addInstance(kQueryNameSpace, inst);
}

// Goes through String explicitly because a bare literal is a pointer, which C++ can also convert
// to bool.
CIMValue S(const char* text) { return CIMValue(String(text)); }

}  // namespace

// Base classes name the keys and come before their subclasses, whose empty key lists leave the
// inherited keys in force. Reordering instances changes what the tests can tell apart.
void LoadLookupFixture(Repository& r) {
    const char* ns = kQueryNameSpace;
    r.addNamespace(ns);
    r.addClass(ns, {"CIM_StorageVolume", "", {"SystemName", "DeviceID"}});
    r.addClass(ns, {"TST_StorageVolume", "CIM_StorageVolume", {}});
    r.addClass(ns, {"CIM_StoragePool", "", {"InstanceID"}});
    r.addClass(ns, {"TST_StoragePool", "CIM_StoragePool", {}});
    r.addClass(ns, {"CIM_AllocatedFromStoragePool", "", {"Antecedent", "Dependent"}});
    r.addClass(ns, {"TST_AllocatedFromStoragePool", "CIM_AllocatedFromStoragePool", {}});
    r.addClass(ns, {"CIM_StorageConfigurationService", "", {"SystemName", "Name"}});
    r.addClass(ns, {"TST_StorageConfigurationService", "CIM_StorageConfigurationService", {}});
    r.addClass(ns, {"CIM_SCSIProtocolController", "", {"SystemName", "DeviceID"}});
    r.addClass(ns, {"TST_SCSIProtocolController", "CIM_SCSIProtocolController", {}});
    r.addClass(ns, {"TST_Odd", "", {"DeviceID"}});
    // Registered without instances, so a query can meet a known class with an empty result.
    r.addClass(ns, {"CIM_ReplicationService", "", {"SystemName", "Name"}});

    const char* vol = "TST_StorageVolume";
    // On SYS, V1 and V3 have ElementNames that differ only in case. A search for "myvol1" that
    // ignores case stops at V1, while an exact one reaches V3.
    CIMObjectPath v1 =
        Add(r, vol, {{"SystemName", S("SYS")}, {"DeviceID", S("V1")}, {"ElementName", S("MYVOL1")}, {"Name", S("UUID-A")}});
    Add(r, vol, {{"SystemName", S("XSYSX")}, {"DeviceID", S("V2")}, {"ElementName", S("myvol1")}, {"Name", S("UUID-A")}});
    Add(r, vol, {{"SystemName", S("SYS")}, {"DeviceID", S("V3")}, {"ElementName", S("myvol1")}, {"Name", S("UUID-B")}});
    Add(r, vol, {{"SystemName", S("SYS-2")}, {"DeviceID", S("V4")}, {"ElementName", S("vol")}, {"Name", S("UUID-C")}});
    // ElementName is left out here, which is different from an empty string: the property does not
    // exist on V5.
    Add(r, vol, {{"SystemName", S("SYS")}, {"DeviceID", S("V5")}, {"Name", S("UUID-D")}});

    CIMObjectPath p1 = Add(r, "TST_StoragePool", {{"InstanceID", S("OTHER:1")}, {"ElementName", S("POOL1")}});
    CIMObjectPath p2 = Add(r, "TST_StoragePool", {{"InstanceID", S("SYS:123")}, {"ElementName", S("pool2")}});
    // V1 gets two pools, and the first does not carry its system's name. Taking the first
    // association yields "OTHER:1"; selecting by "SYS" yields "SYS:123".
    Add(r, "TST_AllocatedFromStoragePool", {{"Antecedent", CIMValue(p1)}, {"Dependent", CIMValue(v1)}});
    Add(r, "TST_AllocatedFromStoragePool", {{"Antecedent", CIMValue(p2)}, {"Dependent", CIMValue(v1)}});

    // XSYSX comes first, so a substring search for "SYS" returns SVC-X and an equality test
    // returns SVC-S.
    Add(r, "TST_StorageConfigurationService", {{"SystemName", S("XSYSX")}, {"Name", S("SVC-X")}});
    Add(r, "TST_StorageConfigurationService", {{"SystemName", S("SYS")}, {"Name", S("SVC-S")}});

    const char* ctl = "TST_SCSIProtocolController";
    Add(r, ctl, {{"SystemName", S("SYS")}, {"DeviceID", S("C1")}});
    Add(r, ctl, {{"SystemName", S("SYS-2")}, {"DeviceID", S("C1")}});
    Add(r, ctl, {{"SystemName", S("SYS")}, {"DeviceID", S("C2")}});
    Add(r, ctl, {{"SystemName", S("SYS")}, {"DeviceID", S("C3")}});

    Add(r, "TST_Odd", {{"DeviceID", S("O1")}, {"ElementName", S("a")}});
    // The uint16 value sits between two strings, so a reader that gives up at the wrong type
    // misses "b" on O3.
    Add(r, "TST_Odd", {{"DeviceID", S("O2")}, {"ElementName", CIMValue(kxcim::Uint16(7))}});
    Add(r, "TST_Odd", {{"DeviceID", S("O3")}, {"ElementName", S("b")}});
}

void LoadUpdateFixture(Repository& r) {
    const char* ns = kQueryNameSpace;
    r.addNamespace(ns);
    r.addClass(ns, {"TST_Setting", "", {"InstanceID"}});
    // The numeric casts fix the CIM type of each property, so an update that writes another width
    // can be noticed. SyncedElement is built from path text, as its target class is not registered
    // by this loader.
    Add(r, "TST_Setting",
        {{"InstanceID", S("S1")},
         {"ElementName", S("old")},
         {"Access", CIMValue(kxcim::Uint16(2))},
         {"Mode", CIMValue(kxcim::Uint8(1))},
         {"Count", CIMValue(kxcim::Uint32(5))},
         {"Secret", S("old-secret")},
         {"SyncedElement", CIMValue(CIMObjectPath("TST_StorageVolume.SystemName=\"SYS\",DeviceID=\"V2\""))}});
}

// Each Name but one repeats the class name, so a result shows directly which class it came from.
void LoadVendorFixture(Repository& r) {
    const char* ns = kQueryNameSpace;
    r.addNamespace(ns);
    r.addClass(ns, {"CIM_ComputerSystem", "", {"Name"}});
    const char* classes[] = {"HPEVA_StorageSystem", "HPXP_StorageSystem", "LSISSI_StorageSystem",
                             "DCIM_StorageSystem",  "IBMTSSVC_Cluster",   "TPD_StorageSystem",
                             "FUJITSU_StorageComputerSystem", "Symm_StorageSystem", "SE_StorageSystem"};
    for (const char* cls : classes) {
        r.addClass(ns, {cls, "CIM_ComputerSystem", {}});
        Add(r, cls, {{"Name", S(cls)}});
    }
    r.addClass(ns, {"NETAPP_StorageSystem", "CIM_ComputerSystem", {}});
    // "SE_" appears inside the key while the class prefix is NETAPP, so searching the whole path
    // for a vendor marker gives a different answer from testing the class name.
    Add(r, "NETAPP_StorageSystem", {{"Name", S("array SE_1")}});
    Add(r, "CIM_ComputerSystem", {{"Name", S("CIM_ComputerSystem")}});
}

// Puts the longer name ahead of the shorter one it contains, so containment tests fail on the
// first hit.
void LoadNearNamesFixture(Repository& r) {
    const char* ns = kQueryNameSpace;
    r.addNamespace(ns);
    r.addClass(ns, {"CIM_StorageVolume", "", {"SystemName", "DeviceID"}});
    r.addClass(ns, {"TST_StorageVolume", "CIM_StorageVolume", {}});
    r.addClass(ns, {"CIM_StoragePool", "", {"InstanceID"}});
    r.addClass(ns, {"TST_StoragePool", "CIM_StoragePool", {}});
    r.addClass(ns, {"CIM_StorageConfigurationService", "", {"SystemName", "Name"}});
    r.addClass(ns, {"TST_StorageConfigurationService", "CIM_StorageConfigurationService", {}});
    r.addClass(ns, {"CIM_SCSIProtocolController", "", {"SystemName", "DeviceID"}});
    r.addClass(ns, {"TST_SCSIProtocolController", "CIM_SCSIProtocolController", {}});

    const char* vol = "TST_StorageVolume";
    // Looking for "Vol1" on ARRAY1 needs equality twice: a loose system match stops at V1 on
    // ARRAY10, a loose element match stops at V2 with "Vol10", and only exact matching of both
    // reaches V3.
    Add(r, vol, {{"SystemName", S("ARRAY10")}, {"DeviceID", S("V1")}, {"ElementName", S("Vol1")}, {"Name", S("UUID-1")}});
    Add(r, vol, {{"SystemName", S("ARRAY1")}, {"DeviceID", S("V2")}, {"ElementName", S("Vol10")}, {"Name", S("UUID-10")}});
    Add(r, vol, {{"SystemName", S("ARRAY1")}, {"DeviceID", S("V3")}, {"ElementName", S("Vol1")}, {"Name", S("UUID-1")}});
    // These system names contain a colon themselves, so cutting at the first colon would reduce
    // "CL1:0" to "CL1", which is also the start of "CL10:0".
    Add(r, vol, {{"SystemName", S("CL10:0")}, {"DeviceID", S("V4")}, {"ElementName", S("Vol1")}});
    Add(r, vol, {{"SystemName", S("CL1:0")}, {"DeviceID", S("V5")}, {"ElementName", S("Vol1")}});

    // A pool carries its system only as the start of InstanceID. The prefix "ARRAY1" also fits
    // "ARRAY10:1", whereas "ARRAY1:" does not.
    Add(r, "TST_StoragePool", {{"InstanceID", S("ARRAY10:1")}, {"ElementName", S("Pool1")}});
    Add(r, "TST_StoragePool", {{"InstanceID", S("ARRAY1:2")}, {"ElementName", S("Pool10")}});
    Add(r, "TST_StoragePool", {{"InstanceID", S("ARRAY1:3")}, {"ElementName", S("Pool1")}});

    Add(r, "TST_StorageConfigurationService", {{"SystemName", S("ARRAY10")}, {"Name", S("S10")}});
    Add(r, "TST_StorageConfigurationService", {{"SystemName", S("ARRAY1")}, {"Name", S("S1")}});

    // Both controllers have DeviceID C1, so SystemName alone separates them.
    Add(r, "TST_SCSIProtocolController", {{"SystemName", S("ARRAY10")}, {"DeviceID", S("C1")}});
    Add(r, "TST_SCSIProtocolController", {{"SystemName", S("ARRAY1")}, {"DeviceID", S("C1")}});
}

}  // namespace query
}  // namespace kxsim
