// LSI-family masking views: the host and cluster-group walk with its identifier pass, the class
// prefix of the cluster class, the view lookup of volumes with nLSIDisableCtlrAll, GetLSIHwIDs.
#include "MaskingTestSupport.h"

#include <string>
#include <tuple>

namespace masktest {
namespace {

namespace lsi = kxsim::masking::lsi;
const char* const kTag = "SMIS::GetLSICtlrListByHwIDs";

class LsiTest : public MaskingTest {
protected:
    void StartLsi(const std::string& prefix = "NETAPP") {
        Start([prefix](kxsim::Repository& r) { kxsim::masking::loadLsiMaskingFixture(r, prefix); }, lsi::kNameSpace);
        sysClass = prefix + "_StorageSystem";
    }
    CIMObjectPath SysA() const { return System(sysClass, lsi::kSystemA); }
    CIMObjectPath Vol(const char* id) const { return Device("NETAPP_StorageVolume", sysClass, lsi::kSystemA, id); }

    Ids Walk(const std::vector<std::string>& ports, bool includeClusters) {
        Array<String> p = Strings(ports);
        CIMObjectPath sys = SysA();
        return DeviceIds(util.GetLSICtlrListByHwIDs(conn, sys, p, includeClusters));
    }

    std::string sysClass;
    kxtest::ScopedRegistry registry;
};

// Which views a set of ports reaches, in both provider orders (the walk must not depend on it).
TEST_F(LsiTest, PortsReachTheirHostsViews) {
    StartLsi();
    struct Case {
        std::vector<std::string> ports;
        bool includeClusters;
        Ids views;  // compared as a multiset
        bool identifierPass;
    } cases[] = {
        {{lsi::kPortA1}, false, {lsi::kViewA}, false},  // not kViewAx "HostA"; cluster "HOSTA" is no match
        {{lsi::kPortA1, lsi::kPortA2}, false, {lsi::kViewA, lsi::kViewA}, false},  // once per port
        {{"10000090fa1c2d01"}, false, {lsi::kViewA}, false},                          // StorageID ignores case
        {{lsi::kPortB}, false, {lsi::kViewB}, false},              // the cluster group entry is skipped
        {{lsi::kPortB}, true, {lsi::kViewB, lsi::kViewC}, false},  // ... or followed to its view
        {{lsi::kPortA1, lsi::kPortB}, false, {lsi::kViewA, lsi::kViewB}, false},
        {{lsi::kPortD}, false, {lsi::kViewD}, true},  // view named otherwise: found by its controller id
        {{lsi::kPortD2}, false, {lsi::kViewD}, true},  // no privilege: its host id alone names the view
        {{lsi::kPortE}, true, {}, true},              // Default Group cluster id matches no view
        {{lsi::kPortOnlyB}, true, {}, true},          // a port of another array
        {{"20000000C9000001"}, true, {}, true},       // a port the provider does not know
    };
    for (bool reversed : {false, true}) {
        if (reversed) sim->withRepository([](kxsim::Repository& r) { r.reverseOrder(lsi::kNameSpace); });
        for (const Case& c : cases) {
            SCOPED_TRACE(c.ports[0] + (c.includeClusters ? " +clusters" : "") + (reversed ? " reversed" : ""));
            ClearRecord();
            EXPECT_EQ(Sorted(c.views), Sorted(Walk(c.ports, c.includeClusters)));
            EXPECT_EQ(c.identifierPass, HasLine(kTag, "Executing the workaround for LSI lun Mapping and Masking"));
            EXPECT_TRUE(HasLine(kTag, "Controller list size [" + std::to_string(c.views.size()) + "]"));
        }
    }
}

TEST_F(LsiTest, ResultFollowsPortOrder) {
    StartLsi();
    EXPECT_EQ((Ids{lsi::kViewB, lsi::kViewA}), Walk({lsi::kPortB, lsi::kPortA1}, false));
    EXPECT_EQ((Ids{lsi::kViewA, lsi::kViewB}), Walk({lsi::kPortA1, lsi::kPortB}, false));
}

TEST_F(LsiTest, ClusterGroupSkipIsTraced) {
    StartLsi();
    Walk({lsi::kPortB}, false);
    auto lines = Lines(kTag);
    auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has("The path ["));
    EXPECT_TRUE(has("Skipping, the path ["));
    EXPECT_TRUE(HasLine(kTag, "[NETAPP_Cluster] objects size [3]"));
}

// A port in host entries of two arrays: an entry of another array keeps the port's last host of this
// array (and is worked again with it); before any host of this array it is passed over. The other
// array's host is named "hostA-B": taking it, or its name, for the port's host would find no view.
TEST_F(LsiTest, HostEntryOfAnotherArrayKeepsThePortsHost) {
    StartLsi();
    CIMObjectPath assoc;
    sim->withRepository([&](kxsim::Repository& r) {
        Pegasus::CIMInstance h(Pegasus::CIMName("NETAPP_Host"));
        h.addProperty(Pegasus::CIMProperty(Pegasus::CIMName("InstanceID"),
                                           Pegasus::CIMValue(String(std::string(lsi::kSystemB) + ":host-A-B"))));
        h.addProperty(Pegasus::CIMProperty(Pegasus::CIMName("ElementName"), Pegasus::CIMValue(String("hostA-B"))));
        CIMObjectPath hostB = r.addInstance(lsi::kNameSpace, h);
        CIMObjectPath hw(String("NETAPP_StorageHardwareID.InstanceID=\"" + std::string(lsi::kSystemA) + ":" +
                                lsi::kPortA1 + "\""));
        Pegasus::CIMInstance m(Pegasus::CIMName("CIM_MemberOfCollection"));
        m.addProperty(Pegasus::CIMProperty(Pegasus::CIMName("Collection"), Pegasus::CIMValue(hostB)));
        m.addProperty(Pegasus::CIMProperty(Pegasus::CIMName("Member"), Pegasus::CIMValue(hw)));
        assoc = r.addInstance(lsi::kNameSpace, m);  // after the membership in hostA
    });
    EXPECT_EQ((Ids{lsi::kViewA, lsi::kViewA}), Walk({lsi::kPortA1}, false));

    sim->withRepository([&](kxsim::Repository& r) { r.moveTo(lsi::kNameSpace, assoc, 0); });
    ClearRecord();
    EXPECT_EQ(Ids{lsi::kViewA}, Walk({lsi::kPortA1}, false));
    EXPECT_TRUE(HasLine(kTag, "No host has been defined with the given HBA port " + std::string(lsi::kPortA1)));
}

// Views gathered for one port stay for the later ports of the call: a port of hostA without a
// privilege of its own finds hostA's view only after a port that reached it.
TEST_F(LsiTest, GatheredViewsCarryOverToLaterPorts) {
    StartLsi();
    const char* port3 = "10000090FA1C2D03";
    sim->withRepository([&](kxsim::Repository& r) {
        const std::string A = lsi::kSystemA;
        const std::string refA = std::string(lsi::kViewA).substr(A.size() + 1);
        Pegasus::CIMInstance hw(Pegasus::CIMName("NETAPP_StorageHardwareID"));
        auto s = [&](const char* n, const std::string& v) {
            hw.addProperty(Pegasus::CIMProperty(Pegasus::CIMName(n), Pegasus::CIMValue(String(v))));
        };
        s("InstanceID", A + ":" + port3);
        s("StorageID", port3);
        s("ClusterID", "");
        s("HostID", "");
        CIMObjectPath hwPath = r.addInstance(lsi::kNameSpace, hw);
        Pegasus::CIMInstance m(Pegasus::CIMName("CIM_MemberOfCollection"));
        m.addProperty(Pegasus::CIMProperty(Pegasus::CIMName("Collection"),
                                           Pegasus::CIMValue(CIMObjectPath(String("NETAPP_Host.InstanceID=\"" + A + ":" + refA + "\"")))));
        m.addProperty(Pegasus::CIMProperty(Pegasus::CIMName("Member"), Pegasus::CIMValue(hwPath)));
        r.addInstance(lsi::kNameSpace, m);
    });
    EXPECT_EQ(Ids{}, Walk({port3}, false));
    EXPECT_EQ((Ids{lsi::kViewA, lsi::kViewA}), Walk({lsi::kPortA1, port3}, false));
    EXPECT_EQ(Ids{lsi::kViewA}, Walk({port3, lsi::kPortA1}, false));
}

// The identifier pass: cluster ids only with cluster groups included, host ids always; a view whose
// controller id is both the cluster id and inside the host id stands twice.
TEST_F(LsiTest, IdentifierPassMatchesClusterAndHostIds) {
    StartLsi();
    const std::string A = lsi::kSystemA;
    const std::string refC = std::string(lsi::kViewC).substr(A.size() + 1);
    const std::string refD = std::string(lsi::kViewD).substr(A.size() + 1);
    auto setHwD = [&](const char* prop, const std::string& value) {
        sim->withRepository([&](kxsim::Repository& r) {
            CIMObjectPath hw(String("NETAPP_StorageHardwareID.InstanceID=\"" + A + ":" + lsi::kPortD + "\""));
            ASSERT_TRUE(r.setProperty(lsi::kNameSpace, hw, prop, Pegasus::CIMValue(String(value))));
        });
    };
    struct Case {
        std::string clusterId;
        std::string hostId;
        bool includeClusters;
        Ids views;
    } cases[] = {
        {"SA:" + A + ":" + refC, A + ":" + refD, true, {lsi::kViewC, lsi::kViewD}},
        {"SA:" + A + ":" + refC, A + ":" + refD, false, {lsi::kViewD}},
        {refC, "", true, {lsi::kViewC}},                         // fewer than two colons: compared whole
        {"x:" + refC, "", true, {}},                             // one colon: whole text, no match
        {"SA:" + A + ":" + refC, refC, true, {lsi::kViewC, lsi::kViewC}},  // both tests pass
        {"", "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clusterId + " / " + c.hostId + (c.includeClusters ? " +clusters" : ""));
        setHwD("ClusterID", c.clusterId);
        setHwD("HostID", c.hostId);
        EXPECT_EQ(Sorted(c.views), Sorted(Walk({lsi::kPortD}, c.includeClusters)));
    }
}

TEST_F(LsiTest, ViewWithoutColonEndsOnlyThatPortsScan) {
    StartLsi();
    // A view of system A without a controller id, first in enumeration order.
    sim->withRepository([](kxsim::Repository& r) {
        Pegasus::CIMInstance v(Pegasus::CIMName("NETAPP_SCSIProtocolController"));
        auto s = [&](const char* n, const char* val) { v.addProperty(Pegasus::CIMProperty(Pegasus::CIMName(n), Pegasus::CIMValue(String(val)))); };
        s("SystemCreationClassName", "NETAPP_StorageSystem");
        s("SystemName", lsi::kSystemA);
        s("CreationClassName", "NETAPP_SCSIProtocolController");
        s("DeviceID", "NOCOLON");
        CIMObjectPath p = r.addInstance(lsi::kNameSpace, v);
        r.moveTo(lsi::kNameSpace, p, 0);
    });
    EXPECT_EQ(Ids{}, Walk({lsi::kPortD, lsi::kPortE}, true));
    // Both ports were scanned up to that view.
    const auto lines = Lines(kTag);
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), std::string("Controller path DeviceID [NOCOLON]")));
}

