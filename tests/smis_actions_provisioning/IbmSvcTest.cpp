// IBM SVC: the settings step of the target-volume parameters (volume type, IO group, preferred node,
// "Standard" goal and firmware rule), the pool online check, the space-efficient parameters of volume
// creation, and the IBM SVC error report of a refused deletion. A small SVC fixture per test; the
// provider's method answers are scripted.
#include "ProvisioningTestSupport.h"

namespace provtest {
namespace {

const char* const kNs = "root/ibm";
// The InstanceIDs and node names of the fixture are this text plus a colon and a suffix, as in
// ":0" for the pool.
const char* const kCluster = "0000020060C14A12";
const char* const kVolumeId = "600507680C8101234000000000000005";
const char* const kParamsTag = "SMIS::CreateStorageVolParams";
const char* const kCreateTag = "SMIS::CreateStorageVolume";
const char* const kCreateMethod = "CreateOrModifyElementFromStoragePool";

// The defaults describe a fully allocated source volume in a pool that passes the online check,
// with a standard goal available. A test changes just the members its rule depends on.
struct SvcOptions {
    bool spaceEfficient = false;
    bool standardGoal = true;
    std::string version = "7.8.1.0";  // "" : no software identity
    kxcim::Uint16 poolStatus = 2;
    // Holds the part of the node name after the colon. The fixture has nodes 1 and 2, so a value
    // such as "9" names a node that cannot be found.
    std::string preferredNode = "1";
};

// The namespace comes first, then the classes with each superclass ahead of its subclasses, then
// the instances. The association is added after the pool and the volume because it needs the paths
// their insertion returns.
void LoadSvc(kxsim::Repository& repo, const SvcOptions& o) {
    const std::string ns = kNs;
    repo.addNamespace(ns);
    // Leaving out the keys passes an empty list, as for IBMTSSVC_Cluster, whose key properties are
    // named on CIM_ComputerSystem.
    auto add = [&](const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
        repo.addClass(ns, kxsim::ClassDef{name, super, std::move(keys)});
    };
    add("CIM_ManagedElement", "");
    add("CIM_ComputerSystem", "CIM_ManagedElement", {"CreationClassName", "Name"});
    add("IBMTSSVC_Cluster", "CIM_ComputerSystem");
    add("IBMTSSVC_Node", "CIM_ComputerSystem");
    add("CIM_StoragePool", "CIM_ManagedElement", {"InstanceID"});
    add("IBMTSSVC_ConcreteStoragePool", "CIM_StoragePool");
    add("CIM_LogicalDevice", "CIM_ManagedElement", {"SystemCreationClassName", "SystemName", "CreationClassName", "DeviceID"});
    add("CIM_StorageVolume", "CIM_LogicalDevice");
    add("IBMTSSVC_StorageVolume", "CIM_StorageVolume");
    add("CIM_ProtocolController", "CIM_LogicalDevice");
    add("CIM_SCSIProtocolController", "CIM_ProtocolController");
    add("CIM_Service", "CIM_ManagedElement", {"SystemCreationClassName", "SystemName", "CreationClassName", "Name"});
    add("CIM_StorageConfigurationService", "CIM_Service");
    add("IBMTSSVC_StorageConfigurationService", "CIM_StorageConfigurationService");
    add("IBMTSSVC_IOGroup", "CIM_ManagedElement", {"InstanceID"});
    add("CIM_StorageSetting", "CIM_ManagedElement", {"InstanceID"});
    add("IBMTSSVC_StorageVolumeSetting", "CIM_StorageSetting");
    add("CIM_SoftwareIdentity", "CIM_ManagedElement", {"InstanceID"});
    add("IBMTSSVC_ClusterSoftwareIdentity", "CIM_SoftwareIdentity");
    add("CIM_Dependency", "", {"Antecedent", "Dependent"});
    add("CIM_AllocatedFromStoragePool", "CIM_Dependency", {"Antecedent", "Dependent"});
    add("CIM_ProtocolControllerForUnit", "CIM_Dependency", {"Antecedent", "Dependent"});

    const std::string cluster = kCluster;
    Inst("IBMTSSVC_Cluster").s("CreationClassName", "IBMTSSVC_Cluster").s("Name", cluster).add(repo, ns);
    for (const char* node : {"1", "2"})
        Inst("IBMTSSVC_Node").s("CreationClassName", "IBMTSSVC_Node").s("Name", cluster + ":" + node).add(repo, ns);
    CIMObjectPath pool = Inst("IBMTSSVC_ConcreteStoragePool")
                             .s("InstanceID", cluster + ":0")
                             .s("ElementName", "mdiskgrp0")
                             .u16("NativeStatus", o.poolStatus)
                             .add(repo, ns);
    // The size follows from two properties: 512 bytes times 2097152 blocks is 1073741824, the
    // value the parameter tests expect in entry 3.
    CIMObjectPath volume = Inst("IBMTSSVC_StorageVolume")
                               .s("SystemCreationClassName", "IBMTSSVC_Cluster")
                               .s("SystemName", cluster)
                               .s("CreationClassName", "IBMTSSVC_StorageVolume")
                               .s("DeviceID", "5")
                               .s("Name", kVolumeId)
                               .s("ElementName", "db_vol")
                               .u64("BlockSize", 512)
                               .u64("NumberOfBlocks", 2097152)
                               .b("IsSpaceEfficient", o.spaceEfficient)
                               .s("GroupName", "io_grp0")
                               .s("PreferredNode", o.preferredNode)
                               .add(repo, ns);
    // This is the fixture's one link between the volume and its pool, with the pool as Antecedent
    // and the volume as Dependent.
    Inst("CIM_AllocatedFromStoragePool").ref("Antecedent", pool).ref("Dependent", volume).add(repo, ns);
    Inst("IBMTSSVC_StorageConfigurationService")
        .s("SystemCreationClassName", "IBMTSSVC_Cluster")
        .s("SystemName", cluster)
        .s("CreationClassName", "IBMTSSVC_StorageConfigurationService")
        .s("Name", "StorageConfigurationService")
        .add(repo, ns);
    // A group has two names: the volume's GroupName and the configuration settings use the
    // ElementName, such as "io_grp1", while the resulting path carries the InstanceID ending in
    // ":1".
    for (const char* group : {"0", "1"})
        Inst("IBMTSSVC_IOGroup")
            .s("InstanceID", cluster + ":" + group)
            .s("ElementName", std::string("io_grp") + group)
            .add(repo, ns);
    // The Thin setting is present even when the standard one is left out, so finding some setting
    // is not enough: the goal has to be chosen by its InstanceID.
    Inst("IBMTSSVC_StorageVolumeSetting").s("InstanceID", cluster + ":Thin").add(repo, ns);
    if (o.standardGoal) Inst("IBMTSSVC_StorageVolumeSetting").s("InstanceID", cluster + ":standard").add(repo, ns);
    // An empty version leaves the whole instance out. That is a different case from an identity
    // whose VersionString is empty.
    if (!o.version.empty())
        Inst("IBMTSSVC_ClusterSoftwareIdentity")
            .s("InstanceID", cluster)
            .s("VersionString", o.version)
            .u16("BuildNumber", 42)
            .add(repo, ns);
}

std::string IoGroupText(const char* group) {
    return std::string("IBMTSSVC_IOGroup.InstanceID=\"") + kCluster + ":" + group + "\"";
}
std::string NodeText(const char* node) {
    return std::string("IBMTSSVC_Node.CreationClassName=\"IBMTSSVC_Node\",Name=\"") + kCluster + ":" + node + "\"";
}
// Both texts are parsed and compared as object paths, so an expectation does not depend on how the
// code under test spells out the path.
bool Same(const std::string& a, const std::string& b) {
    return kxsim::Repository::samePath(CIMObjectPath(String(a)), CIMObjectPath(String(b)));
}

class IbmSvcProvisioningTest : public ProvisioningTest {
protected:
    // May be called repeatedly within one test. The old connection is closed while its simulator
    // still exists, then a new one is started. ClearRecord comes last so that HasLine sees just
    // the lines logged after this start; the last connection is closed by TearDown.
    void StartSvc(const SvcOptions& o = SvcOptions()) {
        if (sim) {
            conn.DisconnectCimom();
            sim.reset();
        }
        Start([o](kxsim::Repository& r) { LoadSvc(r, o); }, kNs);
        ClearRecord();
    }
    // The source is the fixture's single volume. The callers pass the cluster, "clone", a "null"
    // third argument and, where the case needs it, the copy type as the fourth.
    int Params(Args args, std::vector<std::string>& params) {
        return action.CreateStorageVolParams(conn, args, kVolumeId, params);
    }
};

TEST_F(IbmSvcProvisioningTest, VolumeTypeByCopyTypeSourceAndConfiguration) {
    struct Case {
        const char* copyType;
        bool spaceEfficient;
        const char* vdiskType;  // IBMSVC_VDISK_TYPE, nullptr: absent
        const char* thin;       // SMCONFIG_NAME_ENABLE_THIN_PROVISIONING, nullptr: absent
        const char* entry5;
    };
    // The copy type is the starting point: 5 turns into 6 and 4 into 7 when the source is space
    // efficient. The registry value outranks the source and the host setting, so "1" keeps 5 for a
    // space-efficient source or with thin provisioning enabled. A "2" turns 5 into 6 but leaves 4
    // alone.
    const Case cases[] = {
        {"5", false, nullptr, nullptr, "5"}, {"4", false, nullptr, nullptr, "4"}, {"5", true, nullptr, nullptr, "6"},
        {"4", true, nullptr, nullptr, "7"},  {"5", false, "2", nullptr, "6"},     {"4", false, "2", nullptr, "4"},
        {"5", true, "1", nullptr, "5"},      {"5", false, nullptr, "1", "6"},     {"5", false, "1", "1", "5"},
    };
    for (const Case& c : cases) {
        SvcOptions o;
        o.spaceEfficient = c.spaceEfficient;
        StartSvc(o);
        // Lives for one pass, so a registry value set for one case does not decide the type in the
        // next.
        kxtest::ScopedRegistry reg;
        if (c.vdiskType) reg.set("Vellomarch", "IBMSVC_VDISK_TYPE", c.vdiskType);
        // The host logger outlives the pass, so the setting is written for every case, with an
        // empty text standing for absent. Otherwise the "1" of an earlier case would remain in
        // force.
        log.setConfig("SMCONFIG_NAME_ENABLE_THIN_PROVISIONING", c.thin ? c.thin : "");
        std::vector<std::string> params;
        const std::string what = std::string(c.copyType) + (c.spaceEfficient ? " se" : "") +
                                 " vdisk=" + (c.vdiskType ? c.vdiskType : "-") + " thin=" + (c.thin ? c.thin : "-");
        ASSERT_EQ(0, Params(Args{kCluster, "clone", "null", c.copyType}, params)) << what;
        // With a copy type the volume type takes entry 5, and the IO group and node follow as
        // entries 6 and 7.
        ASSERT_EQ(8u, params.size()) << what;
        EXPECT_EQ(c.entry5, params[5]) << what;
        EXPECT_EQ("1073741824", params[3]) << what;
        // A fully allocated volume gets the "Standard" goal (found ignoring case after the last ':').
        if (std::string(c.entry5) == "5") {
            EXPECT_TRUE(Same(std::string("IBMTSSVC_StorageVolumeSetting.InstanceID=\"") + kCluster + ":standard\"",
                             params[4]))
                << what << " " << params[4];
        } else {
            EXPECT_EQ("null", params[4]) << what;
        }
        EXPECT_TRUE(Same(IoGroupText("0"), params[6])) << what;
        EXPECT_TRUE(Same(NodeText("1"), params[7])) << what;
    }
}

TEST_F(IbmSvcProvisioningTest, IoGroupAndPreferredNode) {
    struct Case {
        const char* what;
        const char* regGroup;   // IBMSVC_IOGroup, nullptr: absent
        const char* hostGroup;  // SMCONFIG_NAME_IBMSVC_IOGROUP
        std::string sourceNode;
        std::string group;      // "null" or the group number
        std::string node;       // "null" or the node number
        std::string line;       // a line expected under the tag "CreateStorageVolParams" or the operation's
    };
    // The registry outranks the host configuration, which outranks the source's own group. A
    // registry key that is present but empty still wins: it selects the default group, "null", and
    // does not fall through to the host's io_grp0. The source's node 1 is kept when the group also
    // comes from the source; with any of the overrides here the node is "null".
    const Case cases[] = {
        {"source group and node", nullptr, "", "1", "0", "1", "Setting source preferred node [1] to target volume"},
        {"registry group", "io_grp1", "io_grp0", "1", "1", "null",
         "The storage array will automatically set the preferred node for the target volume."},
        {"host configuration group", nullptr, "io_grp1", "1", "1", "null",
         "The storage array will automatically set the preferred node for the target volume."},
        {"registry key present but empty", "", "io_grp0", "1", "null", "null", "Selecting default IOGroup"},
        {"source node unknown", nullptr, "", "9", "0", "null",
         "Unable to fetch the preferred node path using source volume details. The storage array will "
         "automatically set the preferred node for the target volume."},
    };
    for (const Case& c : cases) {
        SvcOptions o;
        o.preferredNode = c.sourceNode;
        StartSvc(o);
        kxtest::ScopedRegistry reg;
        if (c.regGroup) reg.set("Vellomarch", "IBMSVC_IOGroup", c.regGroup);
        log.setConfig("SMCONFIG_NAME_IBMSVC_IOGROUP", c.hostGroup);
        std::vector<std::string> params;
        // Without a copy type: no volume type, IO group and node are entries 5 and 6.
        ASSERT_EQ(0, Params(Args{kCluster, "clone", "null"}, params)) << c.what;
        ASSERT_EQ(7u, params.size()) << c.what;
        // "null" is a literal placeholder and not an object path, so it is compared as text and
        // never handed to Same.
        if (c.group == "null") {
            EXPECT_EQ("null", params[5]) << c.what;
        } else {
            EXPECT_TRUE(Same(IoGroupText(c.group.c_str()), params[5])) << c.what << " " << params[5];
        }
        if (c.node == "null") {
            EXPECT_EQ("null", params[6]) << c.what;
        } else {
            EXPECT_TRUE(Same(NodeText(c.node.c_str()), params[6])) << c.what << " " << params[6];
        }
        // The message may be logged under either of two tags, so it is accepted from both.
        EXPECT_TRUE(HasLine("CreateStorageVolParams", c.line) || HasLine(kParamsTag, c.line)) << c.what;
    }
}

TEST_F(IbmSvcProvisioningTest, ThickVolumeWithoutStandardGoalByFirmware) {
    struct Case {
        std::string version;
        int result;
        std::string line;
    };
    // With no standard goal to be found, the version decides: 7.6 passes while 7.7 and above fail.
    // 7.10 fails because 10 is greater than 7, although as text it would sort before 7.7. A
    // version with no second part, or no identity at all, is also an error and does not count as
    // old firmware.
    const Case cases[] = {
        {"7.6.1.3", 0, ""},
        {"7.7.0.0", SMIS_ERR_INTERNAL,
         "Firmware revision [7.7.0] and higher requires standard goal to be set in order to create thick target "
         "volumes."},
        {"8.1", SMIS_ERR_INTERNAL, std::string("Unable to get the standard goal setting for array-[") + kCluster +
                                       "] firmware-[8.1]"},
        {"7", SMIS_ERR_INTERNAL, "Unable to split firmware string-[7]."},
        // Compared as numbers, not as texts; a leading letter reads major number 0.
        {"7.6.5", 0, ""},
        {"7.10", SMIS_ERR_INTERNAL, std::string("Unable to get the standard goal setting for array-[") + kCluster +
                                        "] firmware-[7.10]"},
        {"V7.7", 0, ""},
        {"", SMIS_ERR_INTERNAL, std::string("Unable to get the storage array-[") + kCluster + "] firmware details."},
    };
    for (const Case& c : cases) {
        SvcOptions o;
        o.standardGoal = false;
        o.version = c.version;
        StartSvc(o);
        std::vector<std::string> params;
        // Copy type 5 with this fully allocated source gives a fully allocated target, the type
        // for which a standard goal is looked up.
        EXPECT_EQ(c.result, Params(Args{kCluster, "clone", "null", "5"}, params)) << c.version;
        // The entries are appended before the goal rule: callers ignore them after a failure.
        ASSERT_EQ(8u, params.size()) << c.version;
        EXPECT_EQ("null", params[4]) << c.version;
        // An empty line means that no message is checked for the case, not that the log must be
        // empty.
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(kParamsTag, c.line)) << c.version;
        }
    }
}

