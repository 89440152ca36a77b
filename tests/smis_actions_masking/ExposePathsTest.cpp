// Exposing volumes to a host: argument forms, the view used, the parameters sent, the mapping left
// on the array, refusals, and the vendor branches (LSI-family trimming, ETERNUS further calls,
// IBM SVC Force).
#include "ActionTestSupport.h"

#include <cctype>

namespace actiontest {
namespace {

// Runs the path-mapping operations of the action object against a simulated array and checks three
// things after a call: the value returned, the parameters the provider received and the mappings
// left in the repository. A test first starts a fixture, because the system name, volumes, ports
// and views it uses are filled in there. It may then inject an answer or an error that stands in
// for the provider's method, and it clears the record just before the call, so that request counts
// and trace lines belong to that call. Injected answers stay in force until they are cleared or
// used up, so steps within one test depend on their order.
const char* const kTag = "SMIS::ExposePaths";
// A port that none of the fixture's hosts has. View discovery finds nothing for it, so the call
// has to carry the port itself and leave ProtocolControllers null.
const char* const kNewPort = "20000000C9ABCDEF";

class ExposePathsTest : public ActionTest {};

// What each argument form sends and leaves mapped on the E-Series array.
TEST_F(ExposePathsTest, ArgumentFormsOnEseries) {
    // Has to run before the table is built, since the cases copy sys, ports and the view names out
    // of the fixture.
    StartEseries();
    const std::string v1 = vols[1], v2 = vols[2];
    struct Case {
        const char* what;
        Args args;
        // A refusal reads differently depending on the view: access 23 gives the provider's 5 when
        // a view was sent, but 4098 when none was.
        int result;
        // Parameters of the one call: LUNames, InitiatorPortIDs, TargetPortIDs, DeviceNumbers,
        // DeviceAccesses, ProtocolControllers; empty when nothing is sent.
        std::vector<std::string> sent;
        // Entries have the form DeviceID#LUN. The single entry "new" is a marker, not a mapping:
        // it stands for a view the array creates during the call, whose name the table cannot
        // know.
        Ids v1Mappings;  // after the call
    };
    // Without a LUN number the array picks one: view1 already holds vols[0] at 0, so v1 lands on 1
    // there, while in view2 it gets 0. The size mismatches at the end also return 5, the same
    // number as a provider refusal; only their empty sent list shows that the action itself
    // stopped them. With "NOVIEW" the ports are sent instead, and the array still ends up using
    // view1.
    const std::vector<Case> cases = {
        {"host view found by port", {sys, v1, ports[0]}, 0,
         {"[" + v1 + "]", "null", "null", "null", "null", "[" + view1 + "]"}, {view1 + "#1"}},
        {"iSCSI port of host 2, read-only", {sys, v1, ports[3], "null", "3"}, 0,
         {"[" + v1 + "]", "null", "null", "null", "[3]", "[" + view2 + "]"}, {view2 + "#0"}},
        {"LUN numbers and accesses", {sys, v1 + "," + v2, ports[0], "5,6", "2,2"}, 0,
         {"[" + v1 + "," + v2 + "]", "null", "null", "[5,6]", "[2,2]", "[" + view1 + "]"}, {view1 + "#5"}},
        {"target ports are sent with the view", {sys, v1, ports[0], "null", "null", "TP1,TP2"}, 0,
         {"[" + v1 + "]", "null", "[TP1,TP2]", "null", "null", "[" + view1 + "]"}, {view1 + "#1"}},
        {"unknown port: a new view from the port", {sys, v1, kNewPort}, 0,
         {"[" + v1 + "]", std::string("[") + kNewPort + "]", "null", "null", "null", "null"}, {"new"}},
        {"refusal without a view is 4098", {sys, v1, kNewPort, "null", "23"}, 4098,
         {"[" + v1 + "]", std::string("[") + kNewPort + "]", "null", "null", "[23]", "null"}, {}},
        {"refusal with a view is the provider's value", {sys, v1, ports[0], "null", "23"}, 5,
         {"[" + v1 + "]", "null", "null", "null", "[23]", "[" + view1 + "]"}, {}},
        {"no ports: no view, refusal is 4098", {sys, v1, "null"}, 4098,
         {"[" + v1 + "]", "null", "null", "null", "null", "null"}, {}},
        {"volume names null: empty LUNames", {sys, "null", ports[0]}, 5,
         {"[]", "null", "null", "null", "null", "[" + view1 + "]"}, {}},
        {"views named by DeviceID: no discovery", {sys, v1, ports[0], "null", "null", "null", view2}, 0,
         {"[" + v1 + "]", "null", "null", "null", "null", "[" + view2 + "]"}, {view2 + "#0"}},
        {"a view name that matches nothing is dropped", {sys, v1, ports[0], "null", "null", "null", "NOVIEW"}, 0,
         {"[" + v1 + "]", "[" + ports[0] + "]", "null", "null", "null", "null"}, {view1 + "#1"}},
        {"NULL in capitals is a value", {sys, v1, ports[0], "NULL"}, 5,
         {"[" + v1 + "]", "null", "null", "[NULL]", "null", "[" + view1 + "]"}, {}},
        {"two volumes, one access", {sys, v1 + "," + v2, ports[0], "null", "2"}, 5, {}, {}},
        {"two volumes, one LUN number", {sys, v1 + "," + v2, ports[0], "7"}, 5, {}, {}},
        {"null volumes with an access", {sys, "null", ports[0], "null", "2"}, 5, {}, {}},
        {"unknown system", {"NOSUCHSYSTEM", v1, ports[0]}, 650015, {}, {}},
    };
    // Same order as the sent list of a case, because the two vectors are compared as a whole.
    const char* names[] = {"LUNames", "InitiatorPortIDs", "TargetPortIDs", "DeviceNumbers", "DeviceAccesses",
                           "ProtocolControllers"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case needs an unmapped v1 and a view1 that holds only LUN 0. Without the reload,
        // the mapping made by the first case would shift the LUN numbers of the later ones. The
        // ids taken from the first load are used on, so a reload has to produce the same ids.
        sim->loadFixture([this](kxsim::Repository& r) {
            kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
            kxsim::masking::installMaskingMethods(r);
        });
        ClearRecord();
        // The table entry is const; the action gets a copy of its own.
        Args args = c.args;
        EXPECT_EQ(c.result, action.ExposePaths(conn, args));
        auto calls = Calls("ExposePaths");
        // Exactly one call is expected for a case that sends something. An empty list means that
        // the action gave up before reaching the method.
        ASSERT_EQ(c.sent.empty() ? 0u : 1u, calls.size());
        if (!calls.empty()) {
            std::vector<std::string> sent;
            for (const char* n : names) sent.push_back(Sent(calls[0], n));
            EXPECT_EQ(c.sent, sent);
            EXPECT_EQ("absent", Sent(calls[0], "Force"));
            // All six parameters are sent even when they have no value: an unused one goes out as
            // a typed null, which Sent() reports as "null" and not as "absent". Force is not among
            // them on this array.
            EXPECT_EQ(6u, calls[0].params.size());
            for (const auto& p : calls[0].params) EXPECT_FALSE(p.type.empty()) << p.name;  // every one typed
        }
        Ids after = MappingsOf(v1);
        // For a view made during the call only the number of mappings is fixed, and that the
        // mapping is not one of the two host views at LUN 0.
        if (c.v1Mappings == Ids{"new"}) {
            ASSERT_EQ(1u, after.size());
            EXPECT_NE(view1 + "#0", after[0]);
            EXPECT_NE(view2 + "#0", after[0]);
        } else {
            EXPECT_EQ(c.v1Mappings, after);
        }
        EXPECT_EQ(Ids{view1 + "#0"}, MappingsOf(vols[0]));  // the fixture's mapping is never touched
    }
}

TEST_F(ExposePathsTest, TracesOfAMappingThroughAView) {
    StartEseries();
    // Two volumes need two LUN numbers and two accesses, otherwise the size check ends the
    // operation before the later lines are traced. The target port list has no such tie to the
    // volume count.
    Args args = {sys, vols[1] + "," + vols[2], ports[0], "3,4", "2,3", "TP1"};
    ClearRecord();
    EXPECT_EQ(0, action.ExposePaths(conn, args));
    const std::vector<std::string> expected = {
        "ExposePaths: ViewController List size [1]",
        "ExposePaths: SystemName = " + sys,
        "HBA ports: " + ports[0] + " ",
        "LUNs: " + vols[1] + " " + vols[2] + " ",
        "DevNums: 3 4 ",
        "Device Access: 2 3 ",
        "Target Ports: ",
        "Target Ports: TP1 ",
        " Clearing initiator port list as requirement by ExposePaths",
        "ExposePaths: RetVal = 0 (0x0),  OutParams size = 1",
    };
    auto lines = Lines(kTag);
    // Matches the expected lines as a subsequence: the index moves on only when the next expected
    // line turns up, so other lines may stand in between. If "DevNums: 3 4 " were missing, the
    // index would stop at 4 of 10 and the failure message would name that line.
    size_t at = 0;
    for (const auto& l : lines)
        if (at < expected.size() && l == expected[at]) ++at;
    EXPECT_EQ(expected.size(), at) << "missing or out of order: " << (at < expected.size() ? expected[at] : "");
    EXPECT_FALSE(HasLineStarting(kTag, "No views found"));
    EXPECT_FALSE(HasLineStarting(kTag, "ExposePaths: Method failed"));
}

TEST_F(ExposePathsTest, UsageAndMismatchTracesSendNothing) {
    StartEseries();
    ClearRecord();
    // Three arguments are the minimum. With two, the usage text is the whole trace, and not even
    // the system is looked up.
    Args two = {sys, vols[1]};
    EXPECT_EQ(650009, action.ExposePaths(conn, two));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((std::vector<std::string>{
                  "ExposePaths: lunmap: Insufficient params specified, need:",
                  "\tSystemName LunNameList InitiatorPortList [DevNumList DevAccList TargetPortList ViewCtlrList]",
                  "\t\tDeviceAccess: 2 = rw, 3 = ro, 4 = none", "\t\t\tLists are comma-delimited"}),
              Lines(kTag));
    EXPECT_TRUE(sim->requests().empty());

    // Two LUN numbers fit the two volumes, so only the single access can cause the refusal. The
    // next call turns this round: two LUN numbers for one volume and no accesses.
    Args mismatch = {sys, vols[1] + "," + vols[2], ports[0], "1,2", "2"};
    EXPECT_EQ(5, action.ExposePaths(conn, mismatch));
    EXPECT_TRUE(HasLine(kTag, "DeviceAccess array size mismatch with Volume: 1 not == 2"));
    Args devNums = {sys, vols[1], ports[0], "1,2"};
    EXPECT_EQ(5, action.ExposePaths(conn, devNums));
    EXPECT_TRUE(HasLine(kTag, "DevNum array size mismatch with Volume: 2 not == 1"));
    EXPECT_TRUE(Calls("ExposePaths").empty());
    // The record has not been cleared since the start, so this covers all the calls above: the
    // sizes are checked before the controller service is looked up.
    EXPECT_EQ(0u, RequestsAbout("EnumerateInstanceNames", "ControllerConfigurationService"));
}

// 4096 is answered unchanged, with or without a view (never turned into 4098); a provider error or a
// missing service is answered by the frame.
TEST_F(ExposePathsTest, JobsErrorsAndMissingService) {
    StartEseries();
    // With the default arguments the answer is not used up by the first call, so it serves both
    // the call with a view and the one without.
    Answer("ExposePaths", 4096);
    Args withView = {sys, vols[1], ports[0]};
    Args noView = {sys, vols[1], kNewPort};
    ClearRecord();
    EXPECT_EQ(4096, action.ExposePaths(conn, withView));
    EXPECT_TRUE(HasLine(kTag, "ExposePaths: Method failed, retVal = 4096 (0x1000)"));
    EXPECT_EQ(4096, action.ExposePaths(conn, noView));
    EXPECT_EQ(0u, RequestsAbout("GetInstance", "Job"));  // no job watched

    // The standing 4096 answer has to go first, or it would compete with the error injected next
    // for the same method.
    sim->clearFaults();
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "ExposePaths";
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.description = "array busy";
    sim->inject(f);
    ClearRecord();
    // An error raised by the provider comes back as 1, with its code and description only in the
    // trace.
    EXPECT_EQ(1, action.ExposePaths(conn, withView));
    EXPECT_TRUE(HasLineStarting(kTag, "ExposePaths SmisMasking.cpp: "));
    // Searches inside the lines because the text between the source name and the message is not
    // fixed by the test.
    bool found = false;
    for (const auto& l : Lines(kTag))
        found = found || l.find(": Caught CIMException: CIM_ERR_FAILED: array busy") != std::string::npos;
    EXPECT_TRUE(found);

    // The injected error is left in place. It cannot show here, since the failed service lookup
    // ends the operation with 650015 before the method is called.
    RemoveService("CIM_ControllerConfigurationService");
    ClearRecord();
    EXPECT_EQ(650015, action.ExposePaths(conn, withView));
    EXPECT_TRUE(Calls("ExposePaths").empty());
}

// A lost answer (the connection closed or reset in the middle of it) is passed on after its trace:
// the provider may have mapped the volume, so it is never answered as a plain failure.
TEST_F(ExposePathsTest, LostAnswerIsPassedOn) {
    for (auto kind : {kxsim::FaultKind::CloseMidResponse, kxsim::FaultKind::ResetMidResponse}) {
        SCOPED_TRACE(kxsim::faultKindName(kind));
        // On the first pass no simulator exists yet. On the second, the connection still belongs
        // to the previous one and is closed before StartEseries sets up another.
        if (sim) conn.DisconnectCimom();
        StartEseries();
        kxsim::Fault f;
        f.kind = kind;
        f.operation = "ExposePaths";
        sim->inject(f);
        Args args = {sys, vols[1], ports[0]};
        ClearRecord();
        // Stays false both when the call returns normally and when it throws something that is not
        // a lost answer, so either outcome fails the test.
        bool lost = false;
        try {
            action.ExposePaths(conn, args);
        } catch (const Pegasus::Exception& e) {
            lost = KxIsLostAnswer(e);
        }
        EXPECT_TRUE(lost);
        bool traced = false;
        for (const auto& l : Lines(kTag)) traced = traced || l.find(": Caught Exception: ") != std::string::npos;
        EXPECT_TRUE(traced);
        // One call only: the request must not be repeated, because the first one may already have
        // taken effect.
        EXPECT_EQ(1u, Calls("ExposePaths").size());
    }
}

// LSI family: a host reached by two ports gives the view twice; one call names it once, without
// the ports.
TEST_F(ExposePathsTest, LsiFamilyTrimsToTheFirstView) {
    namespace lsi = kxsim::masking::lsi;
    StartWithServices([](kxsim::Repository& r) { kxsim::masking::loadLsiMaskingFixture(r); }, lsi::kNameSpace,
                      "NETAPP_StorageSystem", "NETAPP");
    // Both ports belong to the host behind kViewA, so discovery returns that view twice, and the
    // list of 2 is cut to 1 before the call.
    Args args = {lsi::kSystemA, lsi::kVolNone, std::string(lsi::kPortA1) + "," + lsi::kPortA2};
    ClearRecord();
    EXPECT_EQ(0, action.ExposePaths(conn, args));
    EXPECT_TRUE(HasLine(kTag, "Trimming controller list size [2] to [1]"));
    auto calls = Calls("ExposePaths");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::string("[") + lsi::kViewA + "]", Sent(calls[0], "ProtocolControllers"));
    EXPECT_EQ("null", Sent(calls[0], "InitiatorPortIDs"));
    EXPECT_EQ(Ids{std::string(lsi::kViewA) + "#0"}, MappingsOf(lsi::kVolNone, lsi::kNameSpace));

