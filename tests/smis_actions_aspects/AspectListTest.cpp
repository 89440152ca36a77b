// CreateListSynchronizationAspect: PiTs of several volumes in one request, the list tokens, the
// service given by path, the typed parameters, and the job polls.
#include "AspectTestSupport.h"

namespace aspecttest {
namespace {

const char* const kTag = "SMIS::CreateListSynchronizationAspect";
const char* const kMethod = "CreateListSynchronizationAspect";

class ListAspectTest : public AspectTest {
protected:
    int Create(const Named& args) {
        out = Pegasus::Array<Pegasus::CIMParamValue>();
        return action.CreateListSynchronizationAspect(conn, args, out);
    }
    std::string ServiceText() {
        std::string text;
        WithRepo([&](kxsim::Repository& r) {
            text = r.instancesOf(ns, "NETAPP_ReplicationService").front()->getPath().toString().str();
        });
        return text;
    }
    Pegasus::Array<Pegasus::CIMParamValue> out;
};

// Two volumes, one by UUID and one by path, with an empty token between them: two PiTs, one per
// volume, named in order in "SettingsStates".
TEST_F(ListAspectTest, TakesOnePiTPerListedVolume) {
    StartAspects();
    ASSERT_EQ(0, Create({{"SystemName", systemName},
                         {"SyncType", "7"},
                         {"SourceElements", std::string(kVol1) + "||" + VolumePathText(kVol2)}}));
    const auto sent = SentParams(kMethod);
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ("Names:string:null", sent[0]);  // a null array carries no array-ness on the wire
    EXPECT_EQ("SyncType:uint16:7", sent[1]);
    EXPECT_EQ("Mode:uint16:null", sent[2]);
    EXPECT_EQ("Consistency:uint16:null", sent.back());
    auto calls = Calls(kMethod);
    const kxsim::RecordedParam* sources = calls[0].param("SourceElements");
    ASSERT_NE(nullptr, sources);
    EXPECT_TRUE(sources->isArray);
    Pegasus::Array<CIMObjectPath> paths;
    sources->value.get(paths);
    ASSERT_EQ(2u, paths.size());
    EXPECT_EQ(FoundText(kVol1), paths[0].toString().str());
    EXPECT_TRUE(kxsim::Repository::samePath(paths[1], Volume(kVol2)));

    ASSERT_EQ(1u, PiTsOf(Volume(kVol1)).size());
    ASSERT_EQ(1u, PiTsOf(Volume(kVol2)).size());
    ASSERT_EQ(1u, out.size());
    Pegasus::Array<CIMObjectPath> states;
    out[0].getValue().get(states);
    ASSERT_EQ(2u, states.size());
    EXPECT_TRUE(kxsim::Repository::samePath(CIMObjectPath(String(KeyOf(states[0], "SettingData"))),
                                            PiTsOf(Volume(kVol1)).front()));
    EXPECT_TRUE(kxsim::Repository::samePath(CIMObjectPath(String(KeyOf(states[1], "SettingData"))),
                                            PiTsOf(Volume(kVol2)).front()));
    EXPECT_TRUE(HasLine(kTag, "CreateListSynchronizationAspect: Method returned, retVal = 0 (0x0)"));
}

TEST_F(ListAspectTest, RefusalsBeforeTheCall) {
    StartAspects();
    const std::string unknownUuid = "60080E50001F2A1B00001234DEADBEEF";
    const struct {
        const char* what;
        Named args;
        int result;
        std::string line;  // a line under the operation's tag ("" for none)
        bool asksProvider;
    } cases[] = {
        {"two entries", {{"SystemName", systemName}, {"SyncType", "7"}}, 650009,
         "CreateListSynchronizationAspect: Validation Failed: Insufficient Parameters", false},
        {"unknown system",
         {{"SystemName", "NOSUCHSYSTEM"}, {"SyncType", "7"}, {"SourceElements", kVol1}}, 650015,
         "Class [SNIA_ReplicationService] for system [NOSUCHSYSTEM] not found", true},
        {"no SyncType", {{"SystemName", systemName}, {"Names", "a"}, {"SourceElements", kVol1}}, 5,
         "SyncType is not provided. Cannot continue as it is required.", true},
        {"second element unknown",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElements", std::string(kVol1) + "|" + unknownUuid}},
         650015, "", true},
    };
    for (const auto& c : cases) {
        ClearRecord();
        EXPECT_EQ(c.result, Create(c.args)) << c.what;
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(kTag, c.line)) << c.what;
        }
        EXPECT_TRUE(Calls(kMethod).empty()) << c.what;
        EXPECT_EQ(c.asksProvider, !sim->requests().empty()) << c.what;
    }
    EXPECT_TRUE(LogHas(unknownUuid));
    EXPECT_EQ(0u, PiTCount());
}

