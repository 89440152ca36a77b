// Port walks and view lookups of volumes on 3PAR, ETERNUS, EMC and HP EVA providers.
#include "MaskingTestSupport.h"

namespace masktest {
namespace {

namespace tpar = kxsim::masking::tpar;
namespace eternus = kxsim::masking::eternus;
namespace emc = kxsim::masking::emc;
namespace eva = kxsim::masking::eva;

using WalkFn = Array<CIMObjectPath> (KxCimUtil::*)(KxCimConnection&, CIMObjectPath&, Array<String>&) const;

// One call of a port walk. The views are DeviceIDs compared with order and repeats, so a view
// reached through two ports has to be listed twice.
struct WalkCase {
    std::vector<std::string> ports;
    Ids views;  // in order
};

// One call of GetCtlrPathList for a single volume; empty views mean that the volume is not mapped
// to a host with these ports.
struct LookupCase {
    const char* volume;
    std::vector<std::string> ports;
    Ids views;
};

class VendorWalkTest : public MaskingTest {
protected:
    // The parameter type WalkFn also selects the overload when a name has several, as
    // GetHPCtlrListByHwIDs does: the form without volumes is taken. The path comes by value
    // because a walk takes it by non-const reference; the same copy serves all cases.
    void RunWalks(WalkFn walk, CIMObjectPath sys, const std::vector<WalkCase>& cases) {
        for (const WalkCase& c : cases) {
            SCOPED_TRACE(c.ports.empty() ? std::string("(no port)") : c.ports[0]);
            // The walk takes its ports by non-const reference, so they need a named array, built
            // anew for each case.
            Array<String> ports = Strings(c.ports);
            EXPECT_EQ(c.views, DeviceIds((util.*walk)(conn, sys, ports)));
        }
    }
    void RunLookups(const CIMObjectPath& sys, const std::vector<LookupCase>& cases) {
        for (const LookupCase& c : cases) {
            SCOPED_TRACE(c.volume);
            Array<String> volumes = Strings({c.volume});
            // GetCtlrPathList gets no vendor argument, so the same call serves the arrays of every
            // fixture below; what differs is the class and name in the system path.
            EXPECT_EQ(c.views, DeviceIds(util.GetCtlrPathList(conn, sys, volumes, Strings(c.ports))));
        }
    }
};

// ---- 3PAR ----------------------------------------------------------------------------------------

class TparTest : public VendorWalkTest {
protected:
    void SetUp() override { Start(kxsim::masking::loadTparMaskingFixture, tpar::kNameSpace); }
    static CIMObjectPath Sys() { return System("TPD_StorageSystem", tpar::kSystem); }
};

// The list grows by port and is not made unique: ports 1a and 1b lead to the same view, so it
// comes back twice. A port without a usable host adds nothing and does not stop the walk for the
// ports after it.
TEST_F(TparTest, PortsReachTheViewsNamedLikeTheirHost) {
    RunWalks(&KxCimUtil::Get3PARCtlrListByHwIDs, Sys(),
             {
                 {{tpar::kPort1a}, {tpar::kView1}},  // not kView1Upper, named Host1
                 {{tpar::kPort1a, tpar::kPort1b}, {tpar::kView1, tpar::kView1}},
                 {{"21000024ff3a0001"}, {tpar::kView1}},        // StorageID ignores case
                 {{tpar::kPort2}, {tpar::kView2}},              // host without privileges: the port's own
                 {{tpar::kPortTwoHosts}, {}},                   // in two hosts: left out
                 {{tpar::kPortNoHost}, {}},
                 {{"21000024FF3AFFFF", tpar::kPort2}, {tpar::kView2}},  // unknown port skipped
             });
}

TEST_F(TparTest, TraceLinesOfTheHostRules) {
    // The lines carry a tag with a 2 at its end, unlike the name of the method called here; Lines
    // would find nothing under the shorter name.
    const char* tag = "SMIS::Get3PARCtlrListByHwIDs2";
    CIMObjectPath sys = Sys();
    Array<String> ports = Strings({tpar::kPortTwoHosts, tpar::kPortNoHost, tpar::kPort2});
    util.Get3PARCtlrListByHwIDs(conn, sys, ports);
    // Only the start of the line is fixed here; what follows the second opening bracket is left
    // unchecked.
    const std::string prefix = "[***] 3PAR device has 2 Host-paths, which is not expected [" + std::string(tpar::kPortTwoHosts) + "][";
    auto lines = Lines(tag);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    EXPECT_TRUE(HasLine(tag, "No host has been defined with the given HBA port " + std::string(tpar::kPortNoHost)));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Host Path Association not found, so trying to find HWID-Association [", 0) == 0;
    }));
    // Of the three ports, one is in two hosts and one in none, so only kPort2 adds a view and the
    // size is 1. It has to be the last line under the tag.
    EXPECT_EQ("Controller list size [1]", lines.back());