    // A host in a cluster host group: its own view, never the group's.
    Args clustered = {lsi::kSystemA, lsi::kVolNone, lsi::kPortB};
    // Takes back the mapping made by the first call, so that the volume is free again for the next
    // host. The mapping is recognised by the volume id inside the text of its Dependent reference.
    // The loop ends at the first hit, as a single mapping was expected above.
    sim->withRepository([](kxsim::Repository& r) {
        for (const auto* m : r.instancesOf(lsi::kNameSpace, "CIM_ProtocolControllerForUnit")) {
            std::string dep = m->getProperty(m->findProperty("Dependent")).getValue().toString().str();
            if (dep.find(lsi::kVolNone) != std::string::npos) {
                r.remove(lsi::kNameSpace, m->getPath());
                break;
            }
        }
    });
    ClearRecord();
    EXPECT_EQ(0, action.ExposePaths(conn, clustered));
    calls = Calls("ExposePaths");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::string("[") + lsi::kViewB + "]", Sent(calls[0], "ProtocolControllers"));

    // A port of another array's host reaches no view of this one: the call names the port.
    Args otherArray = {lsi::kSystemA, lsi::kVolNone, lsi::kPortOnlyB};
    ClearRecord();
    // The result is left unchecked; this step is about the parameters, with the port taking the
    // place of the missing view.
    action.ExposePaths(conn, otherArray);
    calls = Calls("ExposePaths");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("null", Sent(calls[0], "ProtocolControllers"));
    EXPECT_EQ(std::string("[") + lsi::kPortOnlyB + "]", Sent(calls[0], "InitiatorPortIDs"));
}

