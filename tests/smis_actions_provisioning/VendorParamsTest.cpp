// Target-volume parameters of the 3PAR, ETERNUS and HP EVA dialects: the thin flag, the 3PAR goal,
// the ETERNUS thin-pool and Purpose rules, and the five-entry vector of vendors without extras. A small
// one-array fixture per dialect.
#include "ProvisioningTestSupport.h"

namespace provtest {
namespace {

const char* const kNs = "root/vendor";
const char* const kSystem = "SYS1";
const char* const kTag = "SMIS::CreateStorageVolParams";

// LoadVendor builds a one-volume array from this. The prefix goes into the class names, so TPD
// gives TPD_StorageVolume and TPD_StoragePool.
struct VendorSource {
    std::string prefix;                 // "TPD", "FUJITSU", "HPEVA"
    std::vector<std::pair<std::string, kxcim::CIMValue>> extra;  // extra volume properties
    std::vector<std::string> settings;  // InstanceIDs of storage settings
};

// Object path text of the source volume. Its four keys must hold the same values as the volume
// LoadVendor adds, or a test that names its source by path would not find it.
std::string VolumeText(const std::string& p) {
    return p + "_StorageVolume.CreationClassName=\"" + p + "_StorageVolume\",DeviceID=\"V1\",SystemCreationClassName=\"" +
           p + "_StorageSystem\",SystemName=\"" + kSystem + "\"";
}

void LoadVendor(kxsim::Repository& repo, const VendorSource& v) {
    const std::string ns = kNs;
    const std::string& P = v.prefix;
    repo.addNamespace(ns);
    auto add = [&](const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
        repo.addClass(ns, kxsim::ClassDef{name, super, std::move(keys)});
    };
    // The FUJITSU system instance has a class of its own, while the volume keeps
    // FUJITSU_StorageSystem as its SystemCreationClassName. Both classes are therefore declared
    // for that vendor. For the others the two names are equal, and the check below keeps the class
    // from being added twice.
    const std::string sysClass = P == "FUJITSU" ? "FUJITSU_StorageComputerSystem" : P + "_StorageSystem";
    add("CIM_ManagedElement", "");
    add("CIM_ComputerSystem", "CIM_ManagedElement", {"CreationClassName", "Name"});
    add(sysClass, "CIM_ComputerSystem");
    if (sysClass != P + "_StorageSystem") add(P + "_StorageSystem", "CIM_ComputerSystem");
    add("CIM_StoragePool", "CIM_ManagedElement", {"InstanceID"});
    add(P + "_StoragePool", "CIM_StoragePool");
    add("FUJITSU_ThinProvisioningPool", "CIM_StoragePool");
    add("CIM_LogicalDevice", "CIM_ManagedElement", {"SystemCreationClassName", "SystemName", "CreationClassName", "DeviceID"});
    add("CIM_StorageVolume", "CIM_LogicalDevice");
    add(P + "_StorageVolume", "CIM_StorageVolume");
    add("CIM_StorageSetting", "CIM_ManagedElement", {"InstanceID"});
    add(P + "_StorageSetting", "CIM_StorageSetting");
    add("CIM_Dependency", "", {"Antecedent", "Dependent"});
    add("CIM_AllocatedFromStoragePool", "CIM_Dependency", {"Antecedent", "Dependent"});
    add("CIM_Service", "CIM_ManagedElement", {"SystemCreationClassName", "SystemName", "CreationClassName", "Name"});
    add("CIM_StorageConfigurationService", "CIM_Service");
    add(P + "_StorageConfigurationService", "CIM_StorageConfigurationService");

    Inst(sysClass).s("CreationClassName", sysClass).s("Name", kSystem).add(repo, ns);
    // P0 is the pool the source volume is allocated from. Its name FC_r5 is also the UserDSPName
    // value and part of kThinFc, so the 3PAR and ETERNUS cases depend on it.
    CIMObjectPath own = Inst(P + "_StoragePool").s("InstanceID", std::string(kSystem) + ":P0").s("ElementName", "FC_r5").add(repo, ns);
    Inst(P + "_StoragePool").s("InstanceID", std::string(kSystem) + ":P1").s("ElementName", "My Pool").add(repo, ns);
    Inst("FUJITSU_ThinProvisioningPool").s("InstanceID", std::string(kSystem) + ":TPP1").s("ElementName", "TPP1").add(repo, ns);
    // 512 bytes times 2048 blocks is 1048576, the size the 3PAR test expects as entry 3.
    Inst volume(P + "_StorageVolume");
    volume.s("SystemCreationClassName", P + "_StorageSystem")
        .s("SystemName", kSystem)
        .s("CreationClassName", P + "_StorageVolume")
        .s("DeviceID", "V1")
        .s("Name", "6000UUID0001")
        .u64("BlockSize", 512)
        .u64("NumberOfBlocks", 2048);
    // Booleans keep their type; a value of another type is read as a string. A numeric property
    // would need a branch of its own.
    for (const auto& kv : v.extra) {
        if (kv.second.getType() == kxcim::CIMTYPE_BOOLEAN) {
            bool b = false;
            kv.second.get(b);
            volume.b(kv.first.c_str(), b);
        } else {
            kxcim::String s;
            kv.second.get(s);
            volume.s(kv.first.c_str(), s.str());
        }
    }
    CIMObjectPath vol = volume.add(repo, ns);
    // The only link between the volume and P0, which a pool name of "null" relies on.
    Inst("CIM_AllocatedFromStoragePool").ref("Antecedent", own).ref("Dependent", vol).add(repo, ns);
    for (const std::string& id : v.settings) Inst(P + "_StorageSetting").s("InstanceID", id).add(repo, ns);
    Inst(P + "_StorageConfigurationService")
        .s("SystemCreationClassName", sysClass)
        .s("SystemName", kSystem)
        .s("CreationClassName", P + "_StorageConfigurationService")
        .s("Name", "StorageConfigurationService")
        .add(repo, ns);
}

// Each text serves both as an InstanceID loaded into the array and as the goal a test expects. It
// joins the kind of provisioning and the pool name, so the blank in My Pool becomes part of the
// id.
const std::string kThinFc = "3PAR:ThinProvisionedVolumeSetting from DynamicStoragePool FC_r5";
const std::string kFullMyPool = "3PAR:FullyProvisionedVolumeSetting from DynamicStoragePool My Pool";
const std::string kThinMyPool = "3PAR:ThinProvisionedVolumeSetting from DynamicStoragePool My Pool";

class VendorParamsTest : public ProvisioningTest {
protected:
    // Replaces a running array, so that a loop can start a new one for each case. The connection
    // is closed before the simulator behind it is destroyed, and the record is cleared last so
    // that the start leaves nothing among the traces a test looks for.
    void StartVendor(const VendorSource& v) {
        if (sim) {
            conn.DisconnectCimom();
            sim.reset();
        }
        // The source is captured by value, so the loader does not depend on the lifetime of a
        // temporary passed by the test.
        Start([v](kxsim::Repository& r) { LoadVendor(r, v); }, kNs);
        ClearRecord();
    }
};

TEST_F(VendorParamsTest, ThreeParThinFlagAndGoal) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, kxcim::CIMValue>> extra;
        Args args;
        std::string goalId;  // InstanceID of the expected goal, "" for "null"
        const char* entry5;
        std::string line;
    };
    const auto dsp = std::make_pair(std::string("UserDSPName"), kxcim::CIMValue(String("FC_r5")));
    const auto thinSource = std::make_pair(std::string("ThinlyProvisioned"), kxcim::CIMValue(true));
    // The fourth argument chooses the provisioning: "1" is thin, "2" is full, and "x" takes the
    // source's ThinlyProvisioned. With three arguments even a thin source gives "0" and no goal.
    // The goal's pool is the named one, or UserDSPName when the name is "null": "x" with a thin
    // source and My Pool gives kThinMyPool. Without UserDSPName there is no goal, although a thin
    // My Pool setting exists.
    const Case cases[] = {
        {"three arguments: full, no goal", {dsp, thinSource}, Args{kSystem, "n", "null"}, "", "0",
         "Going create ThinProvision [No] UserDSP - [null] Goal - []"},
        {"thin asked, source pool by UserDSPName", {dsp}, Args{kSystem, "n", "null", "1"}, kThinFc, "1", ""},
        {"as the source (thin), named pool with blanks", {dsp, thinSource}, Args{kSystem, "n", "My Pool", "x"},
         kThinMyPool, "1", ""},
        {"full asked, named pool", {dsp, thinSource}, Args{kSystem, "n", "My Pool", "2"}, kFullMyPool, "0", ""},
        {"no UserDSPName: no goal", {}, Args{kSystem, "n", "My Pool", "1"}, "", "1",
         " Can not get UserDSPName for source volume 6000UUID0001"},
        {"source without ThinlyProvisioned: full", {dsp}, Args{kSystem, "n", "null", "x"}, "", "0",
         " Can not get ThinlyProvisioned source volume 6000UUID0001"},
    };
    for (const Case& c : cases) {
        // Only the thin FC_r5 and both My Pool settings exist.
        StartVendor(VendorSource{"TPD", c.extra, {kThinFc, kFullMyPool, kThinMyPool}});
        Args args = c.args;
        std::vector<std::string> params;
        ASSERT_EQ(0, action.CreateStorageVolParams(conn, args, "6000UUID0001", params)) << c.what;
        ASSERT_EQ(6u, params.size()) << c.what;
        EXPECT_EQ("1048576", params[3]) << c.what;
        if (c.goalId.empty()) {
            EXPECT_EQ("null", params[4]) << c.what;
        } else {
            // The entry is an object path, so the setting is read back through it. The path must
            // lead to an existing instance that has the expected id.
            EXPECT_EQ(c.goalId, action.GetPropByObjPath(CIMObjectPath(String(params[4])), "InstanceID")) << c.what;
        }
        EXPECT_EQ(c.entry5, params[5]) << c.what;
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(kTag, c.line)) << c.what << ::testing::PrintToString(Lines(kTag));
        }
    }
}