TEST_F(IbmSvcProvisioningTest, PoolOnlineCheck) {
    struct Case {
        kxcim::Uint16 status;
        const char* disable;  // nIBMSVCDisablePoolCheck
        int result;
    };
    // Status 2 is the one accepted here; 0 is refused just like 3. The registry value "1" lets the
    // same status 3 through.
    const Case cases[] = {{3, nullptr, SMIS_ERR_INTERNAL}, {0, nullptr, SMIS_ERR_INTERNAL}, {2, nullptr, 0},
                          {3, "1", 0}};
    for (const Case& c : cases) {
        SvcOptions o;
        o.poolStatus = c.status;
        StartSvc(o);
        kxtest::ScopedRegistry reg;
        if (c.disable) reg.set("Vellomarch", "nIBMSVCDisablePoolCheck", c.disable);
        std::vector<std::string> params;
        EXPECT_EQ(c.result, Params(Args{kCluster, "clone", "null", "4"}, params)) << c.status;
        // The pool is checked before anything is appended, so a refusal leaves the list empty. The
        // missing standard goal behaves differently: it fails with all 8 entries already in place.
        if (c.result != 0) {
            EXPECT_TRUE(params.empty()) << c.status;
        }
        // Comparing the two conditions checks both directions: the message must appear with the
        // override and must not appear without it.
        EXPECT_EQ(c.disable != nullptr, HasLine(kParamsTag, "Pool online check skipped due to registry override"))
            << c.status;
    }
}