    // Without this the lines and requests of the first call would still be counted and both checks
    // below would fail.
    ClearRecord();
    Array<String> none;
    // With no ports the method returns before it asks the provider for anything, leaving just the
    // two lines compared below.
    EXPECT_EQ(0u, util.Get3PARCtlrListByHwIDs(conn, sys, none).size());
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ((std::vector<std::string>{"System path:[" + std::string(tpar::kSystem) + "]", "no initiator ports supplied"}),
              Lines(tag));
}

TEST_F(TparTest, VolumesMappedToThisHostOtherHostOrNone) {
    // The result holds a view once per matching port, as in the walk: kVol1 asked with ports 1a
    // and 1b gives kView1 twice. The Upper volume gives nothing for port 1a, so letter case
    // separates the two hosts here as well.
    RunLookups(Sys(), {
                          {tpar::kVol1, {tpar::kPort1a}, {tpar::kView1}},
                          {tpar::kVol1Upper, {tpar::kPort1a}, {}},
                          {tpar::kVol2, {tpar::kPort1a}, {}},
                          {tpar::kVolNone, {tpar::kPort1a}, {}},
                          {tpar::kVol1, {tpar::kPort1a, tpar::kPort1b}, {tpar::kView1, tpar::kView1}},
                      });
}

// ---- ETERNUS -------------------------------------------------------------------------------------

class EternusTest : public VendorWalkTest {
protected:
    void SetUp() override { Start(kxsim::masking::loadEternusMaskingFixture, eternus::kNameSpace); }
    static CIMObjectPath Sys() { return System("FUJITSU_StorageComputerSystem", eternus::kSystem); }
};

TEST_F(EternusTest, PortsReachTheirPrivilegesViews) {
    // A port adds one entry per privilege, in the order of the ports. Asking for port 2 and then
    // port 1 gives one entry and then two, so three entries for two ports; the size of the list
    // says nothing about how many ports matched.
    RunWalks(&KxCimUtil::GetEternusCtlrListByHwIDs, Sys(),
             {
                 {{eternus::kPort1}, {eternus::kView1, eternus::kView1}},  // two privileges, one view
                 {{eternus::kPort2}, {eternus::kView2}},
                 {{eternus::kPortOther}, {eternus::kViewOther}},  // the system does not restrict the walk
                 {{"500000E0D4E1FFFF", eternus::kPort2}, {eternus::kView2}},
                 {{eternus::kPort2, eternus::kPort1}, {eternus::kView2, eternus::kView1, eternus::kView1}},
                 {{}, {}},
             });
}

TEST_F(EternusTest, VolumesMappedToThisHostOtherHostOrNone) {
    // The repeats of the walk survive the filter by volume: kVol1 with port 1 still gives its view
    // twice, once for each privilege.
    RunLookups(Sys(), {
                          {eternus::kVol1, {eternus::kPort1}, {eternus::kView1, eternus::kView1}},
                          {eternus::kVol2, {eternus::kPort1}, {}},
                          {eternus::kVolNone, {eternus::kPort1}, {}},
                          {eternus::kVol2, {eternus::kPort2}, {eternus::kView2}},
                      });
}