// A storage system known only by a configured OEM class prefix carries no vendor marker: no view
// discovery, the call names the ports, and a refusal is 4098.
TEST_F(ExposePathsTest, OemPrefixedSystemGetsNoDiscovery) {
    namespace lsi = kxsim::masking::lsi;
    StartWithServices([](kxsim::Repository& r) { kxsim::masking::loadLsiMaskingFixture(r, "ACME"); },
                      lsi::kNameSpace, "ACME_StorageSystem", "ACME");
    // The prefix is what makes the action recognise ACME_StorageSystem, so it has to be set before
    // the first call.
    log.setConfig("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX", "ACME");
    Args args = {lsi::kSystemA, lsi::kVolNone, lsi::kPortA1};
    ClearRecord();
    EXPECT_EQ(0, action.ExposePaths(conn, args));
    auto calls = Calls("ExposePaths");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("null", Sent(calls[0], "ProtocolControllers"));
    EXPECT_EQ(std::string("[") + lsi::kPortA1 + "]", Sent(calls[0], "InitiatorPortIDs"));
    EXPECT_TRUE(HasLine(kTag, "ExposePaths: ViewController List size [0]"));
    // Hardware ids would be read when looking for the host's view; no such request shows that
    // discovery was skipped, not that it ran and found nothing.
    EXPECT_EQ(0u, RequestsAbout("EnumerateInstances", "StorageHardwareID"));
    // The array itself put the volume into the host's view.
    EXPECT_EQ(Ids{std::string(lsi::kViewA) + "#0"}, MappingsOf(lsi::kVolNone, lsi::kNameSpace));

    // The provider answers 4, and since no view was sent the caller gets 4098. The "Method failed"
    // line is not written in this case.
    Answer("ExposePaths", 4);
    Args again = {lsi::kSystemA, lsi::kVolB, lsi::kPortA1};
    ClearRecord();
    EXPECT_EQ(4098, action.ExposePaths(conn, again));
    EXPECT_FALSE(HasLineStarting(kTag, "ExposePaths: Method failed"));
}