TEST_F(IbmSvcProvisioningTest, SpaceEfficientCreationParameters) {
    struct Case {
        const char* what;
        std::string type;
        std::vector<std::pair<std::string, std::string>> reg;  // Vellomarch / ~Vellomarch (key prefixed "~")
        std::string firmware;                                  // "" : no cluster identity
        const char* realSize;                                  // expected "RealSizePercent", nullptr: not sent
        const char* grain;                                     // expected "Grainsize", nullptr: not sent
    };
    // Type 6 defaults to 20 percent and types 4 and 7 are expected to start from 0; the rows for 6
    // and 7 set differently named registry values. The out-of-range 150 falls back to 20. Firmware
    // 7.6 leaves the percentage out unless the skip value is "0", and a "1" leaves it out on 7.8
    // too. For grain sizes, 128 is valid for a volume but not for a map, where it gives 256, and a
    // valid volume grain replaces the map's.
    const Case cases[] = {
        {"thick", "5", {}, "7.8.1.0", nullptr, nullptr},
        {"clone default", "6", {}, "7.8.1.0", "20", nullptr},
        {"clone 35", "6", {{"nIBMSVCFCRealAllocPerc", "35"}}, "7.8.1.0", "35", nullptr},
        {"clone 150", "6", {{"nIBMSVCFCRealAllocPerc", "150"}}, "7.8.1.0", "20", nullptr},
        {"snapshot default", "4", {}, "7.8.1.0", "0", nullptr},
        {"snapshot 10", "7", {{"nIBMSVCSEFCRealAllocPerc", "10"}}, "7.8.1.0", "10", nullptr},
        {"firmware 7.6 skips", "6", {}, "7.6.1.3", nullptr, nullptr},
        {"no identity", "6", {}, "", "20", nullptr},
        {"skip 0 sends on 7.6", "6", {{"~nIBMSVCSkipRealAllocPerc", "0"}}, "7.6.1.3", "20", nullptr},
        {"skip 1 never sends", "6", {{"~nIBMSVCSkipRealAllocPerc", "1"}}, "7.8.1.0", nullptr, nullptr},
        {"map grain 64", "6", {{"IBMSVC_MAP_GRAIN_SIZE", "64"}}, "7.8.1.0", "20", "64"},
        {"map grain 128 invalid", "6", {{"IBMSVC_MAP_GRAIN_SIZE", "128"}}, "7.8.1.0", "20", "256"},
        {"volume grain 32", "6", {{"IBMSVC_THIN_VOLUME_GRAIN_SIZE", "32"}}, "7.8.1.0", "20", "32"},
        {"map 64 volume 128", "6", {{"IBMSVC_MAP_GRAIN_SIZE", "64"}, {"IBMSVC_THIN_VOLUME_GRAIN_SIZE", "128"}},
         "7.8.1.0", "20", "128"},
        // An invalid volume grain leaves the one the valid map grain set.
        {"map 64 volume 100 invalid", "6", {{"IBMSVC_MAP_GRAIN_SIZE", "64"}, {"IBMSVC_THIN_VOLUME_GRAIN_SIZE", "100"}},
         "7.8.1.0", "20", "64"},
    };
    for (const Case& c : cases) {
        SvcOptions o;
        StartSvc(o);
        sim->withRepository([&](kxsim::Repository& r) {
            // The cluster identity that creation reads: replaced, or removed.
            for (const auto* i : r.instancesOf(kNs, "IBMTSSVC_ClusterSoftwareIdentity")) {
                // The path is copied out first because the removal below takes away the instance
                // that the loop pointer refers to.
                CIMObjectPath p = i->getPath();
                if (c.firmware.empty()) {
                    r.remove(kNs, p);
                } else {
                    r.setProperty(kNs, p, "VersionString", kxcim::CIMValue(String(c.firmware)));
                }
                // Stops after the one identity the fixture holds, so the loop does not go on to
                // use a list whose instance has just been changed or removed.
                break;
            }
        });
        kxtest::ScopedRegistry reg;
        for (const auto& kv : c.reg) {
            // The leading "~" picks the second registry root and is cut from the value name:
            // "~nIBMSVCSkipRealAllocPerc" is stored there as "nIBMSVCSkipRealAllocPerc".
            if (kv.first[0] == '~') {
                reg.set("~Vellomarch", kv.first.substr(1), kv.second);
            } else {
                reg.set("Vellomarch", kv.first, kv.second);
            }
        }
        // A scripted answer serves a single call, and StartSvc has replaced the simulator, so it
        // has to be injected again in every pass.
        AnswerMethod(kCreateMethod, kxcim::CIMValue(kxcim::Uint32(0)));
        // The order matches the list that CreateStorageVolParams fills: size in position 3, goal
        // in 4, volume type in 5, IO group in 6 and preferred node in 7.
        Args args{kCluster, "clone", std::string("IBMTSSVC_ConcreteStoragePool.InstanceID=\"") + kCluster + ":0\"",
                  "1073741824", "null", c.type, IoGroupText("1"), NodeText("2")};
        std::string out;
        ASSERT_EQ(0, action.CreateStorageVolume(conn, args, out)) << c.what;
        auto calls = Calls(kCreateMethod);
        ASSERT_EQ(1u, calls.size()) << c.what;
        const auto& call = calls[0];
        // Every type but 5 counts as space efficient at creation. That includes 4, the type the
        // parameter step gives for copy type 4 with a fully allocated source.
        const bool spaceEfficient = c.type != "5";
        // Both parameters are left out for a fully allocated volume instead of being sent as
        // false, so their presence is what is compared.
        EXPECT_EQ(spaceEfficient, call.param("isSpaceEfficient") != nullptr) << c.what;
        EXPECT_EQ(spaceEfficient, call.param("Autoexpand") != nullptr) << c.what;
        if (c.realSize) {
            // An assertion that ends the test is needed here, since the following lines
            // dereference the parameter.
            ASSERT_NE(nullptr, call.param("RealSizePercent")) << c.what;
            EXPECT_EQ("uint64", call.param("RealSizePercent")->type);
            EXPECT_EQ(c.realSize, call.param("RealSizePercent")->text) << c.what;
        } else {
            EXPECT_EQ(nullptr, call.param("RealSizePercent")) << c.what;
        }
        if (c.grain) {
            ASSERT_NE(nullptr, call.param("Grainsize")) << c.what;
            // The grain size travels as uint32 whereas the percentage above is uint64. The type is
            // checked as well as the value because equal digits would hide a wrong one.
            EXPECT_EQ("uint32", call.param("Grainsize")->type);
            EXPECT_EQ(c.grain, call.param("Grainsize")->text) << c.what;
        } else {
            EXPECT_EQ(nullptr, call.param("Grainsize")) << c.what;
        }
        // IO group and node go out for every volume type; the element type stays 2.
        ASSERT_NE(nullptr, call.param("IOGroup")) << c.what;
        EXPECT_EQ("reference", call.param("IOGroup")->type);
        ASSERT_NE(nullptr, call.param("PreferredNode")) << c.what;
        EXPECT_EQ("2", call.param("ElementType")->text) << c.what;
    }
}