TEST_F(LsiTest, NoPortsNoProviderCall) {
    StartLsi();
    ClearRecord();
    EXPECT_EQ(Ids{}, Walk({}, true));
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ((std::vector<std::string>{"System path:[" + std::string(lsi::kSystemA) + "]", "no initiator ports supplied"}),
              Lines(kTag));
    EXPECT_EQ(2, log.logLines().back().level);
}

TEST_F(LsiTest, ClusterClassFollowsTheClassPrefix) {
    // An LSISSI provider with no setting: the vendor's prefix names the cluster class.
    StartLsi("LSISSI");
    EXPECT_EQ(Ids{lsi::kViewA}, Walk({lsi::kPortA1}, true));
    EXPECT_TRUE(HasLine(kTag, "[LSISSI_Cluster] objects size [3]"));

    // A registry prefix the provider does not know: the walk fails before any port is looked at.
    registry.set("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", "ACME");
    ClearRecord();
    try {
        Walk({lsi::kPortA1}, true);
        FAIL() << "no exception";
    } catch (const Pegasus::CIMException& e) {
        EXPECT_EQ(Pegasus::CIM_ERR_INVALID_CLASS, e.getCode());
    }
    EXPECT_EQ(0u, RequestsAbout("EnumerateInstances", "CIM_StorageHardwareID"));
    EXPECT_EQ(0u, Requests("AssociatorNames"));
}