// The operations agree with each other and with the array: map, check from both hosts, hide from
// the wrong host (refused, nothing sent), hide from the right one, check again.
TEST_F(ExposePathsTest, MapCheckHideRoundTrip) {
    StartEseries();
    const std::string v = vols[5];
    const std::string host1 = ports[0] + "," + ports[1];
    const std::string host2 = ports[2] + "," + ports[3];
    // Tells the states of the volume apart: 0 when it is mapped to a host with one of the ports,
    // 650006 when it is mapped but not to these ports, and 650007 when it has no mapping. Passing
    // "null" for the ports asks about a mapping to any host.
    auto check = [&](const std::string& hostPorts) {
        Args a = {sys, v, hostPorts};
        return action.IsLunMapped(conn, a);
    };
    EXPECT_EQ(650007, check(host1));
    Args map = {sys, v, host1, "null", "2"};
    EXPECT_EQ(0, action.ExposePaths(conn, map));
    EXPECT_EQ(0, check(host1));
    EXPECT_EQ(0, check(ports[1]));
    EXPECT_EQ(650006, check(host2));
    EXPECT_EQ(0, check("null"));

    ClearRecord();
    // The volume is mapped, but not for these ports. The check above calls that 650006, whereas
    // hiding answers 650007 and leaves the mapping of host 1 alone.
    Args wrongHost = {sys, v, host2, "null", "null", VolumePathText(v)};
    EXPECT_EQ(650007, action.HidePaths(conn, wrongHost));
    EXPECT_TRUE(Calls("HidePaths").empty());
    EXPECT_EQ(0, check(host1));

    Args rightHost = {sys, v, host1, "null", "null", VolumePathText(v)};
    EXPECT_EQ(0, action.HidePaths(conn, rightHost));
    EXPECT_EQ(650007, check(host1));
    EXPECT_EQ(650007, check("null"));
    EXPECT_EQ(Ids{view1 + "#0"}, MappingsOf(vols[0]));
}