TEST_F(IbmSvcProvisioningTest, CreationWithoutIoGroupAndNode) {
    StartSvc();
    AnswerMethod(kCreateMethod, kxcim::CIMValue(kxcim::Uint32(0)));
    Args args{kCluster, "clone", std::string("IBMTSSVC_ConcreteStoragePool.InstanceID=\"") + kCluster + ":0\"",
              "1073741824", "null", "5", "null", "null"};
    // Starts with a marker text so that the final check proves the action cleared it, which an
    // initially empty string could not show.
    std::string out = "untouched";
    ASSERT_EQ(0, action.CreateStorageVolume(conn, args, out));
    auto calls = Calls(kCreateMethod);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(nullptr, calls[0].param("IOGroup"));
    EXPECT_EQ(nullptr, calls[0].param("PreferredNode"));
    // The total catches any parameter sent beyond the expected ones, for example a "null" argument
    // passed on under another name.
    EXPECT_EQ(6u, calls[0].params.size());
    // No element handle in the answer: the out text is empty.
    EXPECT_EQ("", out);
}

TEST_F(IbmSvcProvisioningTest, RefusalIsReportedToTheHost) {
    struct Case {
        kxcim::Uint32 answer;
    };
    // Both codes are answers of the provider's method, and each must come back unchanged as the
    // result of the action.
    for (const Case& c : {Case{4}, Case{32768}}) {
        StartSvc();
        // The recorder is shared by the passes and StartSvc does not empty its error list, so the
        // new report is counted relative to this size.
        const size_t errorsBefore = log.errors().size();
        AnswerMethod("ReturnToStoragePool", kxcim::CIMValue(c.answer));
        Args args{kCluster, kVolumeId};
        EXPECT_EQ(static_cast<int>(c.answer), action.DeleteVol(conn, args));
        // HasLine looks from the last ClearRecord, which StartSvc calls, so the line of the
        // previous pass cannot satisfy this check.
        EXPECT_TRUE(HasLine("SMIS::DeleteVol", "Error: Error code not found!"));
        auto errors = log.errors();
        ASSERT_EQ(errorsBefore + 1, errors.size());
        EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{static_cast<int>(c.answer), "Error code not found!"}),
                  errors.back());
    }
    // Creation refusals are reported the same way.
    StartSvc();
    AnswerMethod(kCreateMethod, kxcim::CIMValue(kxcim::Uint32(4)));
    // Stops after the size: goal, volume type, IO group and node are missing, not "null". The call
    // still goes out, since the 4 expected below is the scripted answer of the method.
    Args args{kCluster, "clone", std::string("IBMTSSVC_ConcreteStoragePool.InstanceID=\"") + kCluster + ":0\"",
              "1073741824"};
    std::string out;
    EXPECT_EQ(4, action.CreateStorageVolume(conn, args, out));
    EXPECT_TRUE(HasLine(kCreateTag, "Error: Error code not found!"));
}

}  // namespace
}  // namespace provtest