TEST_F(EternusTest, FailureOfASecondPortIsRethrownWithoutAResult) {
    kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::CimError, "EnumerateInstances", 1);
    // The first port must be walked completely before the error, so that a partial list exists
    // when it strikes.
    f.callNumber = 2;  // the hardware-id lookup of the second port
    f.cimCode = Pegasus::CIM_ERR_FAILED;
    f.description = "array busy";
    sim->inject(f);
    CIMObjectPath sys = Sys();
    Array<String> ports = Strings({eternus::kPort1, eternus::kPort2});
    EXPECT_THROW(util.GetEternusCtlrListByHwIDs(conn, sys, ports), Pegasus::CIMException);
    auto lines = Lines("SMIS::GetEternusCtlrListByHwIDs");
    // The text is searched inside the line because something else stands before the colon.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(": Caught CIMException: CIM_ERR_FAILED: array busy") != std::string::npos;
    }));
    // Port 1 alone would give two entries, so a size line with 2 would mean that the error was
    // swallowed and the partial list returned.
    EXPECT_FALSE(HasLine("SMIS::GetEternusCtlrListByHwIDs", "Controller list size [2]"));
}

// ---- EMC -----------------------------------------------------------------------------------------

class EmcTest : public VendorWalkTest {
protected:
    void SetUp() override { Start(kxsim::masking::loadEmcMaskingFixture, emc::kNameSpace); }
    static CIMObjectPath Sys() { return System("Symm_StorageSystem", emc::kSystem); }
};

TEST_F(EmcTest, PortsReachTheirAssociatedViews) {
    // Entries follow the order of the given ports, not that of the views: port 2 before port 1
    // gives kView2 first. A hardware id in lower case still matches, and an unknown one gives an
    // empty list without an error.
    RunWalks(&KxCimUtil::GetEMCVMAXCtlrListByHwIDs, Sys(),
             {
                 {{emc::kPort1}, {emc::kView1}},
                 {{emc::kPort2, emc::kPort1}, {emc::kView2, emc::kView1}},
                 {{"10000000c9a1b202"}, {emc::kView2}},
                 {{"10000000C9A1FFFF"}, {}},
             });
    // The ports lead to kView2 in all three cases, so the volume alone decides: it has to be
    // mapped through that view to give a result.
    RunLookups(Sys(), {
                          {emc::kVol2, {emc::kPort2}, {emc::kView2}},
                          {emc::kVol1, {emc::kPort2}, {}},
                          {emc::kVolNone, {emc::kPort2}, {}},
                      });
}

// ---- HP EVA --------------------------------------------------------------------------------------

class EvaTest : public VendorWalkTest {
protected:
    void SetUp() override { Start(kxsim::masking::loadEvaMaskingFixture, eva::kNameSpace); }
    static CIMObjectPath Sys() { return System("HPEVA_StorageSystem", eva::kSystem); }
    static CIMObjectPath Vol(const char* id) {
        return Device("HPEVA_StorageVolume", "HPEVA_StorageSystem", eva::kSystem, id);
    }
};