// ETERNUS: one call per view found; the further calls carry neither target ports nor LUN numbers
// and do not change the result.
TEST_F(ExposePathsTest, EternusFurtherCalls) {
    namespace et = kxsim::masking::eternus;
    StartWithServices([](kxsim::Repository& r) { kxsim::masking::loadEternusMaskingFixture(r); }, et::kNameSpace,
                      "FUJITSU_StorageComputerSystem", "FUJITSU");
    // The two answers split the calls by number: calls 1 and 2 return 0, call 3 returns 4. As the
    // method itself does not run, only the parameters can be examined, not the mappings.
    Answer("ExposePaths", 0, 1, 2);
    Answer("ExposePaths", 4, 3, 1);  // the third call fails
    Args args = {et::kSystem, et::kVolNone, std::string(et::kPort1) + "," + et::kPort2, "7", "2", "TP1"};
    ClearRecord();
    EXPECT_EQ(0, action.ExposePaths(conn, args));
    auto calls = Calls("ExposePaths");
    ASSERT_EQ(3u, calls.size());
    EXPECT_TRUE(HasLine(kTag, "ExposePaths: Making additional mapping for [2] target ports"));
    // Two ports give two views. The first call uses kView1, then one further call is made for each
    // view in the list, kView1 again included, which makes three.
    const std::vector<std::string> views = {std::string("[") + et::kView1 + "]", std::string("[") + et::kView1 + "]",
                                            std::string("[") + et::kView2 + "]"};
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(views[i], Sent(calls[i], "ProtocolControllers"));
        EXPECT_EQ("null", Sent(calls[i], "InitiatorPortIDs"));
        EXPECT_EQ("null", Sent(calls[i], "TargetPortIDs"));
        // LUN number 7 and target port TP1 were given, yet they are expected as null in the first
        // call too. The access and the volume go out every time.
        EXPECT_EQ("null", Sent(calls[i], "DeviceNumbers"));
        EXPECT_EQ("[2]", Sent(calls[i], "DeviceAccesses"));
        EXPECT_EQ(std::string("[") + et::kVolNone + "]", Sent(calls[i], "LUNames"));
    }

    // A first call that fails makes no further call.
    sim->clearFaults();
    // A view was found, so the refusal comes back as the provider's own 4 and is not turned into
    // 4098.
    Answer("ExposePaths", 4);
    ClearRecord();
    EXPECT_EQ(4, action.ExposePaths(conn, args));
    EXPECT_EQ(1u, Calls("ExposePaths").size());
}

