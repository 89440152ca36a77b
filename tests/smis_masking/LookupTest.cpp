// View lookups of volumes (GetVolCtlrPaths, GetctlrPathListByAssn, GetCtlrPathList): the views of
// volumes, the vendor dispatch, the volume texts, and how provider errors travel out.
#include "MaskingTestSupport.h"

namespace masktest {
namespace {

namespace lsi = kxsim::masking::lsi;

class LookupTest : public MaskingTest {
protected:
    void SetUp() override { Start([](kxsim::Repository& r) { kxsim::masking::loadLsiMaskingFixture(r); }, lsi::kNameSpace); }

    static CIMObjectPath SysA() { return System("NETAPP_StorageSystem", lsi::kSystemA); }
    static CIMObjectPath Vol(const char* id, const char* system = lsi::kSystemA) {
        return Device("NETAPP_StorageVolume", "NETAPP_StorageSystem", system, id);
    }
};

TEST_F(LookupTest, VolCtlrPathsAnswerEveryViewOfTheVolume) {
    struct Case {
        const char* volume;
        Ids views;
    } cases[] = {
        {lsi::kVolA, {lsi::kViewA}},
        {lsi::kVolAB, {lsi::kViewA, lsi::kViewB}},
        {lsi::kVolNone, {}},
        {"60080E50001F2A1B0000FFFFFFFF0000", {}},  // unknown to the provider
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        ClearRecord();
        CIMObjectPath vol = Vol(c.volume);
        EXPECT_EQ(Sorted(c.views), Sorted(DeviceIds(util.GetVolCtlrPaths(conn, vol))));
        EXPECT_EQ(c.views.empty(),
                  HasLine("SMIS::GetVolCtlrPaths", "Ctlr paths not found for storage volume path " + vol.toString().str()));
    }
}

TEST_F(LookupTest, WithoutPortsEveryViewOfEveryVolumeInVolumeOrder) {
    Array<String> noPorts;
    Array<CIMObjectPath> vols;
    vols.append(Vol(lsi::kVolNone));
    vols.append(Vol(lsi::kVolA));
    vols.append(Vol(lsi::kVolAB));
    Ids got = DeviceIds(util.GetctlrPathListByAssn(conn, SysA(), vols, noPorts));
    // kViewA shared by two volumes stands twice; kVolA's view comes before kVolAB's two.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(lsi::kViewA, got[0]);
    EXPECT_EQ(Sorted({lsi::kViewA, lsi::kViewB}), Sorted({got[1], got[2]}));
    EXPECT_EQ((std::vector<std::string>{"Ctlr paths not found for storage volume path " + Vol(lsi::kVolNone).toString().str()}),
              Lines("SMIS::GetctlrPathListByAssn"));

    ClearRecord();
    Array<CIMObjectPath> none;
    EXPECT_EQ(0u, util.GetctlrPathListByAssn(conn, SysA(), none, noPorts).size());
    EXPECT_TRUE(Lines("SMIS::GetctlrPathListByAssn").empty());
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(LookupTest, PortsOnAProviderWithoutMaskingDialectFindNothingWithoutAsking) {
    Array<CIMObjectPath> vols;
    vols.append(Vol(lsi::kVolA));
    Array<String> ports = Strings({lsi::kPortA1});
    for (const char* cls : {"HPXP_StorageSystem", "ACME_StorageSystem"}) {
        SCOPED_TRACE(cls);
        ClearRecord();
        EXPECT_EQ(0u, util.GetctlrPathListByAssn(conn, System(cls, lsi::kSystemA), vols, ports).size());
        EXPECT_TRUE(sim->requests().empty());
        EXPECT_EQ((std::vector<std::string>{"Ctlr paths not found for storage volumes paths "}),
                  Lines("SMIS::GetctlrPathListByAssn"));
    }
}

TEST_F(LookupTest, VolumeTextsArePathsOrNamesOfTheSystem) {
    const std::string pathText = Vol(lsi::kVolB).toString().str();
    struct Case {
        std::vector<std::string> volumes;
        Ids views;
        size_t nameLookups;  // enumerations of CIM_StorageVolume
    } cases[] = {
        {{pathText}, {lsi::kViewB}, 0},                                    // a path is used unchanged
        {{lsi::kVolB}, {lsi::kViewB}, 1},                                   // a UUID does not parse: by Name
        {{lsi::kVolA, lsi::kVolB}, {lsi::kViewA, lsi::kViewB}, 1},         // two names: one lookup
        {{lsi::kVolOnB}, {}, 1},                                            // a volume of another array
        {{}, {}, 0},                                                        // nothing to look up
    };
    Array<String> noPorts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volumes.empty() ? std::string("(none)") : c.volumes[0]);
        ClearRecord();
        Array<String> volumes = Strings(c.volumes);
        EXPECT_EQ(Sorted(c.views), Sorted(DeviceIds(util.GetCtlrPathList(conn, SysA(), volumes, noPorts))));
        EXPECT_EQ(c.nameLookups, RequestsAbout("EnumerateInstances", "CIM_StorageVolume"));
    }
    EXPECT_TRUE(HasLine("SMIS::GetCtlrPathList", "Instances not found for class [CIM_StorageVolume]"));
}

TEST_F(LookupTest, VolumeTextTraceLines) {
    Array<String> noPorts;
    Array<String> byPath = Strings({Vol(lsi::kVolA).toString().str()});
    util.GetCtlrPathList(conn, SysA(), byPath, noPorts);
    EXPECT_EQ((std::vector<std::string>{"Processing path for one volume [" + byPath[0].str() + "]"}),
              Lines("SMIS::GetCtlrPathList"));

    ClearRecord();
    Array<String> byName = Strings({lsi::kVolA});
    util.GetCtlrPathList(conn, SysA(), byName, noPorts);
    EXPECT_EQ((std::vector<std::string>{"Supplied source volume value [" + std::string(lsi::kVolA) +
                                            "] is not an object path, trying with UUID(Name)",
                                        "Processing paths for volumes size [1]"}),
              Lines("SMIS::GetCtlrPathList"));
}

// Volumes given by name are looked up before their views are walked. Within a decision (a mapping
// check, an unmapping's search for its view) a lookup of them that fails raises: the volumes that could
// not be read have no "no view". The read answering again, the same call finds their views.
TEST_F(LookupTest, FailedVolumeLookupWithinADecisionRaises) {
    const std::vector<std::vector<std::string>> names = {{lsi::kVolB}, {lsi::kVolA, lsi::kVolB}};
    Array<String> noPorts;
    for (const auto& n : names) {
        SCOPED_TRACE(std::to_string(n.size()) + " volume(s) by name");
        kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::CimError, "EnumerateInstances", -1);
        f.className = "CIM_StorageVolume";
        sim->inject(f);
        Array<String> volumes = Strings(n);
        {
            KxDecidingReads deciding(conn);
            EXPECT_THROW(util.GetCtlrPathList(conn, SysA(), volumes, noPorts), Pegasus::Exception);
        }
        sim->clearFaults();
        Ids views = n.size() == 1 ? Ids{lsi::kViewB} : Ids{lsi::kViewA, lsi::kViewB};
        KxDecidingReads deciding(conn);
        EXPECT_EQ(Sorted(views), Sorted(DeviceIds(util.GetCtlrPathList(conn, SysA(), volumes, noPorts))));
    }
}