// The parameters as sent (answers scripted: the shapes only).
TEST_F(ListAspectTest, TypedParameters) {
    StartAspects();
    const struct {
        const char* what;
        Named args;
        std::vector<std::string> params;
    } cases[] = {
        {"no SourceElements, no Consistency: Consistency not sent",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"Names", "a||b"}, {"Mode", "2"}},
         {"Names:string[]:a b ", "SyncType:uint16:7", "Mode:uint16:2"}},
        {"Consistency without SourceElements, service access point",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"Consistency", "2"}, {"ServiceAccessPoint", "null"}},
         {"Names:string:null", "SyncType:uint16:7", "Mode:uint16:null", "Consistency:uint16:2",
          "ServiceAccessPoint:reference:null"}},
        {"SourceElements and Consistency: Consistency once, with its value",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElements", kVol1}, {"Consistency", "3"}},
         {"Names:string:null", "SyncType:uint16:7", "Mode:uint16:null",
          "SourceElements:reference[]:" + FoundText(kVol1) + " ",
          "Consistency:uint16:3"}},
        {"empty SourceElements: an empty array, not a null one",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElements", ""}, {"Mode", "null"}},
         {"Names:string:null", "SyncType:uint16:7", "Mode:uint16:null", "SourceElements:reference[]:",
          "Consistency:uint16:null"}},
    };
    for (const auto& c : cases) {
        ClearRecord();
        AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(0)));
        EXPECT_EQ(0, Create(c.args)) << c.what;
        EXPECT_EQ(c.params, SentParams(kMethod)) << c.what;
    }
    // "Names": the tokens between the separators, empty ones dropped, nothing trimmed.
    ClearRecord();
    AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(0)));
    ASSERT_EQ(0, Create({{"SystemName", systemName}, {"SyncType", "7"}, {"Names", "|a b||c|"}}));
    Pegasus::Array<String> names;
    Calls(kMethod)[0].param("Names")->value.get(names);
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("a b", names[0].str());
    EXPECT_EQ("c", names[1].str());
}

// "ServicePath" is used as given: no service lookup, whatever the system name.
TEST_F(ListAspectTest, ServicePathUsedUnchanged) {
    StartAspects();
    ASSERT_EQ(0, Create({{"SystemName", ""}, {"ServicePath", ServiceText()}, {"SyncType", "7"},
                         {"SourceElements", VolumePathText(kVol1)}}));
    EXPECT_EQ(0u, CountOps("EnumerateInstanceNames"));
    EXPECT_EQ(0u, CountOps("EnumerateInstances"));
    EXPECT_EQ(1u, PiTsOf(Volume(kVol1)).size());
    // The simulated provider refuses a names list that does not match the sources, and takes nothing.
    ClearRecord();
    EXPECT_EQ(5, Create({{"SystemName", systemName}, {"SyncType", "7"}, {"Names", "only-one"},
                         {"SourceElements", std::string(kVol1) + "|" + kVol2}}));
    EXPECT_EQ(1u, PiTsOf(Volume(kVol1)).size());
    EXPECT_TRUE(PiTsOf(Volume(kVol2)).empty());
}

// A started job is watched for every vendor: 10 polls, or "WatchJobRetryAttempts" when above 10. One
// still running after the polls is unread: never an answer of success.
TEST_F(ListAspectTest, JobPolls) {
    StartAspects();
    const kxsim::JobScript running = Script({4}, 7, true);
    const struct {
        const char* what;
        const char* attempts;  // nullptr: key missing
        kxsim::JobScript script;
        int result;
        int waits;  // -1: not counted (the watcher reads the job more than once per wait)
    } cases[] = {
        {"default", nullptr, running, SMIS_ERR_INTERNAL, 10},
        {"5 is not above 10", "5", running, SMIS_ERR_INTERNAL, 10},
        {"not a number", "many", running, SMIS_ERR_INTERNAL, 10},
        {"25", "25", running, SMIS_ERR_INTERNAL, 25},
        {"terminated job", "25", Script({4}, 8), 8, -1},
    };
    for (const auto& c : cases) {
        ClearRecord();
        clock.clearWaits();
        AnswerJob(kMethod, c.script);
        Named args{{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElements", kVol1}};
        if (c.attempts != nullptr) args["WatchJobRetryAttempts"] = c.attempts;
        EXPECT_EQ(c.result, Create(args)) << c.what;
        if (c.waits >= 0) {
            EXPECT_EQ(static_cast<size_t>(c.waits), clock.waits().size()) << c.what;
        }
        EXPECT_TRUE(HasLine(kTag, "CreateListSynchronizationAspect: Job started")) << c.what;
    }
}

}  // namespace
}  // namespace aspecttest
