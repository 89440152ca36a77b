// System, service and pool lookups against small simulator fixtures: the storage-system choice by
// vendor and LSI class-name prefix, pools by name per vendor, hosted services, hardware-id
// collections, and the error policy of each operation.
#include "LookupTestSupport.h"

#include "include/KXProviderVendor.h"
#include "support/DebugCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace Pegasus;
using kxsim::Repository;
using lookuptest::kNameSpace;

namespace {

using System = std::pair<std::string, std::string>;  // class, Name

// The text form of a local path with the endpoint's namespace, as the lookups answer it.
std::string InNamespace(CIMObjectPath p) {
    // The path is taken by value, so the caller's own path keeps its namespace as it was.
    p.setNameSpace(CIMNamespaceName(kNameSpace));
    return p.toString().str();
}

class SystemLookup : public lookuptest::LookupTest {
protected:
    KxCimUtil util;
    void SetUp() override {
        LookupTest::SetUp();
        util.m_Logger = &host;
    }
    // Returns the paths in the order of the input, so that a case can name its expected system by
    // index.
    std::vector<CIMObjectPath> AddSystems(const std::vector<System>& systems) {
        std::vector<CIMObjectPath> paths;
        Load([&](Repository& r, const std::string& ns) {
            for (const auto& s : systems) paths.push_back(kxsim::addSystem(r, ns, s.first, s.second));
        });
        return paths;
    }
};

// The class of the first system returned picks the vendor, and the vendor rules out candidates by
// class: with an IBM SVC cluster first, a TST_System named X1 is not found even by its exact name.
// Among the remaining systems an equal name beats one that only contains the text: "SYS1" picks
// SYS1 although SYS10 comes first. Without an equal name the first containing one is taken. Letter
// case counts.
TEST_F(SystemLookup, StorageSystemByNameAndVendorClass) {
    struct Case {
        const char* what;
        std::vector<System> systems;
        const char* systemName;
        int expected;  // index into systems, -1 none
        // Optional, so that a case can leave a source unset. A prefix changes which class
        // qualifies: with OEMX, the NETAPP system named exactly N1 is passed over, and N1-oem is
        // chosen because its name contains N1. If both sources are set, the registry decides.
        std::optional<std::string> registryPrefix{};
        std::optional<std::string> configPrefix{};
    } cases[] = {
        {"no systems", {}, "S1", -1},
        {"other vendor, empty name: the first", {{"TST_System", "A"}, {"TST_System", "B"}}, "", 0},
        {"names containing one another: the equal one",
         {{"TST_System", "SYS10"}, {"TST_System", "SYS1"}},
         "SYS1",
         1},
        {"no equal name: the first containing", {{"TST_System", "SYS10"}, {"TST_System", "SYS12"}}, "SYS1", 0},
        {"name in other letter case", {{"TST_System", "SYS1"}}, "sys1", -1},
        {"3PAR takes any class", {{"TPD_StorageSystem", "T1"}, {"TST_System", "T2"}}, "T2", 1},
        {"IBM SVC cluster", {{"IBMTSSVC_Cluster", "C1"}, {"IBMTSSVC_Cluster", "C10"}}, "C10", 1},
        {"vendor of the first name rules", {{"IBMTSSVC_Cluster", "C1"}, {"TST_System", "X1"}}, "X1", -1},
        {"ETERNUS", {{"FUJITSU_StorageComputerSystem", "F1"}, {"TST_System", "F1x"}}, "F1", 0},
        {"ETERNUS passes over other classes",
         {{"FUJITSU_StorageComputerSystem", "F1"}, {"TST_System", "F1x"}},
         "F1x",
         -1},
        {"EMC passes over other classes", {{"Symm_StorageSystem", "SY-2"}, {"TST_System", "SY-1"}}, "SY-1", -1},
        {"EMC", {{"Symm_StorageSystem", "SY-1"}}, "SY-1", 0},
        {"NetApp: the vendor's own prefix", {{"NETAPP_StorageSystem", "N1"}}, "N1", 0},
        {"NetApp with registry LSISSI", {{"NETAPP_StorageSystem", "N1"}}, "N1", -1, std::string("LSISSI")},
        {"host configuration prefix",
         {{"NETAPP_StorageSystem", "N1"}, {"OEMX_StorageSystem", "N1-oem"}},
         "N1",
         1,
         std::nullopt,
         std::string("OEMX")},
        {"registry wins over host configuration",
         {{"NETAPP_StorageSystem", "N1"}, {"OEMX_StorageSystem", "N1-oem"}, {"DCIM_StorageSystem", "N1-d"}},
         "N1",
         2,
         std::string("DCIM"),
         std::string("OEMX")},
        {"registry present but empty wins too",
         {{"NETAPP_StorageSystem", "N1"}, {"OEMX_StorageSystem", "N1-oem"}},
         "N1",
         0,
         std::string(""),
         std::string("OEMX")},
        {"LSI family, unmarked class falls back to LSISSI",
         {{"LSISSI_StorageSystem", "L1"}, {"TST_System", "L2"}, {"LSISSI_StorageSystem", "L2b"}},
         "L2",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases rely on starting without the systems of the case before: a leftover system
        // could come first and so decide the vendor.
        sim->loadFixture([](Repository& r) { kxsim::addLookupClasses(r, kNameSpace); });
        std::vector<CIMObjectPath> paths = AddSystems(c.systems);
        // Lives for one pass of the loop, so a prefix set for one case does not reach the next.
        kxtest::ScopedRegistry caseReg;
        if (c.registryPrefix) caseReg.set("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", *c.registryPrefix);
        // The host object is shared by all cases, so a case without a configured prefix has to
        // clear the one set earlier.
        if (c.configPrefix)
            host.setConfig("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX", *c.configPrefix);
        else
            host.clearConfig("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX");

        CIMObjectPath found = util.GetSystemObjPathByNameProp(conn, c.systemName);
        // An index of -1 stands for "not found", which the lookup answers with an empty path and
        // no exception.
        EXPECT_EQ(found, c.expected < 0 ? CIMObjectPath() : paths[c.expected]) << Log();
        // The text form runs the whole lookup a second time. That is why the counts after the loop
        // are 2, although just one case has no systems.
        EXPECT_EQ(util.GetSystemObjPathString(conn, c.systemName),
                  c.expected < 0 ? std::string() : paths[c.expected].toString().str());
    }
    EXPECT_EQ(Lines("SMIS::GetSystemObjPathByNameProp: Class <CIM_ComputerSystem> got 0 instance names", 0).size(), 2u);
    EXPECT_EQ(
        Lines("SMIS::GetSystemObjPathByNameProp: CIM_ComputerSystem instance for systemName S1 not found", 2).size(),
        2u);
}

TEST_F(SystemLookup, ClassPrefixTraceLines) {
    AddSystems({{"NETAPP_StorageSystem", "N1"}, {"OEMX_StorageSystem", "N1-oem"}});
    host.setConfig("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX", "OEMX");
    // Both systems are examined: N1 has the wrong class for the prefix OEMX, and N1-oem matches by
    // containing the name. That gives the three prefix lines twice.
    EXPECT_FALSE(util.GetSystemObjPathByNameProp(conn, "N1").getClassName().isNull());
    std::vector<std::string> expected = {
        "SMIS::GetSystemObjPathByNameProp: Class <CIM_ComputerSystem> got 2 instance names",
        // Worked out again for every candidate.
        "SMIS::GetSystemObjPathByNameProp:  Array Config [SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX:OEMX]",
        "SMIS::GetSystemObjPathByNameProp: Classname prefix [OEMX]  read from regkey / snap config",
        "SMIS::GetSystemObjPathByNameProp: LSI OEM classname [OEMX_StorageSystem]",
        "SMIS::GetSystemObjPathByNameProp:  Array Config [SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX:OEMX]",
        "SMIS::GetSystemObjPathByNameProp: Classname prefix [OEMX]  read from regkey / snap config",
        "SMIS::GetSystemObjPathByNameProp: LSI OEM classname [OEMX_StorageSystem]",
    };
    std::vector<std::string> got;
    for (const auto& l : host.logLines()) {
        // Working out the prefix is progress, so none of these lines may stand at the error level.
        EXPECT_EQ(l.level, 0) << l.text;
        got.push_back(l.text);
    }
    EXPECT_EQ(got, expected);

    // Without a host logger nothing is asked of the host; the vendor's prefix is used.
    kxtest::DebugCapture capture;
    // Has no logger, so the OEMX still configured on the host cannot take effect and the prefix
    // comes from the class name of the path.
    KxCimUtil alone;
    EXPECT_EQ(alone.GetLSIClassName("T", CIMObjectPath("NETAPP_StorageSystem.Name=\"x\""), "_Cluster"),
              "NETAPP_Cluster");
    // TST is not a prefix of the LSI family, so the result falls back to LSISSI. In this case the
    // trace has the prefix line but no class name line, which makes three lines for the two calls.
    EXPECT_EQ(alone.GetLSIClassName("T", CIMObjectPath("TST_System.Name=\"x\""), "_Cluster"), "LSISSI_Cluster");
    std::vector<std::string> texts;
    for (const auto& l : capture.lines()) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"LSI OEM class prefix [NETAPP]", "LSI OEM classname [NETAPP_Cluster]",
                                               "LSI OEM class prefix []"}));
}