// A failure in the middle of a four-argument form reaches the caller unchanged, traced on the way out
// by every level.
TEST_F(LookupTest, ProviderErrorTravelsOutThroughEveryLevel) {
    kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::CimError, "AssociatorNames", 1);
    f.cimCode = Pegasus::CIM_ERR_ACCESS_DENIED;
    f.description = "denied by %s policy";
    sim->inject(f);
    Array<String> volumes = Strings({lsi::kVolA});
    Array<String> ports = Strings({lsi::kPortA1});
    try {
        util.GetCtlrPathList(conn, SysA(), volumes, ports);
        FAIL() << "no exception";
    } catch (const Pegasus::CIMException& e) {
        EXPECT_EQ(Pegasus::CIM_ERR_ACCESS_DENIED, e.getCode());
        EXPECT_EQ("denied by %s policy", e.getMessage().str());
    }
    std::vector<std::string> tags;
    for (const auto& l : log.logLines()) {
        if (l.level != 2 || l.text.find("Caught CIMException: CIM_ERR_ACCESS_DENIED: denied by %s policy") ==
                                std::string::npos)
            continue;
        tags.push_back(l.text.substr(0, l.text.find(": ")));
    }
    // The walk, the four-argument form, the dispatch and the lookup of volume texts, in that order.
    ASSERT_GE(tags.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"SMIS::GetLSICtlrListByHwIDs", "SMIS::GetLSICtlrListByHwIDs",
                                        "SMIS::GetctlrPathListByAssn", "SMIS::GetCtlrPathList"}),
              std::vector<std::string>(tags.end() - 4, tags.end()));
}

}  // namespace
}  // namespace masktest