// The view lookup of volumes for the ports of hostB (also in cluster group clusterC), and of hostA.
TEST_F(LsiTest, VolumesMappedToThisHostOtherHostOrNone) {
    StartLsi();
    struct Case {
        const char* volume;
        const char* disableCtlrAll;  // nullptr: key absent
        Ids views;
        const char* port;
    } cases[] = {
        {lsi::kVolB, nullptr, {lsi::kViewB}, lsi::kPortB},
        {lsi::kVolC, nullptr, {lsi::kViewC}, lsi::kPortB},  // mapped to the host's cluster group
        {lsi::kVolC, "0", {lsi::kViewC}, lsi::kPortB},
        {lsi::kVolC, "1", {}, lsi::kPortB},                 // cluster groups left out
        {lsi::kVolAB, nullptr, {lsi::kViewB}, lsi::kPortB}, // mapped to this host and another
        {lsi::kVolA, nullptr, {}, lsi::kPortB},             // another host
        {lsi::kVolNone, nullptr, {}, lsi::kPortB},
        {lsi::kVolOnB, nullptr, {}, lsi::kPortB},           // a volume of another array: not found by name
        {lsi::kVolA, nullptr, {lsi::kViewA}, lsi::kPortA1},
        {lsi::kVolAx, nullptr, {}, lsi::kPortA1},  // its view "HostA" has a DeviceID that extends kViewA's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume) + " " + (c.disableCtlrAll ? c.disableCtlrAll : "-") + " " + c.port);
        Array<String> ports = Strings({c.port});
        if (c.disableCtlrAll)
            registry.set("Vellomarch", "nLSIDisableCtlrAll", c.disableCtlrAll);
        else
            registry.clear("Vellomarch", "nLSIDisableCtlrAll");
        Array<String> volumes = Strings({c.volume});
        EXPECT_EQ(c.views, DeviceIds(util.GetCtlrPathList(conn, SysA(), volumes, ports)));
    }
}