TEST_F(VendorParamsTest, ThreeParMissingSettingLeavesNoGoal) {
    // UserDSPName and the "1" ask for kThinFc, but the array holds no settings. The call still
    // succeeds and only the goal is dropped, with a trace under the tag of the lookup.
    StartVendor(VendorSource{"TPD", {{"UserDSPName", kxcim::CIMValue(String("FC_r5"))}}, {}});
    Args args{kSystem, "n", "null", "1"};
    std::vector<std::string> params;
    ASSERT_EQ(0, action.CreateStorageVolParams(conn, args, VolumeText("TPD"), params));
    EXPECT_EQ("null", params[4]);
    EXPECT_TRUE(HasLine("SMIS::Get3PARStorageSettings",
                        "Class CIM_StorageSetting: InstanceID " + kThinFc + " not found"));
}

TEST_F(VendorParamsTest, EternusThinFlag) {
    struct Case {
        const char* what;
        const char* purpose;  // nullptr: no Purpose property
        const char* dgName;
        int result;
        const char* entry5;
    };
    // A named pool outweighs the value of Purpose: TPP1 gives "1" with +0x00, and FC_r5 gives "0"
    // with +0x06. For the source's pool, Purpose decides: +0x06 gives "1", but +0x00 beside it
    // gives "0". A missing Purpose fails the call even when a pool is named.
    const Case cases[] = {
        {"thin-provisioning pool by name", "+0x00", "TPP1", 0, "1"},
        {"other pool by name", "+0x06", "FC_r5", 0, "0"},
        {"source pool, thin source", "+0x06", "null", 0, "1"},
        {"source pool, both markers", "+0x00+0x06", "null", 0, "0"},
        {"no Purpose", nullptr, "TPP1", SMIS_ERR_NOT_IN_REPOSITORY, ""},
    };
    for (const Case& c : cases) {
        VendorSource v{"FUJITSU", {}, {}};
        if (c.purpose) v.extra.push_back({"Purpose", kxcim::CIMValue(String(c.purpose))});
        StartVendor(v);
        Args args{kSystem, "n", c.dgName};
        std::vector<std::string> params;
        ASSERT_EQ(c.result, action.CreateStorageVolParams(conn, args, VolumeText("FUJITSU"), params)) << c.what;
        if (c.result != 0) {
            EXPECT_TRUE(params.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(6u, params.size()) << c.what;
        EXPECT_EQ(c.entry5, params[5]) << c.what;
    }
}

TEST_F(VendorParamsTest, VendorWithoutExtrasHasFiveEntries) {
    StartVendor(VendorSource{"HPEVA", {}, {}});
    // The "1" for thin is there to be ignored: this dialect adds no sixth entry for it. The
    // lower-case id must still find the volume named 6000UUID0001.
    Args args{kSystem, "n", "null", "1"};
    std::vector<std::string> params;
    ASSERT_EQ(0, action.CreateStorageVolParams(conn, args, "6000uuid0001", params));
    ASSERT_EQ(5u, params.size());
    EXPECT_EQ("null", params[4]);
}

TEST_F(VendorParamsTest, ThinElementTypeOnCreation) {
    struct Case {
        const char* prefix;
        const char* entry5;
        const char* elementType;
    };
    // Entry 5 "1" gives ElementType 5 for TPD and FUJITSU. "0" and "xnullx" give 2, and HPEVA
    // gives 2 even for "1".
    const Case cases[] = {{"TPD", "1", "5"},     {"TPD", "0", "2"},   {"FUJITSU", "1", "5"},
                          {"FUJITSU", "0", "2"}, {"HPEVA", "1", "2"}, {"TPD", "xnullx", "2"}};
    for (const Case& c : cases) {
        StartVendor(VendorSource{c.prefix, {}, {}});
        AnswerMethod("CreateOrModifyElementFromStoragePool", kxcim::CIMValue(kxcim::Uint32(0)));
        // The vector is written by hand in the order CreateStorageVolParams returns: system, name,
        // pool path, size, goal and thin flag. Creation can thus be tested without the parameter
        // step.
        Args args{kSystem, "n", std::string(c.prefix) + "_StoragePool.InstanceID=\"SYS1:P0\"", "1048576", "null",
                  c.entry5};
        std::string out;
        ASSERT_EQ(0, action.CreateStorageVolume(conn, args, out)) << c.prefix << " " << c.entry5;
        auto calls = Calls("CreateOrModifyElementFromStoragePool");
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.elementType, calls[0].param("ElementType")->text) << c.prefix << " " << c.entry5;
        // Only the six fixed parameters go out for these dialects.
        EXPECT_EQ(6u, calls[0].params.size()) << c.prefix;
    }
}

}  // namespace
}  // namespace provtest