TEST_F(EvaTest, ViewsOfTheSystemWhoseIdentifiersHoldAPort) {
    // Here the walk starts from the views and compares their identifiers with the ports.
    // Separators and letter case of a WWN are ignored, but the whole value must be equal. The iqn
    // of a view is looked at only when the view has no WWNs, which is why kIqn3 finds nothing and
    // kIqn4 does.
    RunWalks(&KxCimUtil::GetHPCtlrListByHwIDs, Sys(),
             {
                 {{eva::kWwn1}, {eva::kViewWwn}},                    // not the other system's view
                 {{eva::kWwn2, eva::kWwn1}, {eva::kViewWwn, eva::kViewWwn}},  // once per identifier
                 {{eva::kIqn1}, {eva::kViewIqn}},
                 {{eva::kIqn3}, {}},                                 // the iqn of a view with WWNs
                 {{eva::kIqn4}, {eva::kViewEmpty}},                  // empty WWNs: the iqn counts
                 {{"21000024ff2b0001"}, {eva::kViewWwn}},            // a WWN in any letter case
                 {{"21:00:00:24:ff:2b:00:01"}, {eva::kViewWwn}},     // and with separators
                 {{"IQN.1991-05.com.example:eva-host1"}, {eva::kViewIqn}},  // an iqn ignoring case
                 {{"21000024FF2B000"}, {}},                          // a port that is part of a WWN
                 {{}, {}},
             });
    // The identifier walk enumerates the views even without ports; another vendor's path asks nothing.
    ClearRecord();
    // A named path is needed for the non-const reference; it is used for the call without ports.
    CIMObjectPath sys = Sys();
    Array<String> none;
    util.GetHPCtlrListByHwIDs(conn, sys, none);
    EXPECT_EQ(1u, Requests("EnumerateInstances"));
    ClearRecord();
    // The system name is the same as before, so only the class of the path can tell the vendor.
    // The method answers with an empty list and one line, without a request.
    CIMObjectPath tpd = System("TPD_StorageSystem", eva::kSystem);
    Array<String> ports = Strings({eva::kWwn1});
    EXPECT_EQ(0u, util.GetHPCtlrListByHwIDs(conn, tpd, ports).size());
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ((std::vector<std::string>{"Got vendor 3PAR object path for HP SMIS operation"}),
              Lines("SMIS::GetHPCtlrListByHwIDs"));
}

TEST_F(EvaTest, VolumesMappedToThisHostOtherHostOrNone) {
    // The volume and the port must meet in the same view. kVolWwn asked with kIqn1 is empty
    // although each of them has a view, and kVolBoth with kIqn3 is empty because its view has
    // WWNs, so its iqn does not count.
    RunLookups(Sys(), {
                          {eva::kVolWwn, {eva::kWwn1, eva::kWwn2}, {eva::kViewWwn, eva::kViewWwn}},
                          {eva::kVolWwn, {eva::kIqn1}, {}},
                          {eva::kVolIqn, {eva::kIqn1}, {eva::kViewIqn}},
                          {eva::kVolBoth, {eva::kIqn3}, {}},
                          {eva::kVolNone, {eva::kWwn1}, {}},
                          {eva::kVolShared, {eva::kWwn3}, {eva::kViewBoth}},
                          {eva::kVolWwn, {"21-00-00-24-ff-2b-00-02"}, {eva::kViewWwn}},  // another form
                      });
}

// The search ends as soon as the matches reach the number of ports: later views are not read.
TEST_F(EvaTest, SearchEndsWhenEveryPortMatched) {
    Array<CIMObjectPath> vols;
    // The order of the volumes matters: the one whose view holds kWwn1 comes first, so the search
    // can end before the view of the second is read.
    vols.append(Vol(eva::kVolWwn));
    vols.append(Vol(eva::kVolBoth));
    CIMObjectPath sys = Sys();
    Array<String> one = Strings({eva::kWwn1});
    EXPECT_EQ(Ids{eva::kViewWwn}, DeviceIds(util.GetHPCtlrListByHwIDs(conn, sys, vols, one)));
    // One port and one match: the count is reached after the first view, so a single GetInstance
    // is sent. Reading the second volume's view too would make it two.
    EXPECT_EQ(1u, Requests("GetInstance"));
    EXPECT_FALSE(HasLine("SMIS::GetHPCtlrListByHwIDs", "Ctlr paths not found for some of the initiator ports"));

    // A port no view holds: every view of every volume is read, and the miss is traced.
    ClearRecord();
    // With two ports the single match never reaches the count, so the search also reads the view
    // of the second volume, which makes two GetInstance requests.
    Array<String> two = Strings({eva::kWwn1, "21000024FF2BFFFF"});
    EXPECT_EQ(Ids{eva::kViewWwn}, DeviceIds(util.GetHPCtlrListByHwIDs(conn, sys, vols, two)));
    EXPECT_EQ(2u, Requests("GetInstance"));
    EXPECT_TRUE(HasLine("SMIS::GetHPCtlrListByHwIDs", "Ctlr paths not found for some of the initiator ports"));
}

}  // namespace
}  // namespace masktest