TEST_F(LsiTest, IntersectionKeepsOneViewPerEqualPair) {
    StartLsi();
    // Both ports of hostA reach kViewA: a volume in kViewA matches twice.
    Array<String> ports = Strings({lsi::kPortA1, lsi::kPortA2});
    Array<String> volumes = Strings({lsi::kVolA});
    EXPECT_EQ((Ids{lsi::kViewA, lsi::kViewA}), DeviceIds(util.GetCtlrPathList(conn, SysA(), volumes, ports)));

    // Ports that reach nothing: the volumes are not read.
    ClearRecord();
    Array<String> unknown = Strings({"20000000C9000001"});
    Array<CIMObjectPath> vols;
    vols.append(Vol(lsi::kVolA));
    CIMObjectPath sys = SysA();
    EXPECT_EQ(Ids{}, DeviceIds(util.GetLSICtlrListByHwIDs(conn, sys, vols, unknown)));
    EXPECT_EQ(0u, RequestsAbout("AssociatorNames", lsi::kVolA));
    EXPECT_TRUE(HasLine(kTag, "Not able to derive protocol controllers from the initiator ports"));

    // No volume: the walk still runs once (cluster groups left out), and nothing is answered.
    ClearRecord();
    Array<CIMObjectPath> none;
    EXPECT_EQ(Ids{}, DeviceIds(util.GetLSICtlrListByHwIDs(conn, sys, none, ports)));
    EXPECT_EQ(1u, RequestsAbout("EnumerateInstances", "NETAPP_Cluster"));
}

// Every port in one walk finds what asking port by port finds (the first port that reaches a view of
// the volume deciding): every volume of system A, every ordered pair of ports (this array's, another
// array's, one the provider does not know, an FC id in another form), with and without cluster host
// groups; in the reversed provider order each port alone. One entry per provider order and setting.
class LsiWalkTest : public LsiTest, public ::testing::WithParamInterface<std::tuple<bool, const char*>> {};

