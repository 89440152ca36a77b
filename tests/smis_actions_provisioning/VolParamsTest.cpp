// Target-volume parameters against the simulated E-Series array (an LSI-family provider): the source
// by path or UUID, the pool rule, the preferred controller, and the vector handed to volume creation.
#include "ProvisioningTestSupport.h"

namespace provtest {
namespace {

const char* const kTag = "SMIS::CreateStorageVolParams";
// Scratch: 10 GiB in Pool02 ("Volume_Group_1"); Oracle_Logs: 20 GiB in Pool01 ("Disk_Pool_1").
const char* const kScratchId = "60080E50001F2A1B000012345E8A0008";
const char* const kLogsId = "60080E50001F2A1B000012345E8A0003";
const char* const kTenGiB = "10737418240";

class VolParamsTest : public ProvisioningTest {};

TEST_F(VolParamsTest, VectorByPoolRuleAndSourceForm) {
    // One array serves all the cases, since the calls only read; the last check in the loop holds
    // them to that.
    StartEseries();
    const std::string pool1 = PoolPathText("Pool01");
    const std::string pool2 = PoolPathText("Pool02");
    struct Case {
        const char* what;
        std::string source;
        std::string dgName;
        std::string pool;  // expected entry 2, "" when the call fails
        int result;
        bool controllerA;  // entry 5 names controller A (else "null")
        // The default is the size of Scratch. A case sets its own only where the source text leads
        // to another volume.
        const char* size = kTenGiB;
    };
    // Entry 5 depends on how the source was written, because the setting's full DeviceID must
    // occur in the given text. "12345E8A0008" is shorter than that id, so the volume and its pool
    // are found but the controller stays "null". "12345E8A000" fits several volumes and ends at
    // one of 100 GiB in Pool01 instead of Scratch. Only the exact text "null" selects the source's
    // pool; "NULL" and "null " are looked up as names and fail.
    const Case cases[] = {
        {"source path, pool of the source", VolumePathText(kScratchId), "null", pool2, 0, true},
        {"UUID, pool of the source", kScratchId, "null", pool2, 0, true},
        // The setting's DeviceID is searched in the text as given: a lower-case UUID holds no match.
        {"UUID in lower case, named pool in other case", "60080e50001f2a1b000012345e8a0008", "DISK_POOL_1", pool1, 0,
         false},
        {"named pool by part of its name", VolumePathText(kScratchId), "Disk_Pool", pool1, 0, true},
        // A UUID is searched on the named system by Name equal ignoring case or containing the text; the
        // first such volume in the provider's order wins.
        {"part of a UUID", "12345E8A0008", "null", pool2, 0, false},
        {"part of several UUIDs", "12345E8A000", "null", pool1, 0, false, "107374182400"},
        {"NULL in capitals is a pool name", VolumePathText(kScratchId), "NULL", "", SMIS_ERR_NOT_IN_REPOSITORY, false},
        {"null with a blank is a pool name", VolumePathText(kScratchId), "null ", "", SMIS_ERR_NOT_IN_REPOSITORY,
         false},
        {"unknown UUID", "60080E50001F2A1B00001234DEADBEEF", "null", "", SMIS_ERR_NOT_IN_REPOSITORY, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, because the request check at the end walks the whole record.
        ClearRecord();
        Args args{systemName, "Clone_Scratch", c.dgName};
        std::vector<std::string> params;
        ASSERT_EQ(c.result, action.CreateStorageVolParams(conn, args, c.source, params)) << c.what;
        if (c.result != 0) {
            EXPECT_TRUE(params.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(6u, params.size()) << c.what;
        EXPECT_EQ(systemName, params[0]) << c.what;
        EXPECT_EQ("Clone_Scratch", params[1]) << c.what;
        // Compared as object paths and not as text, so that a difference in how the two are
        // written does not fail the test.
        EXPECT_TRUE(kxsim::Repository::samePath(CIMObjectPath(String(c.pool)), CIMObjectPath(String(params[2]))))
            << c.what << " " << params[2];
        EXPECT_EQ(c.size, params[3]) << c.what;
        EXPECT_EQ("null", params[4]) << c.what;
        // The source's setting names controller A.
        if (c.controllerA) {
            EXPECT_TRUE(kxsim::Repository::samePath(CIMObjectPath(String(ControllerPathText('A'))),
                                                    CIMObjectPath(String(params[5]))))
                << c.what << " " << params[5];
        } else {
            EXPECT_EQ("null", params[5]) << c.what;
        }
        // Reads only: nothing extrinsic was invoked.
        for (const auto& r : sim->requests()) EXPECT_TRUE(r.intrinsic) << c.what << " " << r.operation;
    }
}

TEST_F(VolParamsTest, FailureTracesAndUsage) {
    StartEseries();
    struct Case {
        const char* what;
        Args args;
        std::string source;
        int result;
        std::string line;
    };
    // Each way to fail leaves its own trace. Two arguments stop at the usage line and an unknown
    // source at the UUID line. The pool case uses a source that exists, so that only the pool name
    // can cause the failure.
    const Case cases[] = {
        {"two arguments", Args{systemName, "X"}, kScratchId, SMIS_ERR_INSUFFICIENT_PARAMS,
         "need: SystemName NewVolName DGName"},
        {"unknown UUID", Args{systemName, "X", "null"}, "60080E50001F2A1B00001234DEADBEEF", SMIS_ERR_NOT_IN_REPOSITORY,
         " LUN UUID 60080E50001F2A1B00001234DEADBEEF not found"},
        {"unknown pool", Args{systemName, "X", "No_Such_Pool"}, kScratchId, SMIS_ERR_NOT_IN_REPOSITORY,
         "Class CIM_StoragePool: name No_Such_Pool not found"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        Args args = c.args;
        std::vector<std::string> params;
        EXPECT_EQ(c.result, action.CreateStorageVolParams(conn, args, c.source, params)) << c.what;
        EXPECT_TRUE(params.empty()) << c.what;
        EXPECT_TRUE(HasLine(kTag, c.line)) << c.what << ::testing::PrintToString(Lines(kTag));
    }
}

TEST_F(VolParamsTest, SourceWithoutSizeIsNotInRepository) {
    StartEseries();
    // The volume stays and can be found; only its block count is taken away. The failure therefore
    // comes from the size step and not from the lookup.
    WithRepo([&](kxsim::Repository& r) {
        kxcim::CIMInstance* v = r.find(ns, CIMObjectPath(String(VolumePathText(kScratchId))));
        v->removeProperty(v->findProperty("NumberOfBlocks"));
    });
    ClearRecord();
    Args args{systemName, "X", "null"};
    std::vector<std::string> params;
    EXPECT_EQ(SMIS_ERR_NOT_IN_REPOSITORY, action.CreateStorageVolParams(conn, args, kScratchId, params));
    EXPECT_TRUE(params.empty());
    EXPECT_TRUE(HasLine(kTag, std::string(" Can not get NumberOfBlocks source volume ") + kScratchId));
}

// Size properties that give no size: a null value counts as missing, a product beyond 64 bits is
// refused the same way instead of wrapping, and a value of another CIM type is an exception (1).
TEST_F(VolParamsTest, SourceSizeValuesThatGiveNoSize) {
    struct Case {
        const char* what;
        const char* property;
        kxcim::CIMValue value;
        int result;
        std::string line;
    };
    // With 512-byte blocks, 2^56 blocks are 2^65 bytes, which would wrap to 0 in 64 bits. The
    // uint32 count 20971520 is the right number for 10 GiB (20971520 * 512 = 10737418240), so the
    // type alone makes that case fail, with another result code than the first two.
    const Case cases[] = {
        {"null BlockSize", "BlockSize", kxcim::CIMValue(kxcim::CIMTYPE_UINT64, false), SMIS_ERR_NOT_IN_REPOSITORY,
         std::string(" Can not get BlockSize of source volume ") + kScratchId},
        {"size beyond 64 bits", "NumberOfBlocks", kxcim::CIMValue(kxcim::Uint64(1) << 56), SMIS_ERR_NOT_IN_REPOSITORY,
         std::string(" Can not get NumberOfBlocks source volume ") + kScratchId},
        {"uint32 NumberOfBlocks", "NumberOfBlocks", kxcim::CIMValue(kxcim::Uint32(20971520)), SMIS_ERR_INTERNAL,
         ": Caught Exception: "},
    };
    for (const Case& c : cases) {
        // The changed property would stay in the repository, so each case gets a new array. The
        // check covers the first pass, when none may be running yet.
        if (sim) {
            conn.DisconnectCimom();
            sim.reset();
        }
        StartEseries();
        WithRepo([&](kxsim::Repository& r) {
            r.setProperty(ns, CIMObjectPath(String(VolumePathText(kScratchId))), c.property, c.value);
        });
        ClearRecord();
        Args args{systemName, "X", "null"};
        std::vector<std::string> params;
        EXPECT_EQ(c.result, action.CreateStorageVolParams(conn, args, kScratchId, params)) << c.what;
        EXPECT_TRUE(params.empty()) << c.what;
        bool traced = false;
        // Searched as a part of each line, because the exception case gives only a fragment of its
        // trace.
        for (const auto& l : Lines(kTag)) traced = traced || l.find(c.line) != std::string::npos;
        EXPECT_TRUE(traced) << c.what << ::testing::PrintToString(Lines(kTag));
    }
}

// Finding the controller is a best effort: in all four cases the call returns 0, and a controller
// that can't be derived leaves "null" in entry 5.
TEST_F(VolParamsTest, PreferredControllerFromSettings) {
    StartEseries();
    const std::string idB = kxsim::provisioning::controllerName(systemName, 'B');
    struct Case {
        const char* what;
        std::function<void(kxsim::Repository&)> change;
        std::string entry5;  // "A", "B" or "null"
        std::string line;    // an error-level line expected ("" none)
    };
    // Finds the setting of a volume by its StorageVolume_DeviceID, then looks it up again by path
    // to get a pointer through which it can be changed. It returns nullptr when no setting has the
    // id. The cases use the result directly, so they must pass ids the array holds.
    auto settingOf = [this](kxsim::Repository& r, const std::string& id) -> kxcim::CIMInstance* {
        for (const auto* s : r.instancesOf(ns, "NETAPP_StorageVolumeSetting"))
            if (s->getProperty(s->findProperty("StorageVolume_DeviceID")).getValue().toString() == String(id))
                return r.find(ns, s->getPath());
        return nullptr;
    };
    const std::string unable =
        "Unable to derive prefered controller for the storage volume, storage volume may not visible on the host "
        "after mapping";
    // The scan takes the first setting whose device id occurs in the source text. The setting of
    // Logs comes before that of Scratch, which is why the last two cases change it: without an id
    // it ends the scan, and with an empty id it matches, as an empty text occurs in every text. B
    // then comes from the Logs setting, while that of Scratch still names A.
    const Case cases[] = {
        {"own setting names controller B",
         [&](kxsim::Repository& r) {
             r.setProperty(ns, settingOf(r, kScratchId)->getPath(), "PreferredManager", kxcim::CIMValue(String(idB)));
         },
         "B", ""},
        {"manager names no controller",
         [&](kxsim::Repository& r) {
             r.setProperty(ns, settingOf(r, kScratchId)->getPath(), "PreferredManager",
                           kxcim::CIMValue(String("nowhere")));
         },
         "null", unable},
        {"a setting without a device id ahead of the source's ends the scan",
         [&](kxsim::Repository& r) {
             // Scratch's own setting names an existing controller, so a "null" entry shows that
             // the scan stopped before reaching it.
             r.setProperty(ns, settingOf(r, kScratchId)->getPath(), "PreferredManager", kxcim::CIMValue(String(idB)));
             kxcim::CIMInstance* first = settingOf(r, kLogsId);
             first->removeProperty(first->findProperty("StorageVolume_DeviceID"));
         },
         "null", " Can not get LSI StorageVolumeSetting of source volume " + std::string(kScratchId)},
        {"an empty device id matches any source",
         [&](kxsim::Repository& r) {
             // Fetched once and kept: after the next line settingOf could no longer find this
             // setting by the Logs id.
             kxcim::CIMInstance* first = settingOf(r, kLogsId);
             r.setProperty(ns, first->getPath(), "StorageVolume_DeviceID", kxcim::CIMValue(String("")));
             r.setProperty(ns, first->getPath(), "PreferredManager", kxcim::CIMValue(String(idB)));
         },
         "B", ""},
    };
    for (const Case& c : cases) {
        // A fresh array per case.
        if (sim) {
            conn.DisconnectCimom();
            sim.reset();
        }
        StartEseries();
        WithRepo(c.change);
        ClearRecord();
        Args args{systemName, "X", "null"};
        std::vector<std::string> params;
        ASSERT_EQ(0, action.CreateStorageVolParams(conn, args, kScratchId, params)) << c.what;
        ASSERT_EQ(6u, params.size()) << c.what;
        if (c.entry5 == "null") {
            EXPECT_EQ("null", params[5]) << c.what;
        } else {
            EXPECT_TRUE(kxsim::Repository::samePath(CIMObjectPath(String(ControllerPathText(c.entry5[0]))),
                                                    CIMObjectPath(String(params[5]))))
                << c.what << " " << params[5];
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(kTag, c.line)) << c.what;
        }
    }
}

TEST_F(VolParamsTest, ClassPrefixFromHostConfigurationOrRegistry) {
    StartEseries();
    struct Case {
        const char* what;
        const char* hostValue;  // SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX, nullptr: absent
        const char* regValue;   // LSI_OEM_CLASSNAME_PREFIX, nullptr: absent
        const char* settingClass;
    };
    const Case cases[] = {
        {"vendor prefix", nullptr, nullptr, "NETAPP_StorageVolumeSetting"},
        {"host value", "OEMX", nullptr, "OEMX_StorageVolumeSetting"},
        {"registry replaces host value", "OEMX", "OEMY", "OEMY_StorageVolumeSetting"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        // The registry object lives for one case and the host value is set again in each, so that
        // OEMX or OEMY does not carry over.
        kxtest::ScopedRegistry reg;
        log.setConfig("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX", c.hostValue ? c.hostValue : "");
        if (c.regValue) reg.set("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", c.regValue);
        Args args{systemName, "X", "null"};
        std::vector<std::string> params;
        // The prefix shows in the class name of the enumeration request, so the test counts
        // requests and leaves the call's result aside.
        action.CreateStorageVolParams(conn, args, kScratchId, params);
        size_t asked = 0;
        for (const auto& r : sim->requests())
            if (r.operation == "EnumerateInstances" && r.className == c.settingClass) ++asked;
        EXPECT_EQ(1u, asked) << c.what;
    }
}

TEST_F(VolParamsTest, ParametersCreateAVolumeShapedLikeTheSource) {
    StartEseries();
    Args args{systemName, "Clone_Scratch", "null"};
    std::vector<std::string> params;
    // The vector goes into CreateStorageVolume as it is, which ties the two actions together: a
    // change to the order or form of the entries in one must be matched in the other.
    ASSERT_EQ(0, action.CreateStorageVolParams(conn, args, VolumePathText(kScratchId), params));
    std::string out;
    ASSERT_EQ(0, action.CreateStorageVolume(conn, params, out));
    kxcim::Uint64 bytes = 0;
    std::string pool;
    // An ASSERT inside the lambda leaves only the lambda. If the new volume is missing, bytes
    // stays 0 and pool stays empty, so the checks below fail as well and no null pointer is read.
    WithRepo([&](kxsim::Repository& r) {
        const kxcim::CIMInstance* v = r.find(ns, CIMObjectPath(String(out)));
        ASSERT_NE(nullptr, v);
        kxcim::Uint64 bs = 0, n = 0;
        v->getProperty(v->findProperty("BlockSize")).getValue().get(bs);
        v->getProperty(v->findProperty("NumberOfBlocks")).getValue().get(n);
        bytes = bs * n;
        // The pool is read through the association stored for the new volume and not from the
        // arguments, so this checks where the volume really lies.
        auto pools = r.associatorNames(ns, v->getPath(), "CIM_AllocatedFromStoragePool", "CIM_StoragePool", "", "");
        if (!pools.empty()) pool = pools[0].toString().str();
    });
    EXPECT_EQ(10737418240ull, bytes);
    EXPECT_TRUE(kxsim::Repository::samePath(CIMObjectPath(String(PoolPathText("Pool02"))), CIMObjectPath(String(pool))))
        << pool;
}

}  // namespace
}  // namespace provtest
