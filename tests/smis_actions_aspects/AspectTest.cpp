// CreateSynchronizationAspect: the PiT of a volume or of a consistency group taken on the simulated
// array, the argument checks and their order, the typed parameters of each form, the provider's
// answers and the EMC job rule.
#include "AspectTestSupport.h"

namespace aspecttest {
namespace {

const char* const kTag = "SMIS::CreateSynchronizationAspect";
const char* const kMethod = "CreateSynchronizationAspect";

class SingleAspectTest : public AspectTest {
protected:
    int Create(const Named& args) {
        out = Pegasus::Array<Pegasus::CIMParamValue>();
        return action.CreateSynchronizationAspect(conn, args, out);
    }
    // The "SettingsState" reference of the last answer (empty when none).
    CIMObjectPath SettingsState() const {
        for (Pegasus::Uint32 i = 0; i < out.size(); ++i)
            if (out[i].getParameterName() == "SettingsState" && !out[i].getValue().isNull()) {
                CIMObjectPath p;
                out[i].getValue().get(p);
                return p;
            }
        return CIMObjectPath();
    }
    Pegasus::Array<Pegasus::CIMParamValue> out;
};

// A PiT taken by volume path or by UUID lands in that volume's PiT group, and the answer names it the
// way the snapshot engine reads it: SettingsState -> SettingData -> InstanceID == the PiT's name.
TEST_F(SingleAspectTest, TakesThePiTOfTheNamedVolume) {
    StartAspects();
    const struct {
        const char* what;
        std::string source;
        const char* volumeId;
        std::string sent;  // the reference as sent: the path text unchanged, or as the lookup found it
    } cases[] = {
        {"path text", VolumePathText(kVol2), kVol2, VolumePathText(kVol2)},
        {"UUID", kVol1, kVol1, FoundText(kVol1)},
        {"UUID in lower case", "60080e50001f2a1b000012345e8a0002", kVol2, FoundText(kVol2)},
    };
    for (const auto& c : cases) {
        ClearRecord();
        const size_t before = PiTsOf(Volume(c.volumeId)).size();
        const Named args{{"SystemName", systemName}, {"Name", "snap1"}, {"SyncType", "7"}, {"SourceElement", c.source}};
        ASSERT_EQ(0, Create(args)) << c.what;
        const auto pits = PiTsOf(Volume(c.volumeId));
        ASSERT_EQ(before + 1, pits.size()) << c.what;
        EXPECT_EQ((std::vector<std::string>{"Name:string:snap1", "SyncType:uint16:7", "Mode:uint16:null",
                                            "SourceElement:reference:" + c.sent, "SourceGroup:reference:null",
                                            "Consistency:uint16:null"}),
                  SentParams(kMethod))
            << c.what;

        // The answer's settings state names the new PiT.
        const CIMObjectPath state = SettingsState();
        ASSERT_FALSE(state.getClassName().isNull()) << c.what;
        const std::string pitText = KeyOf(state, "SettingData");
        const CIMObjectPath pit{String(pitText)};
        EXPECT_TRUE(kxsim::Repository::samePath(pit, pits.back())) << c.what;
        const std::string name = KeyOf(pit, "InstanceID");
        EXPECT_NE(std::string::npos, name.find(systemName)) << c.what;
        EXPECT_THROW(CIMObjectPath{String(name)}, Pegasus::Exception) << "a PiT name must not parse as a path";
        EXPECT_TRUE(HasLine(kTag, "CreateSynchronizationAspect: Method returned, retVal = 0 (0x0)")) << c.what;
        EXPECT_TRUE(HasLine(kTag, "SrcVol: " + c.sent)) << c.what;
    }
    // Without "SystemName" the empty text filters nothing: the first replication service and the
    // volume of that UUID on any system.
    ClearRecord();
    ASSERT_EQ(0, Create({{"Name", "n"}, {"SyncType", "7"}, {"SourceElement", kVol1}}));
    EXPECT_EQ(2u, PiTsOf(Volume(kVol1)).size());
    // The third volume has no PiT group: the provider refuses and the refusal is the result.
    ClearRecord();
    EXPECT_EQ(4, Create({{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", kVol3}}));
    EXPECT_TRUE(HasLine(kTag, "CreateSynchronizationAspect: Method failed, retVal = 4 (0x4)"));
    EXPECT_TRUE(PiTsOf(Volume(kVol3)).empty());
}

TEST_F(SingleAspectTest, TakesTheConsistencyGroupPiTOfTheNamedGroup) {
    StartAspects();
    const std::string groupText = groupPath.toString().str();
    const std::string foundGroup = ns + ":" + groupText;
    const struct {
        const char* what;
        Named args;
        std::vector<std::string> params;
    } cases[] = {
        {"group by ElementName (other letter case)",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceGroup", "1cg_ORACLE"}},
         {"Name:string:null", "SyncType:uint16:7", "Mode:uint16:null", "SourceElement:reference:null",
          "SourceGroup:reference:" + foundGroup, "Consistency:uint16:null"}},
        // The volume is resolved, yet the group wins; consistency goes with the group.
        {"group path with a volume and consistency",
         {{"SystemName", systemName},
          {"SyncType", "7"},
          {"SourceElement", kVol1},
          {"SourceGroup", groupText},
          {"consistency", "2"}},
         {"Name:string:null", "SyncType:uint16:7", "Mode:uint16:null", "SourceElement:reference:null",
          "SourceGroup:reference:" + groupText, "Consistency:uint16:2"}},
    };
    for (const auto& c : cases) {
        ClearRecord();
        const size_t volumePiTs = PiTsOf(Volume(kVol1)).size();
        const size_t groupPiTs = PiTsOf(groupPath).size();
        ASSERT_EQ(0, Create(c.args)) << c.what;
        EXPECT_EQ(c.params, SentParams(kMethod)) << c.what;
        EXPECT_EQ(groupPiTs + 1, PiTsOf(groupPath).size()) << c.what;
        EXPECT_EQ(volumePiTs, PiTsOf(Volume(kVol1)).size()) << c.what;
        EXPECT_EQ("NETAPP_ConsistencyGroupPiT", CIMObjectPath(String(KeyOf(SettingsState(), "SettingData")))
                                                    .getClassName()
                                                    .getString()
                                                    .str())
            << c.what;
    }
}

// A group of the same name on another array, listed first, is not the system's: the PiT is taken of
// the system's own group.
TEST_F(SingleAspectTest, GroupByNameIsTheSystemsOwn) {
    StartAspects();
    WithRepo([&](kxsim::Repository& r) {
        const CIMObjectPath other = Inst("NETAPP_ConsistencyGroup")
                                        .s("InstanceID", "600A0B80005AB3C0000000005F1EFFFF:CG:1")
                                        .s("ElementName", kGroupName)
                                        .add(r, ns);
        r.moveTo(ns, other, 0);
    });
    const size_t groupPiTs = PiTsOf(groupPath).size();
    ASSERT_EQ(0, Create({{"SystemName", systemName}, {"SyncType", "7"}, {"SourceGroup", kGroupName}}));
    EXPECT_EQ(groupPiTs + 1, PiTsOf(groupPath).size());
}

// Checks run in order; each refusal leaves the provider without a method call.
TEST_F(SingleAspectTest, RefusalsBeforeTheCall) {
    StartAspects();
    const std::string unknownUuid = "60080E50001F2A1B00001234DEADBEEF";
    const struct {
        const char* what;
        Named args;
        int result;
        std::string line;     // error-level line under the tag
        bool asksProvider;    // any request at all
    } cases[] = {
        {"two entries", {{"SystemName", systemName}, {"SyncType", "7"}}, 650009,
         "CreateSynchronizationAspect: Validation Failed: Insufficient Parameters", false},
        {"empty map", {}, 650009, "CreateSynchronizationAspect: Validation Failed: Insufficient Parameters", false},
        {"three entries without SyncType",
         {{"SystemName", systemName}, {"Name", "x"}, {"SourceElement", kVol1}}, 5,
         "SyncType is not provided. Cannot continue as it is required.", true},
        {"unknown system (SyncType missing too: the service comes first)",
         {{"SystemName", "NOSUCHSYSTEM"}, {"Name", "x"}, {"SourceElement", kVol1}}, 650015,
         "Class SNIA_ReplicationService for system NOSUCHSYSTEM not found", true},
        {"unknown UUID", {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", unknownUuid}}, 650015,
         " LUN UUID " + unknownUuid + " not found", true},
        // An empty text names no volume, although the inexact Name lookup takes any Name containing the text.
        {"empty SourceElement names no volume",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", ""}}, 650015, " LUN UUID  not found",
         true},
        {"volume of another system",
         {{"SystemName", kEmcSystem}, {"SyncType", "7"}, {"SourceElement", kVol1}}, 650015,
         std::string(" LUN UUID ") + kVol1 + " not found", true},
        {"unknown volume hides a good group",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", unknownUuid}, {"SourceGroup", kGroupName}},
         650015, " LUN UUID " + unknownUuid + " not found", true},
        {"unknown group", {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceGroup", "9NoSuchGroup"}}, 650015,
         " Replication Group 9NoSuchGroup not found", true},
    };
    for (const auto& c : cases) {
        ClearRecord();
        EXPECT_EQ(c.result, Create(c.args)) << c.what;
        EXPECT_TRUE(HasLine(kTag, c.line)) << c.what;
        EXPECT_TRUE(Calls(kMethod).empty()) << c.what;
        EXPECT_EQ(c.asksProvider, !sim->requests().empty()) << c.what;
    }
    EXPECT_EQ(0u, PiTCount());
}

// The parameters of each form as the provider receives them (answers scripted: the shapes only).
TEST_F(SingleAspectTest, TypedParametersOfEachForm) {
    StartAspects();
    const std::string vol1 = FoundText(kVol1);
    const std::string group = groupPath.toString().str();
    const struct {
        const char* what;
        Named args;
        std::vector<std::string> params;
    } cases[] = {
        {"an unrelated third key passes the count; neither form",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"Unrelated", "x"}},
         {"Name:string:null", "SyncType:uint16:7", "Mode:uint16:null"}},
        {"null texts: Name and mode absent, SyncType reads 0, ServiceAccessPoint counts",
         {{"SystemName", systemName}, {"Name", "null"}, {"SyncType", "null"}, {"mode", "null"},
          {"ServiceAccessPoint", "null"}},
         {"Name:string:null", "SyncType:uint16:0", "Mode:uint16:null", "ServiceAccessPoint:reference:null"}},
        {"numbers as atoi reads them, low 16 bits",
         {{"SystemName", systemName}, {"SyncType", "70007"}, {"mode", "3rd"}, {"ServiceAccessPoint", "anything"}},
         {"Name:string:null", "SyncType:uint16:4471", "Mode:uint16:3", "ServiceAccessPoint:reference:null"}},
        {"an overlong number saturates before its low 16 bits are taken; negative numbers wrap",
         {{"SystemName", systemName}, {"SyncType", "99999999999999999999"}, {"mode", "-1"}},
         {"Name:string:null", "SyncType:uint16:65535", "Mode:uint16:65535"}},
        {"element form with service access point and setting data (traced only)",
         {{"SystemName", systemName}, {"Name", "n"}, {"SyncType", "7"}, {"SourceElement", kVol1},
          {"ServiceAccessPoint", "x"}, {"replicationSettingData", "rsd"}},
         {"Name:string:n", "SyncType:uint16:7", "Mode:uint16:null", "SourceElement:reference:" + vol1,
          "SourceGroup:reference:null", "Consistency:uint16:null", "ServiceAccessPoint:reference:null"}},
        // No group named: both sources null, so the provider cannot take a PiT of the volume.
        {"consistency without a group",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", kVol1}, {"consistency", "3"}},
         {"Name:string:null", "SyncType:uint16:7", "Mode:uint16:null", "SourceElement:reference:null",
          "SourceGroup:reference:null", "Consistency:uint16:3"}},
        {"group form without consistency",
         {{"SystemName", systemName}, {"SyncType", "7"}, {"SourceGroup", group}, {"consistency", "null"}},
         {"Name:string:null", "SyncType:uint16:7", "Mode:uint16:null", "SourceElement:reference:null",
          "SourceGroup:reference:" + group, "Consistency:uint16:null"}},
    };
    for (const auto& c : cases) {
        ClearRecord();
        AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(0)));
        EXPECT_EQ(0, Create(c.args)) << c.what;
        EXPECT_EQ(c.params, SentParams(kMethod)) << c.what;
    }
    // "SourceElement" counts whenever present: "null" parses as a class-only path and is sent.
    ClearRecord();
    AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(0)));
    EXPECT_EQ(0, Create({{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", "null"}}));
    EXPECT_TRUE(HasLine(kTag, "SrcVol: null"));
    auto calls = Calls(kMethod);
    ASSERT_EQ(1u, calls.size());
    const kxsim::RecordedParam* source = calls[0].param("SourceElement");
    ASSERT_NE(nullptr, source);
    EXPECT_FALSE(source->isNull);
    EXPECT_EQ("null", source->text);
    EXPECT_EQ(0u, PiTCount());
}

TEST_F(SingleAspectTest, RequestTrace) {
    StartAspects();
    ASSERT_EQ(0, Create({{"SystemName", systemName},
                         {"Name", "nightly"},
                         {"SyncType", "7"},
                         {"mode", "2"},
                         {"SourceElement", kVol1},
                         {"replicationSettingData", "rsd-text"}}));
    const std::vector<std::string> expected = {"CreateSynchronizationAspect Parameters",
                                               "Name - nightly",
                                               "SyncType - 7",
                                               "Mode - 2",
                                               "SourceElement - " + FoundText(kVol1),
                                               "SourceGroup - None",
                                               "Consistency - None",
                                               "ServiceAccessPoint - NULL (always)",
                                               "ReplicationSettingData - rsd-text"};
    const auto lines = Lines(kTag);
    auto first = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_NE(lines.end(), first);
    ASSERT_GE(static_cast<size_t>(lines.end() - first), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(first, first + static_cast<long>(expected.size())));
}

// The provider's own refusals and odd answers, and the poisoned throw-away call of fault-retry mode.
TEST_F(SingleAspectTest, ProviderAnswers) {
    StartAspects();
    const struct {
        const char* what;
        Named args;
        int result;
    } cases[] = {
        {"SyncType 15 (fault-retry throw-away call)",
         {{"SystemName", systemName}, {"SyncType", "15"}, {"SourceElement", kVol1}}, 5},
        {"mode the provider does not know", {{"SystemName", systemName}, {"SyncType", "7"}, {"mode", "9"},
                                             {"SourceElement", kVol1}}, 5},
        {"no source at all", {{"SystemName", systemName}, {"SyncType", "7"}, {"Name", "x"}}, 5},
        {"consistency without a group", {{"SystemName", systemName}, {"SyncType", "7"}, {"consistency", "2"}}, 5},
    };
    for (const auto& c : cases) {
        ClearRecord();
        EXPECT_EQ(c.result, Create(c.args)) << c.what;
        EXPECT_EQ(1u, Calls(kMethod).size()) << c.what;
        EXPECT_TRUE(LogHas(std::string(kMethod) + ": Method failed, retVal = 5 (0x5)")) << c.what;
    }
    EXPECT_EQ(0u, PiTCount());

    // A return value that is no number reads as 99999; a CIM error of the invocation gives 1.
    ClearRecord();
    AnswerMethod(kMethod, kxcim::CIMValue(String("busy")));
    EXPECT_EQ(99999, Create({{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", kVol1}}));
    ClearRecord();
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.method = kMethod;
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.description = "array busy";
    sim->inject(f);
    EXPECT_EQ(1, Create({{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", kVol1}}));
    bool traced = false;
    for (const std::string& l : Lines(kTag))
        traced = traced || (l.rfind("SmisAspects.cpp: ", 0) == 0 &&
                            l.find(": Caught CIMException: CIM_ERR_FAILED: array busy") != std::string::npos);
    EXPECT_TRUE(traced);
    EXPECT_EQ(0u, PiTCount());
}

// A started job: watched (10 polls, 1 second apart) only for an EMC provider.
TEST_F(SingleAspectTest, JobRule) {
    const struct {
        const char* what;
        bool emc;
        kxsim::JobScript script;
        int result;
        int waits;  // -1: not counted (the watcher reads the job more than once per wait)
    } cases[] = {
        {"other vendor: not watched", false, Script({4}, 7, true), 0, 0},
        {"EMC: completed after two polls", true, Script({4, 4}, 7), 0, -1},
        // Still running after the polls: its outcome is unread, never an answer of success.
        {"EMC: still running after 10 polls", true, Script({4}, 7, true), SMIS_ERR_INTERNAL, 10},
        {"EMC: killed", true, Script({4}, 9), 9, -1},
        {"EMC: exception", true, Script({}, 10), 10, -1},
    };
    StartAspects();
    for (const auto& c : cases) {
        ClearRecord();
        clock.clearWaits();
        AnswerJob(kMethod, c.script);
        const Named args = c.emc ? Named{{"SystemName", kEmcSystem}, {"SyncType", "7"}, {"Name", "x"}}
                                 : Named{{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", kVol1}};
        EXPECT_EQ(c.result, Create(args)) << c.what;
        EXPECT_TRUE(HasLine(kTag, "CreateSynchronizationAspect: Job started")) << c.what;
        if (c.waits >= 0) {
            EXPECT_EQ(static_cast<size_t>(c.waits), clock.waits().size()) << c.what;
        }
        EXPECT_LE(clock.waits().size(), 10u) << c.what;
        for (uint64_t ms : clock.waitsMs()) EXPECT_EQ(1000u, ms) << c.what;
        if (c.waits == 0) {
            EXPECT_EQ(0u, CountOps("GetInstance")) << c.what;
        }
    }
}

// With a job, the simulated provider takes the PiT at once and still names it.
TEST_F(SingleAspectTest, SimulatedJobTakesThePiT) {
    ka::AspectOptions options;
    options.createJob = Script({4}, 7, true);
    StartAspects(options);
    ASSERT_EQ(0, Create({{"SystemName", systemName}, {"SyncType", "7"}, {"SourceElement", kVol1}}));
    EXPECT_EQ(1u, PiTsOf(Volume(kVol1)).size());
    EXPECT_FALSE(SettingsState().getClassName().isNull());
    EXPECT_EQ(0u, CountOps("GetInstance"));
}

}  // namespace
}  // namespace aspecttest