// The vendor is the part of the class name before the underscore, NETAPP for NETAPP_StorageSystem,
// and the namespace follows from the vendor. An unknown system gives empty text for both, not an
// exception.
TEST_F(SystemLookup, VendorPrefixAndNamespaceOfTheSystem) {
    AddSystems({{"NETAPP_StorageSystem", "N1"}});
    EXPECT_EQ(util.GetVendorByName(conn, "N1"), "NETAPP");
    EXPECT_EQ(util.GetVendorNamespaceByName(conn, "N1"), "root/netapp/santricity");
    EXPECT_EQ(util.GetVendorByName(conn, "N2"), "");
    EXPECT_EQ(util.GetVendorNamespaceByName(conn, "N2"), "");
}

// For the LSI family a pool belongs to a system when the part of its InstanceID before the colon
// equals the system's name, so SYS10:1 is no pool of SYS1. Equal names are looked for first,
// ignoring letter case, then names that contain the text, with letter case: "pool1" does not find
// MyPOOL1. The other vendors shown take a pool of any system; for IBM SVC mdisk10 is no match for
// mdisk1.
TEST_F(SystemLookup, PoolByNamePerVendor) {
    struct Case {
        const char* what;
        System system;
        std::vector<std::pair<std::string, std::string>> pools;  // InstanceID, ElementName
        const char* systemName;
        const char* poolName;
        int expected;  // index into pools, -1 empty text
    } cases[] = {
        {"LSI family: the equal pool before one that contains the name",
         {"NETAPP_StorageSystem", "SYS"},
         {{"SYS:10", "Pool10"}, {"SYS:1", "Pool1"}},
         "SYS",
         "Pool1",
         1},
        {"LSI family: no equal pool, the first that contains the name",
         {"NETAPP_StorageSystem", "SYS"},
         {{"SYS:10", "Pool10"}, {"SYS:12", "Pool12"}},
         "SYS",
         "Pool1",
         0},
        {"LSI family: the pool of the equal system",
         {"NETAPP_StorageSystem", "SYS1"},
         {{"SYS10:1", "Pool1"}, {"SYS1:1", "Pool1"}},
         "SYS1",
         "Pool1",
         1},
        {"LSI family: only the system's pools",
         {"NETAPP_StorageSystem", "SYS"},
         {{"OTHER:1", "Pool1"}, {"SYS:1", "pool1"}},
         "SYS",
         "POOL1",
         1},
        {"LSI family: containment is case-sensitive",
         {"NETAPP_StorageSystem", "SYS"},
         {{"SYS:1", "MyPOOL1"}},
         "SYS",
         "pool1",
         -1},
        {"3PAR: any system's pool", {"TPD_StorageSystem", "T1"}, {{"T2:1", "POOLA"}}, "T1", "poola", 0},
        {"ETERNUS: any system's pool", {"FUJITSU_StorageComputerSystem", "F1"}, {{"F2:1", "P"}}, "F1", "p", 0},
        {"IBM SVC: any system's pool", {"IBMTSSVC_Cluster", "C1"}, {{"C2:1", "mdisk"}}, "C1", "MDISK", 0},
        {"IBM SVC: equality only", {"IBMTSSVC_Cluster", "C1"}, {{"C1:1", "mdisk10"}}, "C1", "mdisk1", -1},
        {"system not found", {"NETAPP_StorageSystem", "SYS"}, {{"SYS:1", "Pool1"}}, "NOPE", "Pool1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case without the systems and pools of the one before, which the vendors that
        // accept any system's pool would otherwise find.
        sim->loadFixture([](Repository& r) { kxsim::addLookupClasses(r, kNameSpace); });
        std::vector<CIMObjectPath> pools;
        Load([&](Repository& r, const std::string& ns) {
            kxsim::addSystem(r, ns, c.system.first, c.system.second);
            for (const auto& p : c.pools) pools.push_back(kxsim::addPool(r, ns, "TST_StoragePool", p.first, p.second));
        });
        // The pool's text carries the endpoint's namespace, so the expected path gets it too. The
        // text of GetSystemObjPathString is compared with the path as it was added.
        EXPECT_EQ(util.GetDGByName(conn, c.systemName, c.poolName),
                  c.expected < 0 ? std::string() : InNamespace(pools[c.expected]));
    }
    // The host log runs through all cases, and just one of them asks for NOPE.
    EXPECT_EQ(Lines("SMIS::GetDGByName: SystemName <NOPE> not found", 2).size(), 1u);
    EXPECT_GE(Lines("SMIS::GetDGByName: systemPath <", 2).size(), 1u);

    // Clears the recorded requests, so that the zero below shows that an empty pool name is
    // answered before anything is read.
    sim->reset();
    EXPECT_EQ(util.GetDGByName(conn, "SYS", ""), "");
    EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_F(SystemLookup, ThinPoolAndHardwareIdCollection) {
    CIMObjectPath tpp, pool, hostB;
    Load([&](Repository& r, const std::string& ns) {
        // Has the same name as the thin pool and is added first, so the lookup has to choose by
        // class as well as by name.
        pool = kxsim::addPool(r, ns, "TST_StoragePool", "F1:0", "TPP1");
        tpp = kxsim::addPool(r, ns, "FUJITSU_ThinProvisioningPool", "F1:1", "TPP1");
        kxsim::addCollection(r, ns, "HA", "HostA");
        hostB = kxsim::addCollection(r, ns, "HB", "hostb");
    });
    EXPECT_EQ(util.GetEternusTPPByName(conn, "tpp1"), InNamespace(tpp));
    EXPECT_EQ(util.GetEternusTPPByName(conn, "TPP2"), "");
    sim->reset();
    EXPECT_EQ(util.GetEternusTPPByName(conn, ""), "");
    EXPECT_EQ(sim->requests().size(), 0u);

    // The name is compared without regard to letter case: HOSTB finds hostb. The answer is a path,
    // not text, and it carries the namespace.
    EXPECT_EQ(util.GetHardwareIdCollectionPath(conn, "HOSTB").toString().str(), InNamespace(hostB));
    EXPECT_TRUE(util.GetHardwareIdCollectionPath(conn, "HostC").getClassName().isNull());
    EXPECT_EQ(
        Lines("SMIS::GetHardwareIdCollectionPath: GetHardwareIdCollectionPath (HOSTB) (" + InNamespace(hostB) + ")", 0)
            .size(),
        1u);
    // A miss writes two lines: the usual progress line with nothing between the last parentheses,
    // and an error line.
    EXPECT_EQ(Lines("SMIS::GetHardwareIdCollectionPath: GetHardwareIdCollectionPath (HostC) ()", 0).size(), 1u);
    EXPECT_EQ(Lines("SMIS::GetHardwareIdCollectionPath:  GetHardwareIdCollectionPath HostC not found", 2).size(), 1u);
}

TEST_F(SystemLookup, ControllerConfigurationService) {
    CIMObjectPath withSvc, without, ctlr;
    Load([&](Repository& r, const std::string& ns) {
        withSvc = kxsim::addSystem(r, ns, "NETAPP_StorageSystem", "S1");
        without = kxsim::addSystem(r, ns, "NETAPP_StorageSystem", "S2");
        // A storage service is added before the controller service, so taking the first hosted
        // service would give the wrong one.
        kxsim::addHostedService(r, ns, withSvc, "TST_StorageConfigurationService", "SCS");
        ctlr = kxsim::addHostedService(r, ns, withSvc, "TST_ControllerConfigurationService", "CCS");
        kxsim::addHostedService(r, ns, without, "TST_StorageConfigurationService", "SCS2");
    });
    // The service is asked for by its CIM_ class name, and the TST_ class is accepted for it.
    CIMObjectPath found = util.GetCtlrservicePath(conn, withSvc);
    EXPECT_TRUE(Repository::samePath(found, ctlr)) << found.toString();
    // This line stands at level 2 although the lookup succeeded, so the level alone does not mark
    // a failure.
    EXPECT_EQ(Lines("SMIS::GetCtlrservicePath:   CtrlrSvc: " + found.toString().str(), 2).size(), 1u) << Log();

    // A system that hosts only another kind of service counts as not found: empty path, one error
    // line, no exception.
    EXPECT_TRUE(util.GetCtlrservicePath(conn, without).getClassName().isNull());
    EXPECT_EQ(Lines("SMIS::GetCtlrservicePath: Did not find CIM_ControllerConfigurationService object for System " +
                        without.toString().str(),
                    2)
                  .size(),
              1u);
    // The general lookup below GetCtlrservicePath gives the same empty answer when called
    // directly.
    EXPECT_TRUE(
        util.GetSystemServiceObject(conn, without, "CIM_ControllerConfigurationService").getClassName().isNull());
}

// The error policy of each operation when the provider fails its read.
TEST_F(SystemLookup, ProviderFailuresRethrownOrSwallowed) {
    CIMObjectPath system;
    Load([&](Repository& r, const std::string& ns) {
        system = kxsim::addSystem(r, ns, "NETAPP_StorageSystem", "S1");
        kxsim::addPool(r, ns, "TST_StoragePool", "S1:1", "P1");
    });
    struct Case {
        const char* what;
        // Chooses the layer that fails: GetDGByName reads the system with EnumerateInstanceNames
        // and the pools with EnumerateInstances, so the same call fails at two different places.
        const char* operation;  // the read that fails
        std::function<void()> call;
        // The lookups that return a path pass the exception on, while those that return text catch
        // it and answer with empty text.
        bool rethrows;
        // Each layer that catches the exception logs it, the inner one first. For "system text"
        // both lines carry the same tag, since GetSystemObjPathString logs under the name of the
        // lookup it calls.
        std::vector<std::string> tags;  // tags of the handler lines, in order
    } cases[] = {
        {"system lookup",
         "EnumerateInstanceNames",
         [&] { util.GetSystemObjPathByNameProp(conn, "S1"); },
         true,
         {"SMIS::GetSystemObjPathByNameProp"}},
        {"system text",
         "EnumerateInstanceNames",
         [&] { EXPECT_EQ(util.GetSystemObjPathString(conn, "S1"), ""); },
         false,
         {"SMIS::GetSystemObjPathByNameProp", "SMIS::GetSystemObjPathByNameProp"}},
        {"vendor",
         "EnumerateInstanceNames",
         [&] { EXPECT_EQ(util.GetVendorByName(conn, "S1"), ""); },
         false,
         {"SMIS::GetSystemObjPathByNameProp", "SMIS::GetVendorByName"}},
        {"namespace",
         "EnumerateInstanceNames",
         [&] { EXPECT_EQ(util.GetVendorNamespaceByName(conn, "S1"), ""); },
         false,
         {"SMIS::GetSystemObjPathByNameProp", "SMIS::GetVendorNamespaceByName"}},
        {"pool: system read",
         "EnumerateInstanceNames",
         [&] { EXPECT_EQ(util.GetDGByName(conn, "S1", "P1"), ""); },
         false,
         {"SMIS::GetSystemObjPathByNameProp", "SMIS::GetDGByName"}},
        {"pool: pool read",
         "EnumerateInstances",
         [&] { EXPECT_EQ(util.GetDGByName(conn, "S1", "P1"), ""); },
         false,
         {"SMIS::GetObjPathByPropName", "SMIS::GetDGByName"}},
        {"thin pool",
         "EnumerateInstances",
         [&] { EXPECT_EQ(util.GetEternusTPPByName(conn, "P1"), ""); },
         false,
         {"SMIS::GetObjPathByPropName", "SMIS::GetEternusTPPByName"}},
        {"collection",
         "EnumerateInstances",
         [&] { util.GetHardwareIdCollectionPath(conn, "H"); },
         true,
         {"SMIS::GetObjPathByPropName", "SMIS::GetHardwareIdCollectionPath"}},
        {"service",
         "AssociatorNames",
         [&] { util.GetCtlrservicePath(conn, system); },
         true,
         {"SMIS::GetSystemServiceObject", "SMIS::GetCtlrservicePath"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim->reset();
        // A log for each case keeps the handler lines of one case out of the next comparison.
        kxtest::RecordingSnapInfo log;
        util.m_Logger = &log;
        kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::CimError, c.operation, 1);
        f.cimCode = CIM_ERR_ACCESS_DENIED;
        // The "%s" must come through unchanged in the handler lines searched below, so provider
        // text may not be used as a format.
        f.description = "no %s access";
        sim->inject(f);
        if (c.rethrows) {
            try {
                c.call();
                // Reached when the call returns normally. The failure is not fatal, so the handler
                // lines are still compared.
                ADD_FAILURE() << "no exception";
            } catch (const CIMException& e) {
                // The exception passed on still has the provider's status code, which callers can
                // test.
                EXPECT_EQ(e.getCode(), CIM_ERR_ACCESS_DENIED);
            }
        } else {
            // The lambda itself checks for the empty answer, and an exception that gets out would
            // fail the test.
            c.call();
        }
        std::vector<std::string> tags;
        for (const auto& l : log.logLines()) {
            if (l.text.find("Caught CIMException: CIM_ERR_ACCESS_DENIED: no %s access") == std::string::npos) continue;
            EXPECT_EQ(l.level, 2);
            // The tag ends at the first colon followed by a space. The double colon inside
            // "SMIS::GetDGByName" has no space after it, so it does not cut the tag short.
            tags.push_back(l.text.substr(0, l.text.find(": ")));
        }
        // Compares the order as well as the tags, and an extra or missing handler line fails too.
        EXPECT_EQ(tags, c.tags);
    }
}

}  // namespace