TEST_P(LsiWalkTest, OneWalkForEveryPortFindsWhatAskingPortByPortFinds) {
    StartLsi();
    const char* const volumes[] = {lsi::kVolA, lsi::kVolB,    lsi::kVolC, lsi::kVolAB,
                                   lsi::kVolD, lsi::kVolNone, lsi::kVolAx};
    const std::vector<std::string> ports = {lsi::kPortA1, lsi::kPortA2,    lsi::kPortB,        lsi::kPortD,
                                            lsi::kPortD2, lsi::kPortE,     lsi::kPortOnlyB,    "20000000C9000001",
                                            "10:00:00:90:fa:1c:2d:02"};
    const bool reversed = std::get<0>(GetParam());
    const char* const disable = std::get<1>(GetParam());
    if (reversed) sim->withRepository([](kxsim::Repository& r) { r.reverseOrder(lsi::kNameSpace); });
    registry.set("Vellomarch", "nLSIDisableCtlrAll", disable);
    for (const char* volume : volumes) {
        Array<String> vol = Strings({volume});
        const Array<CIMObjectPath> volumeViews = util.GetCtlrPathList(conn, SysA(), vol, Array<String>());
        for (const std::string& first : ports) {
            for (const std::string& second : ports) {
                if (reversed && second != first) continue;
                SCOPED_TRACE(std::string(volume) + " " + first + "," + second + " nLSIDisableCtlrAll " + disable +
                             (reversed ? " reversed" : ""));
                const Array<String> asked = Strings({first, second});
                EXPECT_EQ(DeviceIds(util.GetCtlrPathListByFirstPort(conn, SysA(), vol, asked)),
                          DeviceIds(util.GetCtlrPathListOfAnyPort(conn, SysA(), vol, volumeViews, asked)));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndSettings, LsiWalkTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("0", "1")),
                         [](const ::testing::TestParamInfo<LsiWalkTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param) ? "Reversed" : "ProviderOrder") +
                                    "_DisableCtlrAll" + std::get<1>(info.param);
                         });

// Ports that reach none of the volume's views cost nothing beyond the one read of the hardware ids:
// the volume's view reached through the third port costs what it costs through that port alone, and
// a volume only another host maps costs the same with one port or three.
TEST_F(LsiTest, PortsThatReachNoneOfTheViewsAreNotWalked) {
    StartLsi();
    const auto cost = [&](const char* volume, const std::vector<std::string>& ports) {
        Array<String> vol = Strings({volume});
        const Array<CIMObjectPath> volumeViews = util.GetCtlrPathList(conn, SysA(), vol, Array<String>());
        ClearRecord();
        const Ids found = DeviceIds(util.GetCtlrPathListOfAnyPort(conn, SysA(), vol, volumeViews, Strings(ports)));
        return std::make_pair(found, sim->requests().size());
    };
    const auto alone = cost(lsi::kVolB, {lsi::kPortB});
    EXPECT_EQ(Ids{lsi::kViewB}, alone.first);
    EXPECT_EQ(alone, cost(lsi::kVolB, {lsi::kPortA1, lsi::kPortA2, lsi::kPortB}));
    EXPECT_EQ(0u, RequestsAbout("AssociatorNames", lsi::kPortA1));
    EXPECT_EQ(0u, RequestsAbout("AssociatorNames", lsi::kPortA2));

    const auto elsewhere = cost(lsi::kVolB, {lsi::kPortA1});
    EXPECT_EQ(Ids{}, elsewhere.first);
    EXPECT_EQ(elsewhere, cost(lsi::kVolB, {lsi::kPortA1, lsi::kPortA2, lsi::kPortD}));
}

