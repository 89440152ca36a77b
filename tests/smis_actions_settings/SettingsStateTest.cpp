// ModifySettingDefineState and ModifyListSettingsDefineState: argument rules, lookups, the typed
// parameters sent, what the simulated array holds afterwards, job handling.
#include "SettingsTestSupport.h"
#include "sim/MethodSupport.h"

#include <cctype>
#include <string>
#include <vector>

namespace settingstest {
namespace {

// The tags and CIM method names say "Settings", while the single action called below is spelled
// ModifySettingDefineState; checks must use the spelling given here.
const char* const kTag = "SMIS::ModifySettingsDefineState";
const char* const kListTag = "SMIS::ModifyListSettingsDefineState";
const char* const kMethod = "ModifySettingsDefineState";
const char* const kListMethod = "ModifyListSettingsDefineState";

// Fixture for the single and the list form of the action. Base supplies arguments that a test then
// edits, Run and RunList execute them, and Sent exposes what reached the provider.
class ModifySettingsTest : public SettingsTest {
protected:
    // Gives exactly four entries, the smallest number the single form accepts, so a test that
    // erases one must add another to get past the count check. The pit argument is an index into
    // pits and must be in range.
    Named Base(const std::string& op, int pit = 0) {
        return {{"SystemName", systemName},
                {"Operation", op},
                {"sourceElement", Name(vols[0])},
                {"targetSyncData", Name(pits[static_cast<size_t>(pit)])}};
    }
    int Run(const Named& args) {
        // The action's output array is emptied first, so that what a test finds in it comes from
        // this run and not from an earlier one.
        out.clear();
        return action.ModifySettingDefineState(conn, args, out);
    }
    int RunList(const Named& args) {
        out.clear();
        return action.ModifyListSettingsDefineState(conn, args, out);
    }
    // Gives null when the method was not called exactly once since the last ClearRecord, or when
    // the parameter is absent. A test that runs the action twice must therefore clear the record
    // in between.
    const kxsim::RecordedParam* Sent(const char* name) {
        auto calls = Calls(kMethod);
        if (calls.size() != 1) return nullptr;
        // The call is copied into the fixture because the returned pointer leads into it; the
        // local list is gone on return. The pointer holds until the next Sent, and tests may read
        // further parameters from sentCall after one successful Sent.
        sentCall = calls[0];
        return sentCall.param(name);
    }
    Pegasus::Array<Pegasus::CIMParamValue> out;
    kxsim::RecordedRequest sentCall;
};

// Every refusal before the method call: its code and trace, and no method call. Each case edits the
// four arguments that are enough to go on ("x" is an unrelated key that keeps the count at four).
TEST_F(ModifySettingsTest, RefusalsBeforeTheCallSendNothing) {
    StartArray();
    struct Case {
        const char* what;
        std::vector<std::string> erase;
        Named set;
        int code;
        std::string line;
    };
    // The rows also fix the order of the checks. A missing Operation is reported for a known
    // system, but with an unknown system the failed service lookup wins; likewise an unknown
    // source is reported before the missing targetSyncData. Rows that erase a key add "x" so the
    // count stays 3 + 1 = 4 and the later check is reached.
    const Case cases[] = {
        {"three entries", {"SystemName"}, {}, SMIS_ERR_INVALID_PARAM, "Validation Failed: Invalid Parameters"},
        {"no Operation",
         {"Operation"},
         {{"x", "1"}},
         SMIS_ERR_INVALID_PARAM,
         "Operation value is not given. Cannot continue without it."},
        {"no Operation, unknown system",
         {"Operation"},
         {{"x", "1"}, {"SystemName", "NOSYS"}},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Class SNIA_ReplicationService for system NOSYS not found"},
        {"unknown source, no targetSyncData",
         {"targetSyncData"},
         {{"x", "1"}, {"sourceElement", "nosuch"}},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Source element [nosuch]not found."},
        {"no targetSyncData",
         {"targetSyncData"},
         {{"x", "1"}},
         SMIS_ERR_INSUFFICIENT_PARAMS,
         "Target SyncAspect instance not specified."},
        {"unknown PiT",
         {},
         {{"targetSyncData", "nopit"}},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Unable to fetch the target SynchronizedAspect element."},
        {"target UUID not on the system",
         {},
         {{"Operation", "4"}, {"targetElement", "0DEADBEEF"}},
         SMIS_ERR_NOT_IN_REPOSITORY,
         " LUN UUID 0DEADBEEF not found"},
        {"operation 5, target without view synchronisation",
         {},
         {{"targetElement", VolUuid(1)}},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Sync Path for Target Element[" + VolUuid(1) + "] to Source element[" + Name(vols[0]) + "] not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Named args = Base("5");
        // Erasing comes before setting, so a row may drop one key and replace or add others
        // without the two steps undoing each other.
        for (const std::string& k : c.erase) args.erase(k);
        for (const auto& kv : c.set) args[kv.first] = kv.second;
        ClearRecord();
        out.clear();
        // The marker entry shows that a refused action neither clears nor extends the caller's
        // output; Run is not used here because it empties the array itself.
        out.append(Pegasus::CIMParamValue("Keep", Pegasus::CIMValue(Pegasus::Uint16(1))));
        EXPECT_EQ(c.code, action.ModifySettingDefineState(conn, args, out));
        EXPECT_TRUE(HasLine(kTag, c.line)) << c.line;
        EXPECT_TRUE(Calls(kMethod).empty());
        EXPECT_EQ(1u, out.size());  // untouched before the call
        // Only the row with three entries fails the count check, which runs before any request;
        // the other rows need lookups to reach their refusal.
        if (args.size() < 4) {
            EXPECT_EQ(0u, RequestCount());
        }
    }
}

TEST_F(ModifySettingsTest, PiTWithTwoSettingsStatesIsRefused) {
    StartArray();
    WithRepo([&](kxsim::Repository& r) {
        // This gives the oldest PiT a second relation, from another volume, so the PiT no longer
        // leads to a single settings state.
        provtest::Inst("CIM_SettingsDefineState").ref("ManagedElement", vols[1]).ref("SettingData", pits[0]).add(r, ns);
    });
    ClearRecord();
    // Operation 4 deletes, so a wrong choice between the two relations would be destructive; the
    // refusal must come before the call and leave the PiT in place.
    EXPECT_EQ(SMIS_ERR_INVALID_PARAM, Run(Base("4")));
    EXPECT_TRUE(HasLine(kTag, "Target PiT/CGPiT has more than one relation to Source Element."));
    EXPECT_TRUE(Calls(kMethod).empty());
    EXPECT_TRUE(Exists(pits[0]));
}

// Operation 5 without a target: the nine typed parameters, a new view in the answer.
TEST_F(ModifySettingsTest, ViewWithoutTargetSendsTypedNullsAndAnswersTheView) {
    StartArray();
    ClearRecord();
    // The second PiT is used so that a view created on the first one by mistake would be noticed
    // below.
    ASSERT_EQ(0, Run(Base("5", 1)));
    ASSERT_EQ(1u, Calls(kMethod).size());
    const auto call = Calls(kMethod)[0];
    const char* order[] = {"Operation",          "SettingsState",     "TargetElement",
                           "TargetGroup",        "TargetPool",        "TargetAccessPoint",
                           "TargetElementCount", "TargetSettingGoal", "WaitForCopyState"};
    const char* types[] = {"uint16",    "reference", "reference", "reference", "reference",
                           "reference", "uint64",    "reference", "uint16"};
    // Parameters are checked by position, so this fails if one is dropped or moved, even when the
    // provider would still accept the call.
    ASSERT_EQ(9u, call.params.size());
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(order[i], call.params[i].name);
        EXPECT_EQ(types[i], call.params[i].type) << order[i];
        // Only Operation and SettingsState, at positions 0 and 1, carry values. The other seven
        // are null but keep their type, and WaitForCopyState is among them because Base does not
        // give that key.
        EXPECT_EQ(i >= 2, call.params[i].isNull) << order[i];
    }
    EXPECT_EQ("5", call.params[0].text);
    EXPECT_TRUE(Same(call.params[1].text, SettingsState(pits[1])));
    ASSERT_EQ(1u, Views(pits[1]).size());
    EXPECT_TRUE(Views(pits[0]).empty());
    bool answered = false;
    // The answer's parameters are searched by name, since their position is not fixed by the test;
    // the path found must be that of the view now on the second PiT.
    for (Pegasus::Uint32 i = 0; i < out.size(); ++i)
        if (out[i].getParameterName() == "TargetElement") {
            CIMObjectPath p;
            out[i].getValue().get(p);
            answered = kxsim::Repository::samePath(p, Views(pits[1])[0]);
        }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(HasLine(kTag, "ModifySettingsDefineState method Return Value = 0 (0x0)"));
    EXPECT_TRUE(HasLine(kTag, "TargetElement\t- "));
}

// Operation 5 with an existing view (by UUID and by path): the view's synchronisation is sent and
// the view moves onto the new PiT.
TEST_F(ModifySettingsTest, ViewWithTargetSendsTheViewSynchronisation) {
    // Both spellings of the same view must lead to the same call; only the UUID form goes through
    // the volume lookup that leaves the extra trace line.
    for (bool byUuid : {true, false}) {
        SCOPED_TRACE(byUuid ? "UUID" : "path");
        StartArray();
        const CIMObjectPath view = AddView(pits[0]);
        const std::string id = Prop(view, "DeviceID");
        Named args = Base("5", 1);
        args["targetElement"] = byUuid ? id : view.toString().str();
        ClearRecord();
        ASSERT_EQ(0, Run(args));
        const auto* target = Sent("TargetElement");
        ASSERT_NE(nullptr, target);
        // ViewSync is asked after the call, so this holds only if the path that was sent still
        // names the view's synchronisation once the view has moved.
        EXPECT_TRUE(Same(target->text, ViewSync(view)));
        EXPECT_TRUE(Views(pits[0]).empty());
        ASSERT_EQ(1u, Views(pits[1]).size());
        // The view on the new PiT must be the one that existed before, not a newly created one.
        EXPECT_TRUE(kxsim::Repository::samePath(view, Views(pits[1])[0]));
        EXPECT_EQ(byUuid, HasLine(kTag, "Supplied target volume is not a object path, assuming UUID(Name)"));
        Restart();
    }
}

// Deletion and revert: the target's own path goes out; the array deletes only the oldest unviewed PiT.
TEST_F(ModifySettingsTest, DeleteAndRevert) {
    StartArray(3);
    ClearRecord();
    // The expected 4 is the provider's return value and only happens to equal the operation
    // number.
    EXPECT_EQ(4, Run(Base("4", 1)));  // not the oldest: the array refuses, its value passes through
    EXPECT_TRUE(HasLine(kTag, "ModifySettingsDefineState: Method failed, retVal = 4 (0x4)"));
    EXPECT_TRUE(Exists(pits[1]));
    // The first PiT is the oldest and has no view, so the same operation now succeeds and leaves
    // the second PiT alone.
    EXPECT_EQ(0, Run(Base("4", 0)));
    EXPECT_FALSE(Exists(pits[0]));
    EXPECT_TRUE(Exists(pits[1]));

    // Operation 32768 is the revert. The target is given as path text, and the volume's own path
    // is expected in the call, not a synchronisation as for operation 5.
    Named revert = Base("32768", 2);
    revert["targetElement"] = VolText(0);
    ClearRecord();
    EXPECT_EQ(0, Run(revert));
    const auto* target = Sent("TargetElement");
    ASSERT_NE(nullptr, target);
    EXPECT_TRUE(Same(target->text, vols[0]));
    // Reading sentCall directly is valid here because Sent has just filled it.
    EXPECT_EQ("32768", sentCall.param("Operation")->text);
    // The array counts the restore from that PiT alone; a PiT with a view refuses it uncounted.
    auto restores = [&](const CIMObjectPath& pit) {
        std::uint64_t n = 0;
        WithRepo([&](kxsim::Repository& r) { n = kss::restoresOf(r, ns, pit); });
        return n;
    };
    // One successful revert from the third PiT gives it a count of 1, and the second PiT stays at
    // 0.
    EXPECT_EQ(1u, restores(pits[2]));
    EXPECT_EQ(0u, restores(pits[1]));
    // A view on the second PiT makes the array refuse its revert with 4, so its count stays at 0.
    AddView(pits[1]);
    EXPECT_EQ(4, Run(Base("32768", 1)));
    EXPECT_EQ(0u, restores(pits[1]));
    // Repeating the earlier revert brings the third PiT from 1 to 2, which shows that the refusal
    // in between changed nothing for it.
    EXPECT_EQ(0, Run(revert));
    EXPECT_EQ(2u, restores(pits[2]));
}

// "targetElement": empty means no target; "null" is an ordinary path text (a class-only path);
// a missing "SystemName" takes the first replication service.
TEST_F(ModifySettingsTest, TargetTextsAndMissingSystemName) {
    StartArray();
    struct Case {
        const char* target;
        bool sentNull;
        const char* sentText;
    };
    // An empty text gives a null reference, while "null" is parsed as a path and sent as a value.
    // Both keep the type reference, so the null flag is what tells them apart.
    for (const Case& c : {Case{"", true, ""}, Case{"null", false, "null"}}) {
        SCOPED_TRACE(c.target);
        Named args = Base("32768");
        // Dropping the system leaves three entries and the target added next makes four again, so
        // the action gets past its count check and has to find a service by itself.
        args.erase("SystemName");
        args["targetElement"] = c.target;
        ClearRecord();
        EXPECT_EQ(0, Run(args));
        const auto* target = Sent("TargetElement");
        ASSERT_NE(nullptr, target);
        EXPECT_EQ("reference", target->type);
        EXPECT_EQ(c.sentNull, target->isNull);
        EXPECT_EQ(c.sentText, target->text);
    }
}

// A target UUID that is only part of a volume's Name finds that volume (its own path is sent).
TEST_F(ModifySettingsTest, TargetUuidMatchesPartOfAName) {
    StartArray();
    const std::string full = VolUuid(1);
    std::string part;
    // Looks for a tail of the UUID that no other volume's id contains. For a UUID of 32 characters
    // the search starts at position 16 and shortens the tail by one character each time, stopping
    // at the first that fits.
    for (size_t i = full.size() / 2; i < full.size() && part.empty(); ++i) {
        const std::string tail = full.substr(i);
        bool unique = true;
        for (const std::string& id : info.volumeIds)
            unique = unique && (id == full || id.find(tail) == std::string::npos);
        // The tail must start with a digit, as "0DEADBEEF" does above, where the text is looked up
        // as a UUID; "null" by contrast is taken for a path.
        if (std::isdigit(static_cast<unsigned char>(full[i])) && unique) part = tail;
    }
    // An empty part would mean no target at all, and the test would no longer exercise the partial
    // match.
    ASSERT_FALSE(part.empty());
    Named args = Base("32768");
    args["targetElement"] = part;
    ClearRecord();
    EXPECT_EQ(0, Run(args));
    const auto* target = Sent("TargetElement");
    ASSERT_NE(nullptr, target);
    EXPECT_TRUE(Same(target->text, vols[1]));
}

// The source chooses the PiT class: a consistency group's PiTs, unless a volume has the same name.
TEST_F(ModifySettingsTest, SourceGroupSelectsTheConsistencyGroupPiT) {
    StartArray(1);
    CIMObjectPath group, cgPit;
    WithRepo([&](kxsim::Repository& r) {
        group = provtest::Inst("NETAPP_ConsistencyGroup")
                    .s("InstanceID", systemName + ":CG:1")
                    .s("ElementName", "1cg")
                    .add(r, ns);
        // The PiT is taken of the group itself, so it can be found only when the action searches
        // the group's PiT class.
        cgPit = ka::addGroupPiT(r, ns, group, systemName);
    });
    Named args = Base("32768");
    args["sourceElement"] = "1cg";
    args["targetSyncData"] = Name(cgPit);
    ClearRecord();
    // No volume is called "1cg" yet, so the source name resolves to the group.
    EXPECT_EQ(0, Run(args));
    ASSERT_NE(nullptr, Sent("SettingsState"));
    EXPECT_TRUE(Same(sentCall.param("SettingsState")->text, SettingsState(cgPit)));

    // A volume named like the group wins: the group PiT is then not a P_PiT.
    WithRepo([&](kxsim::Repository& r) {
        // Renaming a volume makes the same arguments ambiguous. The volume is preferred, the
        // search moves to the volume PiT class, and the group PiT's name is not found there.
        r.setProperty(ns, vols[1], "ElementName", kxcim::CIMValue(kxcim::String("1cg")));
    });
    ClearRecord();
    EXPECT_EQ(SMIS_ERR_NOT_IN_REPOSITORY, Run(args));
    EXPECT_TRUE(Calls(kMethod).empty());
}

// Another array behind the provider holds objects of the same names, listed first: a PiT named like
// the system's oldest one, and a volume named like the system's consistency group. The names are
// looked up on the system named: its own PiT is reverted and deleted (also by the list form), its
// group still chooses the group PiT class, and a group only the other array holds is no source.
TEST_F(ModifySettingsTest, NamesAreLookedUpOnTheSystemNamed) {
    StartArray(2);
    const std::string pitName = Name(pits[0]);
    CIMObjectPath otherPiT, group, cgPit;
    WithRepo([&](kxsim::Repository& r) {
        // The second array gets its own system name, serial and volume id prefix, so the only
        // clashes are the element names set on purpose below.
        kxsim::EseriesFixtureOptions fx;
        fx.systemName = "600A0B80005AB3C0000000005F1EFFFF";
        fx.systemElementName = "ESeries-Second";
        fx.controllerSerial = "021540000456";
        fx.volumeIdPrefix = "70080E50001F2A1B000012345E8A000";
        const kxsim::EseriesFixtureInfo other = kxsim::addEseriesArray(r, fx);
        CIMObjectPath otherVolume;
        // The new array's first volume is found by its DeviceID, as its path is needed for the PiT
        // and the renaming.
        for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
            if (kxsim::keyOf(v->getPath(), "DeviceID") == other.volumeIds[0]) otherVolume = v->getPath();
        ka::addPiTGroup(r, ns, otherVolume);
        otherPiT = ka::addPiT(r, ns, otherVolume);
        r.setProperty(ns, otherPiT, "ElementName", kxcim::CIMValue(kxcim::String(pitName.c_str())));
        r.setProperty(ns, otherVolume, "ElementName", kxcim::CIMValue(kxcim::String("1cg")));
        // Moving the two objects to position 0 puts them ahead of the named system's own, so a
        // lookup that takes the first match by name without checking the system would pick the
        // wrong array.
        r.moveTo(ns, otherPiT, 0);
        r.moveTo(ns, otherVolume, 0);
        // This group belongs to the second array alone, and its name has no counterpart on the
        // system the test asks for.
        provtest::Inst("NETAPP_ConsistencyGroup").s("InstanceID", fx.systemName + ":CG:1").s("ElementName", "2cg").add(r, ns);
        group = provtest::Inst("NETAPP_ConsistencyGroup")
                    .s("InstanceID", systemName + ":CG:1")
                    .s("ElementName", "1cg")
                    .add(r, ns);
        cgPit = ka::addGroupPiT(r, ns, group, systemName);
    });

    ClearRecord();
    // Both arrays hold a PiT of this name; the settings state sent must be that of the named
    // system's PiT.
    EXPECT_EQ(0, Run(Base("32768", 0)));
    ASSERT_NE(nullptr, Sent("SettingsState"));
    EXPECT_TRUE(Same(sentCall.param("SettingsState")->text, SettingsState(pits[0])));

    // The other array has a volume called "1cg". If it were considered, the volume would win over
    // the group, as in the previous test, and the group PiT would not be found.
    Named groupRevert = Base("32768");
    groupRevert["sourceElement"] = "1cg";
    groupRevert["targetSyncData"] = Name(cgPit);
    ClearRecord();
    EXPECT_EQ(0, Run(groupRevert));
    ASSERT_NE(nullptr, Sent("SettingsState"));
    EXPECT_TRUE(Same(sentCall.param("SettingsState")->text, SettingsState(cgPit)));

    // Only the source changes; the group PiT's name would still resolve, so the failure comes from
    // the group being on the other array.
    groupRevert["sourceElement"] = "2cg";
    ClearRecord();
    EXPECT_EQ(SMIS_ERR_NOT_IN_REPOSITORY, Run(groupRevert));
    EXPECT_TRUE(Calls(kMethod).empty());

    // The list form accepts these three entries and needs no source. The deletion is the strictest
    // check here, since a wrong match would remove the other array's PiT.
    EXPECT_EQ(0, RunList({{"SystemName", systemName}, {"Operation", "4"}, {"targetSyncData", pitName}}));
    EXPECT_FALSE(Exists(pits[0]));
    EXPECT_TRUE(Exists(otherPiT));
}

// WaitForCopyState: any present text sends a number; the poisoned operation is passed through.
TEST_F(ModifySettingsTest, NumbersAreSentAsGiven) {
    StartArray();
    struct Case {
        const char* op;
        const char* wait;  // nullptr: key missing
        const char* sentOp;
        const char* sentWait;  // nullptr: null
        int result;
    };
    // Numbers are read leniently and cut to 16 bits: "abc" and "x" become 0, and 65543 becomes
    // 65543 - 65536 = 7. Only a missing key gives a null wait state. Operations 55 and 0 reach the
    // array, which answers 5.
    const Case cases[] = {
        {"32768", "0", "32768", "0", 0},     {"32768", "abc", "32768", "0", 0}, {"32768", nullptr, "32768", nullptr, 0},
        {"32768", "65543", "32768", "7", 0}, {"55", "2", "55", "2", 5},         {"x", "1", "0", "1", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + "/" + (c.wait ? c.wait : "-"));
        Named args = Base(c.op);
        // A null pointer leaves the key out, which is different from sending "0".
        if (c.wait) args["WaitForCopyState"] = c.wait;
        ClearRecord();
        EXPECT_EQ(c.result, Run(args));
        ASSERT_NE(nullptr, Sent("Operation"));
        EXPECT_EQ(c.sentOp, sentCall.param("Operation")->text);
        const auto* wait = sentCall.param("WaitForCopyState");
        ASSERT_NE(nullptr, wait);
        EXPECT_EQ("uint16", wait->type);
        // The parameter is sent in both cases with its type; only the null flag depends on whether
        // the key was given.
        EXPECT_EQ(c.sentWait == nullptr, wait->isNull);
        if (c.sentWait) {
            EXPECT_EQ(c.sentWait, wait->text);
        }
    }
}

// A started job is watched 60 times 10 seconds apart: Completed gives 0; any other end, and a job still
// running (its outcome unread), 1; another provider value passes through.
TEST_F(ModifySettingsTest, JobsAndProviderValues) {
    struct Case {
        const char* what;
        kxsim::JobScript job;
        int result;
    };
    // The job ends in state 9, yet the expected result is 1: this action does not hand on the
    // job's final state as ModifyReplicaSynchronization does.
    kxsim::JobScript killed;
    killed.states = {4};
    killed.finalState = 9;
    kxsim::JobScript running;
    running.states = {4};
    // A job that never ends makes the action use up all its polls, which is how the limit is
    // measured below.
    running.neverEnds = true;
    kxsim::JobScript completed;
    const Case cases[] = {
        {"killed", killed, SMIS_ERR_INTERNAL}, {"still running", running, SMIS_ERR_INTERNAL}, {"completed", completed, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script has to be in the options before StartArray, because the array is started with
        // it.
        kss::SettingsStateOptions options;
        options.modifyJob = c.job;
        StartArray(2, options);
        ClearRecord();
        const size_t waitsBefore = clock.waits().size();
        EXPECT_EQ(c.result, Run(Base("4")));
        EXPECT_TRUE(HasLine(kTag, "ModifySettingsDefineState: Job started"));
        const auto waits = clock.waits();
        // This stops the test if no wait was added, so that the call to back below does not read
        // an empty list or an older wait.
        ASSERT_GT(waits.size(), waitsBefore);
        EXPECT_EQ((KxVirtualClock::Wait{KxVirtualClock::Wait::Seconds, 10}), waits.back());
        if (std::string(c.what) == "still running") {
            // 60 waits of 10 seconds are 600 seconds of virtual time. Only the unfinished job is
            // held to the exact number, as the others may end sooner.
            EXPECT_EQ(60u, waits.size() - waitsBefore);
        }
        Restart();
    }
    StartArray();
    // The scripted answer replaces the array's own, so the two results below depend only on how
    // the action reads the return value.
    AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(4097)));
    EXPECT_EQ(4097, Run(Base("4")));
    AnswerMethod(kMethod, kxcim::CIMValue(kxcim::String("x")));
    // A return value that is text and not a number becomes 99999, which keeps it apart from
    // success.
    EXPECT_EQ(99999, Run(Base("4")));
}

// A CIM error of the call ends in the handlers: 1, traced with the file name.
TEST_F(ModifySettingsTest, ProviderErrorGivesInternal) {
    StartArray();
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.method = kMethod;
    f.cimCode = kxcim::CIM_ERR_FAILED;
    // The fault applies to one call of this method only, so the lookups before it work normally
    // and the error arises in the call itself.
    f.times = 1;
    sim->inject(f);
    ClearRecord();
    EXPECT_EQ(SMIS_ERR_INTERNAL, Run(Base("4")));
    EXPECT_TRUE(LogHas("SmisSettingsState.cpp"));
    EXPECT_TRUE(LogHas("Caught CIMException: CIM_ERR_FAILED"));
}

// A lost answer and a provider's error end the action with the same failure value, and the action
// also holds the failure (its tag and the provider's or the transport's text) for the device, which
// says why if it then fails.
TEST_F(ModifySettingsTest, FailureIsHeldForTheDevice) {
    // Overriding HoldFailure collects what the action reports to its owner. The list is mutable
    // because the overridden method is const.
    struct Holding : SmisAction {
        mutable std::vector<std::string> held;
        void HoldFailure(const char* tag, const Pegasus::Exception& e) const override {
            held.push_back(std::string(tag) + ": " + e.getMessage().c_str());
        }
    };
    StartArray();
    for (kxsim::FaultKind kind : {kxsim::FaultKind::CimError, kxsim::FaultKind::ResetMidResponse}) {
        const bool lost = kind == kxsim::FaultKind::ResetMidResponse;
        SCOPED_TRACE(lost ? "lost" : "refused");
        Holding holding;
        // This is a separate action object and not the fixture's own, so it needs the logger set
        // here.
        holding.m_Logger = &log;
        kxsim::Fault f;
        f.kind = kind;
        f.method = kMethod;
        f.times = 1;
        f.description = "no such PiT";
        sim->inject(f);
        out.clear();
        // Both faults give the same result, so the return value cannot tell a refusal from a lost
        // connection; the text that was held is what tells them apart.
        EXPECT_EQ(SMIS_ERR_INTERNAL, holding.ModifySettingDefineState(conn, Base("4"), out));
        ASSERT_EQ(1u, holding.held.size());
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // held text begins with the tag.
        EXPECT_EQ(0u, holding.held[0].rfind(std::string(kTag) + ": ", 0)) << holding.held[0];
        // The fault's description is expected only for the provider's error. After a lost answer
        // there is no provider text, and the transport's message stands in for it.
        EXPECT_NE(std::string::npos, holding.held[0].find(lost ? "Connection closed by CIM Server." : "no such PiT"))
            << holding.held[0];
    }
}

// ---- list form ----

TEST_F(ModifySettingsTest, ListFormResolvesListsAndSendsItsShapes) {
    StartArray(3);
    // The view sits on the third PiT, away from the two being deleted, since the array does not
    // delete a PiT that has a view.
    const CIMObjectPath view = AddView(pits[2]);
    Named args{{"SystemName", systemName},
               {"Operation", "4"},
               {"ServicePath", "null"},
               {"targetSyncData", Name(pits[0]) + "||" + Name(pits[1])},
               {"targetElement", VolUuid(0) + "||" + VolText(1)},
               {"WaitForCopyState", "0"},
               {"ElementNames", "a||b"}};
    // The settings states are read before the run, because the deletion removes the PiTs they are
    // looked up from.
    const CIMObjectPath state0 = SettingsState(pits[0]), state1 = SettingsState(pits[1]);
    ClearRecord();
    ASSERT_EQ(0, RunList(args));
    const auto calls = Calls(kListMethod);
    ASSERT_EQ(1u, calls.size());
    const auto& c = calls[0];
    const char* order[] = {"Operation",        "SettingsStates",    "TargetElements",     "TargetGroups",
                           "TargetPools",      "TargetAccessPoint", "TargetElementCount", "TargetSettingGoals",
                           "WaitForCopyState", "ElementNames"};
    ASSERT_EQ(10u, c.params.size());
    // The list form has ten parameters: mostly plural names, TargetAccessPoint still singular, and
    // ElementNames added at the end.
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(order[i], c.params[i].name);
    kxcim::Array<CIMObjectPath> states, targets;
    c.params[1].value.get(states);
    c.params[2].value.get(targets);
    // Two names joined by "||" must give two states in the order written, with no empty entry from
    // the doubled separator.
    ASSERT_EQ(2u, states.size());
    EXPECT_TRUE(kxsim::Repository::samePath(states[0], state0));
    EXPECT_TRUE(kxsim::Repository::samePath(states[1], state1));
    // The first target was given as a UUID and the second as a path; both must arrive as full
    // volume paths.
    ASSERT_EQ(2u, targets.size());
    EXPECT_TRUE(kxsim::Repository::samePath(targets[0], vols[0]));
    EXPECT_TRUE(kxsim::Repository::samePath(targets[1], vols[1]));
    EXPECT_TRUE(c.params[8].isNull);  // "0" is not sent by the list form
    kxcim::Array<kxcim::String> names;
    c.params[9].value.get(names);
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("b", names[1].str());
    // The array deletes only its oldest PiT without a view, so the order of the list matters: the
    // second PiT becomes the oldest once the first is gone.
    EXPECT_FALSE(Exists(pits[0]));
    EXPECT_FALSE(Exists(pits[1]));
    EXPECT_TRUE(Exists(view));
    // The trace shows the path as it reads after parsing, so the expected text is passed through
    // CIMObjectPath as well; the index counts from 0.
    EXPECT_TRUE(HasLine(kListTag, " Target Volume [1]:[" + CIMObjectPath(String(VolText(1))).toString().str() + "]"));
}

TEST_F(ModifySettingsTest, ListFormAbsentListsAndRefusals) {
    StartArray();
    // "|" alone: an empty SettingsStates array; "null" lists: null single references.
    Named args{{"SystemName", systemName},
               {"Operation", "5"},
               {"targetSyncData", "|"},
               {"targetElement", "null"},
               {"ElementNames", "null"}};
    ClearRecord();
    EXPECT_EQ(5, RunList(args));  // the array refuses an empty list
    auto calls = Calls(kListMethod);
    ASSERT_EQ(1u, calls.size());
    // An empty list is still sent as an array that is not null, unlike the "null" lists checked
    // next.
    EXPECT_TRUE(calls[0].param("SettingsStates")->isArray);
    EXPECT_FALSE(calls[0].param("SettingsStates")->isNull);
    // Absent lists are sent as one null reference and not as null arrays. That holds for
    // ElementNames too, although it carries strings when it is given.
    for (const char* name : {"TargetElements", "ElementNames", "TargetGroups"}) {
        const auto* p = calls[0].param(name);
        ASSERT_NE(nullptr, p) << name;
        EXPECT_TRUE(p->isNull) << name;
        EXPECT_FALSE(p->isArray) << name;
        EXPECT_EQ("reference", p->type) << name;
    }
    // This parameter must be missing altogether here, not merely null.
    EXPECT_EQ(nullptr, calls[0].param("EMCSynchronousAction"));

    struct Case {
        Named args;
        int code;
        std::string line;
    };
    // The first row has two entries and fails the count; the third has the required three but no
    // PiT. In the next two rows the first name is valid and the second is not, so one bad entry
    // must stop the whole list. The last row has no system and a service path that cannot be
    // parsed, which ends as an internal error.
    const Case cases[] = {
        {{{"Operation", "4"}, {"targetSyncData", "x"}},
         SMIS_ERR_INVALID_PARAM,
         "Validation Failed: Invalid Parameters"},
        {{{"SystemName", "NOSYS"}, {"Operation", "4"}, {"targetSyncData", "x"}},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Class SNIA_ReplicationService] for system [NOSYS] not found"},
        {{{"SystemName", systemName}, {"Operation", "4"}, {"x", "x"}},
         SMIS_ERR_INSUFFICIENT_PARAMS,
         "Target SyncAspect instance not specified."},
        {{{"SystemName", systemName}, {"Operation", "4"}, {"targetSyncData", Name(pits[0]) + "|nopit"}},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "Unable to fetch instance of Snap [nopit]"},
        {{{"SystemName", systemName},
          {"Operation", "4"},
          {"targetSyncData", Name(pits[0])},
          {"targetElement", VolUuid(0) + "|0NOSUCHVOLUME"}},
         SMIS_ERR_NOT_IN_REPOSITORY,
         ""},
        {{{"ServicePath", "not a path"}, {"Operation", "4"}, {"targetSyncData", Name(pits[0])}}, SMIS_ERR_INTERNAL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ClearRecord();
        EXPECT_EQ(c.code, RunList(c.args));
        // Rows with an empty line are checked for their code alone.
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(kListTag, c.line));
        }
        EXPECT_TRUE(Calls(kListMethod).empty());
    }
    // Several rows ask for the deletion of this PiT together with something invalid, so its
    // survival shows that no part of a refused list was carried out.
    EXPECT_TRUE(Exists(pits[0]));
}

}  // namespace
}  // namespace settingstest
