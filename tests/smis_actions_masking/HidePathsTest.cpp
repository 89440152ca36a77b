// Hiding volumes: the view found for the host (never another host's), the parameters sent, the
// mapping removed from the array, the fault-retry sequence, refusals and the vendor branches.
#include "ActionTestSupport.h"

#include <cctype>

namespace actiontest {
namespace {

// Tag by which HasLine, Lines and HasLineStarting pick this call's trace lines out of the log.
const char* const kTag = "SMIS::HidePaths";

class HidePathsTest : public ActionTest {};

TEST_F(HidePathsTest, ArgumentFormsOnEseries) {
    StartEseries();
    // Row data below assumes this one mapping; vols[1], used in other rows, has none.
    const std::string v0 = vols[0];  // mapped to host 1 as LUN 0
    struct Case {
        const char* what;
        Args args;
        // 650007 and 650015 are decided before any call goes out, so their rows have an empty sent
        // list. The 4 comes from the array itself: that row does send the call.
        int result;
        // LUNames, InitiatorPortIDs, TargetPortIDs, ProtocolControllers of the one call; empty: none sent.
        std::vector<std::string> sent;
        // Says whether v0 has lost its mapping afterwards, even when the row names another volume.
        // If false, the mapping view1 + "#0" (the view, then the LUN) must still be there.
        bool unmapped;
        const char* discoveryLine;  // nullptr: no discovery
    };
    // The rows keep c_str() pointers into these two strings, so both must outlive cases and stay
    // unchanged.
    const std::string pathLine = "Controller paths processing with volume path list";
    const std::string nameLine = "Controller paths processing with volume name list";
    // Arguments go by position: system, volume names, initiator ports, target ports, view list,
    // volume paths. Trailing ones may be left out, and the text "null" means none given. The text
    // of a view list is not passed on: with "anything" the call carries the initiator ports and a
    // null ProtocolControllers.
    const std::vector<Case> cases = {
        {"the unmap caller's form", {sys, v0, ports[0], "null", "null", VolumePathText(v0)}, 0,
         {"[" + v0 + "]", "null", "null", "[" + view1 + "]"}, true, pathLine.c_str()},
        {"path null: asked with the UUID", {sys, v0, ports[1], "null", "null", "null"}, 0,
         {"[" + v0 + "]", "null", "null", "[" + view1 + "]"}, true, nameLine.c_str()},
        {"no initiators: the views of the volume", {sys, v0}, 0,
         {"[" + v0 + "]", "null", "null", "[" + view1 + "]"}, true, nameLine.c_str()},
        {"another host's ports: not mapped to it", {sys, v0, ports[2], "null", "null", VolumePathText(v0)}, 650007,
         {}, false, pathLine.c_str()},
        {"a volume mapped nowhere", {sys, vols[1], ports[0]}, 650007, {}, false, nameLine.c_str()},
        // Several names give the discovery no volume: no view, nothing sent, the mapping kept.
        {"several names", {sys, v0 + "," + vols[1], ports[0]}, 650007, {}, false, nameLine.c_str()},
        {"several names, one of them mapped to no host", {sys, v0 + "," + vols[1]}, 650007, {}, false,
         nameLine.c_str()},
        {"several names and a path", {sys, v0 + "," + vols[1], ports[0], "null", "null", VolumePathText(v0)},
         650007, {}, false, nameLine.c_str()},
        {"target ports are sent with the view", {sys, v0, ports[0], "TP1,TP2"}, 0,
         {"[" + v0 + "]", "null", "[TP1,TP2]", "[" + view1 + "]"}, true, nameLine.c_str()},
        {"a view list: no discovery, the ports sent", {sys, v0, ports[0], "TP1", "anything"}, 0,
         {"[" + v0 + "]", "[" + ports[0] + "]", "[TP1]", "null"}, true, nullptr},
        {"a view list with another host's port", {sys, v0, ports[2], "null", "anything"}, 4,
         {"[" + v0 + "]", "[" + ports[2] + "]", "null", "null"}, false, nullptr},
        {"unknown system", {"NOSUCHSYSTEM", v0, ports[0]}, 650015, {}, false, nullptr},
    };
    // Must keep the order of the sent lists in the rows, because the two are compared as whole
    // vectors.
    const char* names[] = {"LUNames", "InitiatorPortIDs", "TargetPortIDs", "ProtocolControllers"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A successful hide removes the mapping, so the array is reloaded for each row. Otherwise
        // the second row would already find v0 unmapped and answer 650007.
        sim->loadFixture([this](kxsim::Repository& r) {
            kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
            kxsim::masking::installMaskingMethods(r);
        });
        // Cleared after the reload, so the counts and trace checks below cover this row's call
        // alone.
        ClearRecord();
        Args args = c.args;
        EXPECT_EQ(c.result, action.HidePaths(conn, args));
        auto calls = Calls("HidePaths");
        // An empty sent list stands for no call at all. A mismatch ends the whole test, not just
        // this row.
        ASSERT_EQ(c.sent.empty() ? 0u : 1u, calls.size());
        if (!calls.empty()) {
            std::vector<std::string> sent;
            for (const char* n : names) sent.push_back(Sent(calls[0], n));
            EXPECT_EQ(c.sent, sent);
            EXPECT_EQ(4u, calls[0].params.size());  // no "Force" on this provider
        }
        EXPECT_EQ(c.unmapped ? Ids{} : Ids{view1 + "#0"}, MappingsOf(v0));
        if (c.discoveryLine) {
            EXPECT_TRUE(HasLine(kTag, c.discoveryLine));
        }
        // With no view to hide there is nothing to invoke, so the service that would take the call
        // is not even looked up.
        if (c.result == 650007) {
            EXPECT_TRUE(HasLine(kTag, "Can not unmap the volume, not mapped to the host"));
            EXPECT_EQ(0u, RequestsAbout("EnumerateInstanceNames", "ControllerConfigurationService"));
        }
    }
}

// Fault-retry mode: the throw-away call unmaps, the real call finds no view (650007, nothing sent).
TEST_F(HidePathsTest, SecondIdenticalCallFindsNoView) {
    StartEseries();
    Args args = {sys, vols[0], ports[0], "null", "null", VolumePathText(vols[0])};
    // Two equal sets of arguments, so the second call gets the same input whatever the first does
    // with its own.
    Args copy = args;
    ClearRecord();
    EXPECT_EQ(0, action.HidePaths(conn, copy));
    EXPECT_EQ(650007, action.HidePaths(conn, args));
    // One request for two calls: the first sent it, the second stopped after the discovery.
    EXPECT_EQ(1u, Calls("HidePaths").size());
    EXPECT_TRUE(MappingsOf(vols[0]).empty());
}

TEST_F(HidePathsTest, TracesUsageAndRefusals) {
    StartEseries();
    // One argument short: system and volume names are required, while the lists in brackets in the
    // usage text are optional.
    Args one = {sys};
    ClearRecord();
    EXPECT_EQ(650009, action.HidePaths(conn, one));
    EXPECT_EQ((std::vector<std::string>{"HidePaths : unmaplun: insufficient args specified, need:",
                                        "\tSystemName VolNameList [InitiatorPortList TargetPortList ViewCtlrList]",
                                        "\t\tLists are comma-delimited"}),
              Lines(kTag));
    // The argument count is checked before anything is asked of the array.
    EXPECT_TRUE(sim->requests().empty());

    // "null" in the view list position still lets the discovery run, here with the volume path
    // from the last position.
    Args args = {sys, vols[0], ports[0] + "," + ports[1], "TP1", "null", VolumePathText(vols[0])};
    ClearRecord();
    EXPECT_EQ(0, action.HidePaths(conn, args));
    const std::vector<std::string> expected = {
        "HidePaths: SystemName = " + sys,
        "Volumes: size [1] " + vols[0] + " ",
        "HBA ports(2): " + ports[0] + " " + ports[1] + " ",
        "Target Ports: TP1 ",
        "Volume paths: size [1] " + VolumePathText(vols[0]) + " ",
        "Controller paths processing with volume path list",
        // Both ports reach the view: the first port that reaches it answers for them.
        "HidePaths : viewCtlrList size [1]",
        "HidePaths : RetVal = 0 (0x0),  OutParams size = 0",
    };
    auto lines = Lines(kTag);
    size_t at = 0;
    // Matches a subsequence: at advances when the next expected line turns up, so other lines may
    // stand in between. A missing or misplaced line leaves at below 8, and the message then names
    // the first line not matched.
    for (const auto& l : lines)
        if (at < expected.size() && l == expected[at]) ++at;
    EXPECT_EQ(expected.size(), at) << "missing or out of order: " << (at < expected.size() ? expected[at] : "");
    // Checked apart because just its start and the view in it are fixed. The 21 characters
    // compared include the space after "viewCtlr", which keeps the "viewCtlrList size" line from
    // matching.
    bool viewLine = false;
    for (const auto& l : Lines(kTag))
        viewLine = viewLine || (l.compare(0, 21, "HidePaths : viewCtlr ") == 0 && l.find(view1) != std::string::npos);
    EXPECT_TRUE(viewLine);

    // Refusals are answered unchanged; 4096 is not followed.
    for (Pegasus::Uint32 value : {4u, 4096u}) {
        SCOPED_TRACE(value);
        // The successful call above removed the mapping. Without a reload the discovery would end
        // in 650007 and the planned answer would not be reached.
        sim->loadFixture([this](kxsim::Repository& r) {
            kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
            kxsim::masking::installMaskingMethods(r);
        });
        sim->clearFaults();
        Answer("HidePaths", value);
        Args again = args;
        ClearRecord();
        EXPECT_EQ(static_cast<int>(value), action.HidePaths(conn, again));
        EXPECT_TRUE(HasLine(kTag, "HidePaths : Failed..."));
        // No job is read for 4096, so the value comes back as the result without any waiting.
        EXPECT_EQ(0u, RequestsAbout("GetInstance", "Job"));
        // A refusal leaves no error entry on this array, unlike IBM SVC, where a 4 adds one.
        EXPECT_TRUE(log.errors().empty());
    }

    sim->clearFaults();
    // This time the call fails with a CIM error instead of a return value. HidePaths catches it
    // and answers 1.
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "HidePaths";
    f.description = "controller offline";
    sim->inject(f);
    // No reload is needed here: the refused call before it left the mapping in place, so the view
    // is found and the call reaches the fault.
    Args again = args;
    ClearRecord();
    EXPECT_EQ(1, action.HidePaths(conn, again));
    // The first 28 characters and the message text are compared; whatever stands between them is
    // left open.
    bool found = false;
    for (const auto& l : Lines(kTag))
        found = found || (l.compare(0, 28, "HidePaths: SmisMasking.cpp: ") == 0 &&
                          l.find(": Caught CIMException: CIM_ERR_FAILED: controller offline") != std::string::npos);
    EXPECT_TRUE(found);
}

// ETERNUS: one call per view, target ports and initiators null; the last failing further call wins.
TEST_F(HidePathsTest, EternusFurtherCalls) {
    namespace et = kxsim::masking::eternus;
    StartWithServices([](kxsim::Repository& r) { kxsim::masking::loadEternusMaskingFixture(r); }, et::kNameSpace,
                      "FUJITSU_StorageComputerSystem", "FUJITSU");
    // kPort1 reaches kView1 through two privileges in this fixture, so the same view is hidden
    // twice and a full run makes two calls.
    Args args = {et::kSystem, et::kVol1, et::kPort1, "TP1"};
    struct Case {
        std::vector<Pegasus::Uint32> answers;
        int result;
        // A refused first call ends the work: {4, 0} gives 4 after one call and the 0 goes unused.
        // With {0, 4} the further call is made and its 4 becomes the result.
        size_t calls;
    } cases[] = {{{0, 0}, 0, 2}, {{0, 4}, 4, 2}, {{4, 0}, 4, 1}};
    for (const Case& c : cases) {
        sim->clearFaults();
        // Calls are numbered from 1, hence i + 1; the final 1 lets each value answer a single
        // call.
        for (size_t i = 0; i < c.answers.size(); ++i) Answer("HidePaths", c.answers[i], unsigned(i + 1), 1);
        Args a = args;
        ClearRecord();
        EXPECT_EQ(c.result, action.HidePaths(conn, a));
        auto calls = Calls("HidePaths");
        ASSERT_EQ(c.calls, calls.size());
        for (const auto& call : calls) {
            EXPECT_EQ(std::string("[") + et::kView1 + "]", Sent(call, "ProtocolControllers"));
            EXPECT_EQ("null", Sent(call, "InitiatorPortIDs"));
            EXPECT_EQ("null", Sent(call, "TargetPortIDs"));
        }
        // The number counts the views after the first, not the target ports passed: two views give
        // [1], and three give [2] in the next test, with TP1 alone in both. A refused first call
        // leaves the line out.
        EXPECT_EQ(c.calls > 1, HasLine(kTag, "HidePaths: Making additional unmapping for [1] target ports"));
    }
}

// ETERNUS with three views: a refused further call is not undone by a later one that succeeds.
TEST_F(HidePathsTest, EternusRefusalAmongFurtherCallsStays) {
    namespace et = kxsim::masking::eternus;
    StartWithServices(
        [](kxsim::Repository& r) {
            kxsim::masking::loadEternusMaskingFixture(r);
            // A third privilege of kPort1: the port reaches its view three times.
            CIMObjectPath hw, view;
            // Finds the two existing ends to be joined: the hardware id of kPort1 here, then the
            // controller of kView1.
            for (const auto* i : r.instancesOf(et::kNameSpace, "FUJITSU_StorageHardwareID"))
                if (i->getProperty(i->findProperty("StorageID")).getValue().toString().str() == et::kPort1)
                    hw = i->getPath();
            for (const auto* i : r.instancesOf(et::kNameSpace, "FUJITSU_AffinityGroupController"))
                if (i->getProperty(i->findProperty("DeviceID")).getValue().toString().str() == et::kView1)
                    view = i->getPath();
            kxcim::CIMInstance priv(kxcim::CIMName("FUJITSU_AuthorizedPrivilege"));
            priv.addProperty(kxcim::CIMProperty(kxcim::CIMName("InstanceID"),
                                                kxcim::CIMValue(kxcim::String(std::string(et::kSystem) + ":p1c"))));
            // The privilege goes in first, because both associations below refer to the path
            // returned here.
            const CIMObjectPath privPath = r.addInstance(et::kNameSpace, priv);
            kxcim::CIMInstance subject(kxcim::CIMName("CIM_AuthorizedSubject"));
            subject.addProperty(kxcim::CIMProperty(kxcim::CIMName("Privilege"), kxcim::CIMValue(privPath)));
            subject.addProperty(kxcim::CIMProperty(kxcim::CIMName("PrivilegedElement"), kxcim::CIMValue(hw)));
            r.addInstance(et::kNameSpace, subject);
            // Second half of the link: the subject association ties the port to the privilege,
            // this one ties the privilege to the view. The port reaches the view through both.
            kxcim::CIMInstance target(kxcim::CIMName("CIM_AuthorizedTarget"));
            target.addProperty(kxcim::CIMProperty(kxcim::CIMName("Privilege"), kxcim::CIMValue(privPath)));
            target.addProperty(kxcim::CIMProperty(kxcim::CIMName("TargetElement"), kxcim::CIMValue(view)));
            r.addInstance(et::kNameSpace, target);
        },
        et::kNameSpace, "FUJITSU_StorageComputerSystem", "FUJITSU");
    struct Case {
        std::vector<Pegasus::Uint32> answers;
        // {0, 4, 0} is the row that matters: the last call succeeds, yet its 0 must not replace
        // the 4 before it.
        int result;
    } cases[] = {{{0, 4, 0}, 4}, {{0, 0, 4}, 4}, {{0, 0, 0}, 0}};
    for (const Case& c : cases) {
        sim->clearFaults();
        for (size_t i = 0; i < c.answers.size(); ++i) Answer("HidePaths", c.answers[i], unsigned(i + 1), 1);
        Args a = {et::kSystem, et::kVol1, et::kPort1, "TP1"};
        ClearRecord();
        EXPECT_EQ(c.result, action.HidePaths(conn, a));
        // Three calls in each row: a refused further call, unlike a refused first one, does not
        // stop the rest.
        EXPECT_EQ(3u, Calls("HidePaths").size());
        EXPECT_TRUE(HasLine(kTag, "HidePaths: Making additional unmapping for [2] target ports"));
    }
}

// IBM SVC: "Force" from IBMSVC_DISABLE_FORCE_UNMAP; a refusal other than 4096 is reported.
TEST_F(HidePathsTest, IbmSvcForceAndErrorReport) {
    namespace svc = kxsim::masking::svc;
    StartWithServices([](kxsim::Repository& r) { kxsim::masking::loadSvcMaskingFixture(r); }, svc::kNameSpace,
                      "IBMTSSVC_Cluster", "IBMTSSVC");
    // This sets just the return value. The mapping stays, so the rows below find the same view
    // again without a reload.
    Answer("HidePaths", 0);
    struct Case {
        // nullptr leaves the registry value unset. Of the values tried, 1 turns the force off,
        // while absent, "0" and the negative "-3" keep it on.
        const char* value;
        const char* force;
    } cases[] = {{nullptr, "TRUE"}, {"0", "TRUE"}, {"-3", "TRUE"}, {"1", "FALSE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        kxtest::ScopedRegistry reg;
        if (c.value) reg.set("Vellomarch", "IBMSVC_DISABLE_FORCE_UNMAP", c.value);
        Args args = {svc::kSystem, svc::kVol1, svc::kWwn1a};
        ClearRecord();
        EXPECT_EQ(0, action.HidePaths(conn, args));
        auto calls = Calls("HidePaths");
        ASSERT_EQ(1u, calls.size());
        // The four lists plus "Force", which comes before ProtocolControllers. The size is
        // asserted because params[3] is read next.
        ASSERT_EQ(5u, calls[0].params.size());
        EXPECT_EQ("Force", calls[0].params[3].name);
        std::string force = calls[0].params[3].text;
        // Makes the comparison independent of letter case. The cast to unsigned char is needed
        // because toupper is undefined for negative char values.
        for (char& ch : force) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(c.force, force);
        EXPECT_EQ(std::string("[") + svc::kView1 + "]", Sent(calls[0], "ProtocolControllers"));
    }
    for (Pegasus::Uint32 value : {4u, 4096u}) {
        // Drops the earlier planned answer, so the one set next decides this round.
        sim->clearFaults();
        Answer("HidePaths", value);
        Args args = {svc::kSystem, svc::kVol1, svc::kWwn1a};
        // Errors from before the call may still be in the log, so the check compares counts
        // instead of expecting an empty list.
        size_t before = log.errors().size();
        ClearRecord();
        EXPECT_EQ(static_cast<int>(value), action.HidePaths(conn, args));
        // Both values are returned unchanged, but 4 adds exactly one error and 4096 adds none.
        EXPECT_EQ(value == 4 ? before + 1 : before, log.errors().size());
        EXPECT_EQ(value == 4, HasLine(kTag, "Error: Error code not found!"));
    }
}

// IBM SVC: the view to hide is found through any port of this host, whatever form the array writes
// its ids in and whichever kind comes first; a volume only another host maps is not this host's to hide.
TEST_F(HidePathsTest, IbmSvcHidesTheViewOfAnyPortInAnyForm) {
    namespace svc = kxsim::masking::svc;
    // The cache of hardware ids outlives a single test, so ids left from another fixture could
    // otherwise answer the lookups here.
    KxCimUtil::ResetIBMSVCHwIdCacheForTest();
    StartWithServices([](kxsim::Repository& r) { kxsim::masking::loadSvcMaskingFixture(r); }, svc::kNameSpace,
                      "IBMTSSVC_Cluster", "IBMTSSVC");
    Answer("HidePaths", 0);
    struct Case {
        const char* volume;
        // One id or several joined by commas. In the fourth row the first port belongs to another
        // view, and the second, written in lower case, must still lead to kView1. In the last row
        // neither port reaches a view of kVol1, so the answer is 650007.
        std::string ports;
        const char* view;  // nullptr: nothing to hide
    } cases[] = {
        {svc::kVol4, svc::kWwn4, svc::kView4},
        {svc::kVol4, svc::kIqn4, svc::kView4},
        {svc::kVol2, std::string("2100001B3290FFFF,") + svc::kIqn2, svc::kView2},
        {svc::kVol1, std::string(svc::kIqn2) + ",2100001b32900001", svc::kView1},
        {svc::kVol1, std::string(svc::kIqn4) + "," + svc::kIqn2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume) + " " + c.ports);
        Args args = {svc::kSystem, c.volume, c.ports};
        ClearRecord();
        EXPECT_EQ(c.view ? 0 : 650007, action.HidePaths(conn, args));
        auto calls = Calls("HidePaths");
        // Asserted before calls[0] is read; a row without a view must send nothing.
        ASSERT_EQ(c.view ? 1u : 0u, calls.size());
        if (c.view) {
            EXPECT_EQ(std::string("[") + c.view + "]", Sent(calls[0], "ProtocolControllers"));
        }
    }
    // Emptied again so that ids from this fixture do not reach later tests.
    KxCimUtil::ResetIBMSVCHwIdCacheForTest();
}

}  // namespace
}  // namespace actiontest