// A port no view of the volume is authorized to is still walked when its ids name one of the views'
// controllers: kPortD2 reaches kViewD through its host id alone, or kViewC through its cluster id
// alone (cluster host groups counting), after a port of another host that reaches nothing.
TEST_F(LsiTest, APortReachingAViewOnlyThroughItsIdsIsWalked) {
    StartLsi();
    const std::string A = lsi::kSystemA;
    const std::string refC = std::string(lsi::kViewC).substr(A.size() + 1);
    const std::string refD = std::string(lsi::kViewD).substr(A.size() + 1);
    struct Case {
        const char* volume;
        std::string clusterId;
        std::string hostId;
        const char* disableCtlrAll;
        Ids views;
    } cases[] = {
        {lsi::kVolD, "", A + ":" + refD, "0", {lsi::kViewD}},
        {lsi::kVolD, "", A + ":" + refD, "1", {lsi::kViewD}},
        {lsi::kVolC, "SA:" + A + ":" + refC, "", "0", {lsi::kViewC}},
        {lsi::kVolC, "SA:" + A + ":" + refC, "", "1", {}},  // cluster host groups left out
        {lsi::kVolD, "", "", "0", {}},                      // its ids name nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume) + " " + c.clusterId + " / " + c.hostId + " " + c.disableCtlrAll);
        sim->withRepository([&](kxsim::Repository& r) {
            CIMObjectPath hw(String("NETAPP_StorageHardwareID.InstanceID=\"" + A + ":" + lsi::kPortD2 + "\""));
            ASSERT_TRUE(r.setProperty(lsi::kNameSpace, hw, "ClusterID", Pegasus::CIMValue(String(c.clusterId))));
            ASSERT_TRUE(r.setProperty(lsi::kNameSpace, hw, "HostID", Pegasus::CIMValue(String(c.hostId))));
        });
        registry.set("Vellomarch", "nLSIDisableCtlrAll", c.disableCtlrAll);
        Array<String> vol = Strings({c.volume});
        const Array<CIMObjectPath> volumeViews = util.GetCtlrPathList(conn, SysA(), vol, Array<String>());
        const Array<String> asked = Strings({lsi::kPortA1, lsi::kPortD2});
        EXPECT_EQ(c.views, DeviceIds(util.GetCtlrPathListOfAnyPort(conn, SysA(), vol, volumeViews, asked)));
        EXPECT_EQ(c.views, DeviceIds(util.GetCtlrPathListByFirstPort(conn, SysA(), vol, asked)));
    }
}

TEST_F(LsiTest, HostPortListingUsesTheFirstPortOnly) {
    StartLsi();
    // The fixture's hosts carry no SystemName key: with an empty system name every host qualifies.
    CIMObjectPath noName(String(sysClass + ".CreationClassName=\"" + sysClass + "\""));
    Array<String> ports = Strings({lsi::kPortA2, lsi::kPortB});
    Array<String> got = util.GetLSIHwIDs(conn, noName, ports);
    std::vector<std::string> ids;
    for (const auto& s : got) ids.push_back(s.str());
    EXPECT_EQ(Sorted({lsi::kPortA1, lsi::kPortA2}), Sorted(ids));

    CIMObjectPath sys = SysA();
    Array<String> unknown = Strings({"20000000C9000001"});
    EXPECT_EQ(0u, util.GetLSIHwIDs(conn, sys, unknown).size());
    EXPECT_TRUE(HasLine("SMIS::GetLSIHwIDs", "There is no record of HBA port 20000000C9000001 on Storage Array " +
                                                 std::string(lsi::kSystemA)));
    Array<String> none;
    EXPECT_EQ(0u, util.GetLSIHwIDs(conn, sys, none).size());
    EXPECT_TRUE(HasLine("SMIS::GetLSIHwIDs", "No HBA Port supplied"));
}

// This host's initiator ids against the array's: FC port names by their digits (separators ':' and
// '-' and letter case aside), iSCSI names whole, ignoring case only.
TEST(InitiatorIds, SameInitiator) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"10000090FA1C2D01", "10000090FA1C2D01", true},
        {"10000090FA1C2D01", "10:00:00:90:fa:1c:2d:01", true},
        {"10-00-00-90-FA-1C-2D-01", "10:00:00:90:fa:1c:2d:01", true},
        {"10000090fa1c2d01", "10000090FA1C2D01", true},
        {"10000090FA1C2D01", "10000090FA1C2D02", false},
        {"10000090FA1C2D01", "10:00:00:90:fa:1c:2d:0", false},
        {"10000090FA1C2D01", "eui.10000090FA1C2D01", false},
        {"iqn.1994-05.com.example:host-01", "IQN.1994-05.COM.EXAMPLE:HOST-01", true},
        {"iqn.1994-05.com.example:host-01", "iqn.1994-05.com.example:host01", false},
        {"iqn.1994-05.com.example:host-01", "iqn.199405.com.example:host-01", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KxSameInitiator(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(KxSameInitiator(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace masktest