// IBM SVC: "Force" from IBMSVC_DISABLE_FORCE_MAP, before "ProtocolControllers"; a refusal is
// reported to the host.
TEST_F(ExposePathsTest, IbmSvcForceAndErrorReport) {
    namespace svc = kxsim::masking::svc;
    StartWithServices([](kxsim::Repository& r) { kxsim::masking::loadSvcMaskingFixture(r); }, svc::kNameSpace,
                      "IBMTSSVC_Cluster", "IBMTSSVC");
    Answer("ExposePaths", 0);
    struct Case {
        const char* value;  // nullptr: no key
        const char* force;
    } cases[] = {{nullptr, "TRUE"}, {"0", "TRUE"}, {"-1", "TRUE"}, {"1", "FALSE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        // Created anew in each pass, so that a value set for one case does not carry over into the
        // next. Of the values tried, only "1" turns Force off; "-1" counts like "0".
        kxtest::ScopedRegistry reg;
        if (c.value) reg.set("Vellomarch", "IBMSVC_DISABLE_FORCE_MAP", c.value);
        Args args = {svc::kSystem, svc::kVolNone, svc::kWwn1a};
        ClearRecord();
        EXPECT_EQ(0, action.ExposePaths(conn, args));
        auto calls = Calls("ExposePaths");
        ASSERT_EQ(1u, calls.size());
        // Stops the test here if the count differs, because the positions 5 and 6 are read
        // directly below.
        ASSERT_EQ(7u, calls[0].params.size());
        EXPECT_EQ("Force", calls[0].params[5].name);
        EXPECT_EQ("boolean", calls[0].params[5].type);
        std::string force = calls[0].params[5].text;
        // The letter case of the boolean's text does not matter to the test. The cast to unsigned
        // char is required because toupper is undefined for negative values.
        for (char& ch : force) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(c.force, force);
        EXPECT_EQ("ProtocolControllers", calls[0].params[6].name);
        EXPECT_EQ(std::string("[") + svc::kView1 + "]", Sent(calls[0], "ProtocolControllers"));
    }
    sim->clearFaults();
    Answer("ExposePaths", 4);
    Args args = {svc::kSystem, svc::kVolNone, svc::kWwn1a};
    ClearRecord();
    EXPECT_EQ(4, action.ExposePaths(conn, args));
    EXPECT_TRUE(HasLine(kTag, "Error: Error code not found!"));
    // back() on an empty list is undefined, so this has to end the test instead of merely
    // recording a failure.
    ASSERT_FALSE(log.errors().empty());
    EXPECT_EQ(4, log.errors().back().number);
}

}  // namespace
}  // namespace actiontest
