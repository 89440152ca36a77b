// Replica preparation and creation: the argument checks and lookups of the preparation, the
// "CreateReplica" call built from the prepared vector, the provider's answers and jobs, and the HP EVA
// allocation-policy goal.
#include "ReplicaTestSupport.h"

namespace reptest {
namespace {

const char* const kPrepTag = "SMIS::PrepareCreateReplica";
const char* const kValidateTag = "SMIS::ValidateCreateReplica";
const char* const kCreateTag = "SMIS::CreateReplica";

class CreateReplicaTest : public ReplicaTest {
protected:
    // Rebuilds the InstanceID of a volume's setting, made of the system name, the word "setting"
    // and the volume id, so that the tests can name a setting without querying for it.
    std::string SettingId(const std::string& volumeId) const { return systemName + ":setting:" + volumeId; }
    // Parses path text back into an object path and reads its InstanceID key. Settings and pools
    // are compared through it, so the checks do not depend on how the rest of the path is written.
    std::string InstanceIdOf(const std::string& pathText) const {
        return KeyOf(CIMObjectPath(String(pathText)), "InstanceID");
    }
};

// Runs preparations that must fail, all against one started array. For each, the test checks the
// log line and its tag, whether the provider was asked, and that no replica call was sent.
TEST_F(CreateReplicaTest, PreparationRefusals) {
    StartReplicaEseries();
    struct Case {
        const char* what;
        Args args;
        const char* tag;
        // Compared with a line logged under the row's tag. The tag differs by stage: the argument
        // count and the service lookup report under the validation tag, the later lookups under
        // the preparation tag.
        std::string line;
        bool queried;  // the provider was asked anything
    };
    const std::string badUuid = "60080E50001F2A1B00001234DEADBEEF";
    const Case cases[] = {
        {"three arguments",
         {systemName, "snap", "4"},
         kValidateTag,
         "\tneed: systemName NewElementName CopyType(2-5) SourceVolume [TargetSettingId] [TargetPoolId]",
         false},
        {"unknown system",
         {"NOSUCHSYSTEM", "snap", "4", kVol1},
         kValidateTag,
         "Class CIM_StorageConfigurationService for system NOSUCHSYSTEM not found",
         true},
        {"unknown UUID", {systemName, "snap", "4", badUuid}, kPrepTag, " LUN UUID " + badUuid + " not found", true},
        {"setting InstanceID in other letter case", {systemName, "snap", "4", kVol1, "X"}, kPrepTag, "", true},
        {"unknown pool name",
         {systemName, "snap", "4", kVol1, "null", "NoSuchPool"},
         kPrepTag,
         "Class CIM_StoragePool: name NoSuchPool not found",
         true},
    };
    for (const Case& c0 : cases) {
        Case c = c0;
        // Picks out the setting row, the one row with five arguments. Its id and expected line
        // depend on the system name, so they are filled in here. Only the word "setting" changes
        // to upper case, so the refusal shows that InstanceIDs are compared with regard to case.
        if (c.args.size() == 5) {
            std::string upper = SettingId(kVol1);
            upper.replace(upper.find("setting"), 7, "SETTING");
            c.args[4] = upper;
            c.line = "Class CIM_StorageSetting: InstanceID " + upper + " not found";
        }
        ClearRecord();
        // Starts with an entry in the out vector, so that a refusal which cleared or partly filled
        // it would show.
        std::vector<std::string> prepared{"kept"};
        EXPECT_FALSE(action.PrepareCreateReplica(conn, c.args, prepared)) << c.what;
        EXPECT_EQ(std::vector<std::string>{"kept"}, prepared) << c.what;
        EXPECT_EQ(c.queried, !sim->requests().empty()) << c.what;
        EXPECT_TRUE(HasLine(c.tag, c.line)) << c.what;
        EXPECT_TRUE(Calls("CreateReplica").empty()) << c.what;
    }
}

// Checks the six prepared entries in their order: service path, element name, copy type, source
// path, setting path or "null", pool path or "null". CreateReplica takes this vector as its
// arguments, so a change of order here has to be made there too.
TEST_F(CreateReplicaTest, PreparationResolvesServiceSourceSettingAndPool) {
    StartReplicaEseries();
    std::string lowerUuid = kVol1;
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& ch : lowerUuid) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    struct Case {
        const char* what;
        Args args;
        std::string settingId;  // "" : entry 4 "null"
        std::string poolId;     // InstanceID of entry 5
        bool uuidLookup;
    };
    // The optional arguments have three spellings for "not given": left out, "null" and empty. In
    // all three the setting stays "null" and the pool falls back to the one that holds the source,
    // Pool01 for kVol1 and Pool02 for kVol5. "Volume_Group" shows that a pool can be found by part
    // of its ElementName.
    const Case cases[] = {
        {"UUID in other case, no setting, no pool: the source's pool",
         {systemName, "snap", "4", lowerUuid},
         "",
         systemName + ":Pool01",
         true},
        {"pool \"null\"", {systemName, "snap", "5", kVol1, "null", "null"}, "", systemName + ":Pool01", true},
        {"empty setting and pool", {systemName, "snap", "5", kVol1, "", ""}, "", systemName + ":Pool01", true},
        {"setting and a pool name that is part of an ElementName",
         {systemName, "snap", "4", kVol1, SettingId(kVol1), "Volume_Group"},
         SettingId(kVol1),
         systemName + ":Pool02",
         true},
        {"source as path text", {systemName, "snap", "7", VolumePathText(kVol5)}, "", systemName + ":Pool02", false},
    };
    for (const Case& c : cases) {
        // Needed in each round: the last row expects that the "assuming UUID" line is absent, and
        // the rows before it log that line.
        ClearRecord();
        Args args = c.args;
        std::vector<std::string> prepared;
        ASSERT_TRUE(action.PrepareCreateReplica(conn, args, prepared)) << c.what;
        ASSERT_EQ(6u, prepared.size()) << c.what;
        // LSI family: the service path carries the endpoint's namespace.
        EXPECT_EQ(0u, prepared[0].find(ns + ":NETAPP_StorageConfigurationService.")) << c.what;
        EXPECT_EQ(c.args[1], prepared[1]) << c.what;
        EXPECT_EQ(c.args[2], prepared[2]) << c.what;
        if (c.uuidLookup) {
            // The lookup returns the stored DeviceID, so the lower-case UUID comes back as kVol1
            // in its own spelling.
            EXPECT_EQ(kVol1, KeyOf(CIMObjectPath(String(prepared[3])), "DeviceID")) << c.what;
        } else {
            // Path text is passed on unchanged, without a UUID lookup.
            EXPECT_EQ(c.args[3], prepared[3]) << c.what;
        }
        EXPECT_EQ(c.uuidLookup, LogHas("assuming UUID(Name)")) << c.what;
        if (c.settingId.empty()) {
            EXPECT_EQ("null", prepared[4]) << c.what;
        } else {
            EXPECT_EQ(c.settingId, InstanceIdOf(prepared[4])) << c.what;
        }
        EXPECT_EQ(c.poolId, InstanceIdOf(prepared[5])) << c.what;
    }
}

TEST_F(CreateReplicaTest, SourceWithoutPoolGivesNullPoolEntry) {
    // The volume added below has no association to a pool. Preparation must still succeed and
    // leave the pool entry "null", unlike a pool name that is given but unknown, which is a
    // refusal.
    StartReplicaEseries();
    const std::string orphan = "60080E50001F2A1B000012345E8A0FFF";
    WithRepo([&](kxsim::Repository& r) {
        Inst("NETAPP_StorageVolume")
            .s("SystemCreationClassName", "NETAPP_StorageSystem")
            .s("SystemName", systemName)
            .s("CreationClassName", "NETAPP_StorageVolume")
            .s("DeviceID", orphan)
            .s("Name", orphan)
            .add(r, ns);
    });
    ClearRecord();
    Args args{systemName, "snap", "4", orphan};
    std::vector<std::string> prepared;
    ASSERT_TRUE(action.PrepareCreateReplica(conn, args, prepared));
    ASSERT_EQ(6u, prepared.size());
    EXPECT_EQ("null", prepared[5]);
    bool traced = false;
    // Only the start of the line is compared, since the text after it depends on the volume.
    for (const auto& l : Lines(kPrepTag))
        traced = traced || l.find("Pool CIM_StoragePool: not found for Storage Volume") == 0;
    EXPECT_TRUE(traced);
}

TEST_F(CreateReplicaTest, PoolNameScopeByVendor) {
    // IBM SVC (like 3PAR) takes a pool of any system, equal ignoring case; other vendors only pools of
    // the named system.
    struct Case {
        const char* prefix;
        bool found;
    };
    // Both arrays are SYS-0001 and get an extra pool of SYS-0002. The request spells it "farpool"
    // against the stored "FarPool", so the first row proves two things at once: the pool of
    // another system is accepted, and letter case is ignored.
    for (const Case& c : {Case{"IBMTSSVC", true}, Case{"HPEVA", false}}) {
        const DialectArray a{"root/x", c.prefix, "SYS-0001", "VOL-0001-01", "VOL-0001-02"};
        StartDialect(a);
        WithRepo([&](kxsim::Repository& r) {
            Inst(std::string(c.prefix) + "_StoragePool")
                .s("InstanceID", "SYS-0002:far")
                .s("ElementName", "FarPool")
                .add(r, ns);
        });
        ClearRecord();
        Args args{a.system, "snap", "4", a.sourceId, "null", "farpool"};
        std::vector<std::string> prepared;
        EXPECT_EQ(c.found, action.PrepareCreateReplica(conn, args, prepared)) << c.prefix;
        if (c.found) {
            ASSERT_EQ(6u, prepared.size());
            EXPECT_EQ("SYS-0002:far", InstanceIdOf(prepared[5]));
            // Other vendors than the LSI family keep the service path as enumerated.
            EXPECT_EQ(0u, prepared[0].find("IBMTSSVC_StorageConfigurationService.")) << prepared[0];
        } else {
            EXPECT_TRUE(HasLine(kPrepTag, "Class CIM_StoragePool: name farpool not found"));
        }
    }
}

// Runs the whole path, from preparation through the provider call to the objects on the array. The
// same vector that preparation filled is handed to CreateReplica unchanged.
TEST_F(CreateReplicaTest, PreparedVectorCreatesTheReplicaOnTheArray) {
    StartReplicaEseries();
    Args args{systemName, "snap_1", "4", kVol1};
    std::vector<std::string> prepared;
    ASSERT_TRUE(action.PrepareCreateReplica(conn, args, prepared));
    // Drops what the preparation recorded, so the calls and log lines checked below belong to the
    // creation.
    ClearRecord();
    std::string target = "untouched";
    ASSERT_EQ(0, action.CreateReplica(conn, prepared, target));

    auto calls = Calls("CreateReplica");
    ASSERT_EQ(1u, calls.size());
    // Names and types are compared by position, so the order in which the parameters are sent is
    // part of the check. The copy type is text in the prepared vector but must go out as a uint16.
    const std::vector<std::pair<std::string, std::string>> expected = {{"ElementName", "string"},
                                                                       {"CopyType", "uint16"},
                                                                       {"SourceElement", "reference"},
                                                                       {"TargetSettingGoal", "reference"},
                                                                       {"TargetPool", "reference"}};
    ASSERT_EQ(expected.size(), calls[0].params.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, calls[0].params[i].name);
        EXPECT_EQ(expected[i].second, calls[0].params[i].type);
    }
    EXPECT_EQ("4", calls[0].params[1].text);
    // The setting entry was "null", so the goal is sent as a null reference and not left out. The
    // pool was resolved from the source, so that reference has a value.
    EXPECT_TRUE(calls[0].params[3].isNull);
    EXPECT_FALSE(calls[0].params[4].isNull);

    // The replica exists, in the source's pool, tied to the source as a copy of type 4.
    const std::string targetId = KeyOf(CIMObjectPath(String(target)), "DeviceID");
    ASSERT_FALSE(targetId.empty()) << target;
    EXPECT_TRUE(VolumeExists(target));
    auto syncs = SyncsOfTarget(targetId);
    ASSERT_EQ(1u, syncs.size());
    EXPECT_EQ("4", PropText(syncs[0], "CopyType"));
    // SystemElement names the source of the copy, so it must contain the id of kVol1.
    EXPECT_NE(std::string::npos, PropText(syncs[0], "SystemElement").find(kVol1));

    EXPECT_TRUE(HasLine(kCreateTag, "Target Goal   - None:"));
    EXPECT_TRUE(HasLine(kCreateTag, "Copy Type     - 4:"));
    EXPECT_TRUE(HasLine(kCreateTag, "CreateReplica: Method, retVal = 0 (0x0)"));
    // The host line is compared by its beginning, up to "conn = ", because the value after that is
    // not known to the test.
    bool hostLine = false;
    for (const auto& l : Lines(kCreateTag))
        hostLine =
            hostLine || l.find(std::string("host = 127.0.0.1, userName = ") + smistest::kUser + " , conn = ") == 0;
    EXPECT_TRUE(hostLine);
    // The host line logs the user name; the password must not appear anywhere in the log.
    EXPECT_FALSE(LogHas(smistest::kPassword));
}

// Calls CreateReplica with hand-written vectors that the preparation would not produce. This
// separates three outcomes: refused before sending, sent and refused by the provider, and sent
// with a parameter turned into null.
TEST_F(CreateReplicaTest, ArgumentFormsAndProviderRefusals) {
    StartReplicaEseries();
    // Written out in full, with namespace and keys, because these rows skip the preparation that
    // normally supplies the service path.
    const std::string service =
        ns + ":NETAPP_StorageConfigurationService.CreationClassName=\"NETAPP_StorageConfigurationService\",Name=\"" +
        systemName + ":StorageConfigurationService\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" +
        systemName + "\"";
    const std::string source = VolumePathText(kVol8);
    struct Case {
        const char* what;
        Args args;
        int result;
        bool sent;
        const char* line;       // "" none
        const char* nullParam;  // a parameter sent as null ("" none)
    };
    // Four entries are the minimum: service, name, copy type and source. With five, the setting is
    // present and the pool is missing, so the pool is sent as null. The goal "xnullx" also becomes
    // null, so the word is recognized inside a longer text. Rows with result 5 are sent first and
    // get that code from the provider.
    const Case cases[] = {
        {"three arguments",
         {service, "r1", "4"},
         SMIS_ERR_INVALID_PARAM,
         false,
         "CreateReplica: Validation Failed: Invalid Parameters",
         ""},
        {"five arguments: null pool",
         {service, "r2", "5", source, "null"},
         0,
         true,
         "Target Pool   - None:",
         "TargetPool"},
        {"\"null\" goal: null goal",
         {service, "r3", "4", source, "xnullx", "null"},
         0,
         true,
         "Target Goal   - None:",
         "TargetSettingGoal"},
        {"empty element name", {service, "", "4", source}, 0, true, "", "ElementName"},
        {"copy type without digits sends 0",
         {service, "r4", "abc", source},
         5,
         true,
         "CreateReplica: Method failed, retVal = 5 (0x5)",
         ""},
        {"throw-away copy type 15", {service, "r5", "15", source}, 5, true, "Copy Type     - 15:", ""},
        {"service text that is no path", {"not a path!", "r6", "4", source}, SMIS_ERR_INTERNAL, false, "", ""},
        {"goal of an unknown setting",
         {service, "r7", "4", source, "CIM_StorageSetting.InstanceID=\"none\""},
         5,
         true,
         "",
         ""},
    };
    for (const Case& c : cases) {
        ClearRecord();
        Args args = c.args;
        // A marker that tells an out text left alone from one that was written, even if written as
        // empty.
        std::string target = "untouched";
        EXPECT_EQ(c.result, action.CreateReplica(conn, args, target)) << c.what;
        auto calls = Calls("CreateReplica");
        // Exactly one call when the row is sent, none otherwise, so a repeated call would fail the
        // test as well.
        EXPECT_EQ(c.sent ? 1u : 0u, calls.size()) << c.what;
        if (*c.line) {
            EXPECT_TRUE(HasLine(kCreateTag, c.line)) << c.what;
        }
        // In these rows a failure leaves the out text alone, while success must yield the path of
        // an existing volume.
        if (c.result != 0) {
            EXPECT_EQ("untouched", target) << c.what;
        } else {
            EXPECT_TRUE(VolumeExists(target)) << c.what;
        }
        if (c.result == SMIS_ERR_INTERNAL) {
            // A text that is no path reaches the outer handlers.
            bool caught = false;
            for (const auto& l : Lines(kCreateTag))
                caught = caught || l.find("Caught Exception: malformed object name") != std::string::npos;
            EXPECT_TRUE(caught) << c.what;
        }
        // Copy type "abc" is not stopped on the client side. It goes out as 0 and it is the
        // provider that answers 5.
        if (std::string(c.what) == "copy type without digits sends 0") {
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ("0", calls[0].param("CopyType")->text);
        }
        // The parameter must be there and be null. A parameter left out altogether would fail at
        // the pointer check.
        if (*c.nullParam && !calls.empty()) {
            const kxsim::RecordedParam* p = calls[0].param(c.nullParam);
            ASSERT_NE(nullptr, p) << c.what;
            EXPECT_TRUE(p->isNull) << c.what;
        }
    }
}

// Creation through a job: the result depends on the final state, 7 for success and 10 for failure
// here, and on whether the job ends at all.
TEST_F(CreateReplicaTest, JobOutcome) {
    struct Case {
        std::uint16_t finalState;
        int result;
        bool neverEnds;
        size_t polls;
    };
    // A job that never ends is polled 60 times; its outcome is then unread, never done.
    for (const Case& c :
         {Case{7, 0, false, 1}, Case{10, SMIS_ERR_INTERNAL, false, 1}, Case{7, SMIS_ERR_INTERNAL, true, 60}}) {
        kxsim::replication::ReplicationOptions options;
        kxsim::JobScript script;
        // The job reports state 4 while it is under way, then the final state, unless neverEnds
        // keeps it from getting there.
        script.states = {4, 4};
        script.finalState = c.finalState;
        script.neverEnds = c.neverEnds;
        options.createJob = script;
        StartReplicaEseries(options);
        // Drops waits recorded before this point, so that the count below is that of the job
        // watch.
        clock.clearWaits();
        Args args{systemName, "job_snap", "4", kVol8};
        std::vector<std::string> prepared;
        ASSERT_TRUE(action.PrepareCreateReplica(conn, args, prepared));
        std::string target;
        // A failed or unfinished job gives an error although the out text already holds the
        // target's path. Callers therefore cannot take a written target as a sign of success.
        EXPECT_EQ(c.result, action.CreateReplica(conn, prepared, target)) << c.finalState;
        // Written before the watch, whatever the job's outcome.
        EXPECT_TRUE(VolumeExists(target)) << c.finalState;
        EXPECT_TRUE(HasLine(kCreateTag, "CreateReplica: Job started"));
        // The waits are recorded by a virtual clock. For the job that never ends, 60 waits of 10
        // seconds make 600 seconds before the watch gives up, with none of that spent in real
        // time.
        EXPECT_EQ(c.polls, clock.waits().size()) << c.finalState;
        for (const auto& w : clock.waits()) EXPECT_EQ((KxVirtualClock::Wait{KxVirtualClock::Wait::Seconds, 10}), w);
    }
}

// A CIM error thrown by the provider must become an error code, with its text in the log, and must
// not escape to the caller.
TEST_F(CreateReplicaTest, ProviderErrorIsCaught) {
    StartReplicaEseries();
    Args args{systemName, "snap_e", "4", kVol8};
    std::vector<std::string> prepared;
    ASSERT_TRUE(action.PrepareCreateReplica(conn, args, prepared));
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    // The fault is tied to this one method and injected after the preparation. The second call at
    // the end of the test succeeds, so the fault applies to a single call.
    f.method = "CreateReplica";
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.description = "array busy";
    sim->inject(f);
    ClearRecord();
    std::string target = "untouched";
    EXPECT_EQ(SMIS_ERR_INTERNAL, action.CreateReplica(conn, prepared, target));
    // The exception comes before there is a target to write, unlike a job that fails later.
    EXPECT_EQ("untouched", target);
    bool caught = false;
    for (const auto& l : Lines(kCreateTag))
        caught = caught || l.find("Caught CIMException: CIM_ERR_FAILED: array busy") != std::string::npos;
    EXPECT_TRUE(caught);
    // The action lock was released on the way out: the next locked call goes through.
    EXPECT_EQ(0, action.CreateReplica(conn, prepared, target));
}

// Scripts the method's answer directly, to see what CreateReplica does with the return value
// alone, without a replica being made.
TEST_F(CreateReplicaTest, ScriptedAnswersByVendor) {
    // An answer 0 without "TargetElement" writes the empty text; a refusal leaves the out text and
    // makes the error report on IBM SVC only.
    const DialectArray svc{"root/ibm", "IBMTSSVC", "0000020060C14A12", "600507680C81012340000000000001",
                           "600507680C81012340000000000002"};
    struct Case {
        const char* what;
        bool eseries;
        kxcim::Uint32 answer;
        // The null pointer and the empty text mean different things here: null expects the marker
        // to survive, "" expects it to be overwritten with nothing.
        const char* target;  // nullptr: untouched
        bool reported;
    };
    const Case cases[] = {
        {"E-Series answers 0 without the element", true, 0, "", false},
        {"E-Series refuses", true, 32768, nullptr, false},
        {"IBM SVC refuses", false, 32768, nullptr, true},
    };
    for (const Case& c : cases) {
        if (c.eseries) {
            StartReplicaEseries();
        } else {
            StartDialect(svc);
        }
        Args args{systemName, "snap", "4", c.eseries ? std::string(kVol8) : svc.sourceId};
        std::vector<std::string> prepared;
        ASSERT_TRUE(action.PrepareCreateReplica(conn, args, prepared)) << c.what;
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = "CreateReplica";
        f.returnValue = kxcim::CIMValue(c.answer);
        sim->inject(f);
        ClearRecord();
        // Reports are compared as a difference from this count, so reports made earlier do not
        // disturb the result. A reported refusal must add exactly one.
        const size_t reportsBefore = log.errors().size();
        std::string target = "untouched";
        // The provider's code is returned unchanged, so a refusal of 32768 reaches the caller as
        // 32768, which the log shows as 0x8000.
        EXPECT_EQ(static_cast<int>(c.answer), action.CreateReplica(conn, prepared, target)) << c.what;
        EXPECT_EQ(c.target ? std::string(c.target) : std::string("untouched"), target) << c.what;
        EXPECT_EQ(c.reported ? reportsBefore + 1 : reportsBefore, log.errors().size()) << c.what;
        EXPECT_EQ(c.reported, HasLine(kCreateTag, "Error: Error code not found!")) << c.what;
        if (c.answer != 0) {
            EXPECT_TRUE(HasLine(kCreateTag, "CreateReplica: Method failed, retVal = 32768 (0x8000)")) << c.what;
        }
    }
}

// --- HP EVA allocation-policy goal ---

const char* const kEvaNs = "root/eva";
const char* const kEvaSystem = "5000-1FE1-5007-0710";

// Covers how the goal is chosen when the caller gives no setting on HP EVA. StartEva lays out the
// settings to choose from, CreateAndGoal makes one snapshot and returns the InstanceID of the goal
// that was sent, and lastTarget keeps the new snapshot's path for tests that go on to link it.
class HpEvaGoalTest : public CreateReplicaTest {
protected:
    void StartEva() {
        DialectArray a{kEvaNs, "HPEVA", kEvaSystem, "6005-08B4-0010-0001", "6005-08B4-0010-0002"};
        StartDialect(a);
        WithRepo([&](kxsim::Repository& r) {
            CIMObjectPath source = SourcePath();
            // Four settings exist but only "SRC-" is tied to the source. The policy goals are that
            // id with the policy name appended: "SRC-" and "ON_DEMAND" give "SRC-ON_DEMAND".
            // "SNAP-SETTING" stays unlinked until a test ties it to a snapshot.
            for (const char* id : {"SRC-", "SRC-FULLY_ALLOCATED", "SRC-ON_DEMAND", "SNAP-SETTING"}) {
                CIMObjectPath s = Inst("HPEVA_StorageSetting").s("InstanceID", id).add(r, ns);
                if (std::string(id) == "SRC-")
                    Inst("CIM_ElementSettingData").ref("ManagedElement", source).ref("SettingData", s).add(r, ns);
            }
        });
        ClearRecord();
    }
    CIMObjectPath SourcePath() const {
        return CIMObjectPath(
            String("HPEVA_StorageVolume.CreationClassName=\"HPEVA_StorageVolume\",DeviceID=\"6005-08B4-0010-0001\","
                   "SystemCreationClassName=\"HPEVA_StorageSystem\",SystemName=\"" +
                   std::string(kEvaSystem) + "\""));
    }
    // Prepares and creates a snapshot; the goal sent ("" when null).
    std::string CreateAndGoal(const std::string& setting = "null") {
        // The counter gives each snapshot of a test its own name, evasnap1, evasnap2 and so on.
        Args args{kEvaSystem, "evasnap" + std::to_string(++count_), "4", SourcePath().toString().str(), setting};
        std::vector<std::string> prepared;
        EXPECT_TRUE(action.PrepareCreateReplica(conn, args, prepared));
        // The fatal ASSERT macros cannot be used in a function that returns a value, so failures
        // come back as texts that match no InstanceID and make the caller's comparison fail.
        if (prepared.size() != 6) return "<not prepared>";
        // Leaves only the creation's requests on record, which callers rely on when they inspect
        // them after this returns.
        ClearRecord();
        std::string target;
        EXPECT_EQ(0, action.CreateReplica(conn, prepared, target));
        lastTarget = target;
        auto calls = Calls("CreateReplica");
        if (calls.size() != 1) return "<not sent>";
        const kxsim::RecordedParam* goal = calls[0].param("TargetSettingGoal");
        // A null goal comes back as empty text, which is how the tables write "no goal".
        if (goal == nullptr || goal->isNull) return "";
        return KeyOf(CIMObjectPath(String(goal->text)), "InstanceID");
    }
    std::string lastTarget;

private:
    int count_ = 0;
};

// The two keys run in opposite directions: on demand is "1" in the host key but "0" in the
// registry policy. That is why the precedence rows set both to the same value. With "1" in both,
// the host key alone would give SRC-ON_DEMAND, so SRC-FULLY_ALLOCATED shows that the registry
// decided.
TEST_F(HpEvaGoalTest, PolicySources) {
    struct Case {
        const char* what;
        const char* policyKey;     // HPEVA_SNAPSHOT_ALLOCATION_POLICY (nullptr: absent)
        const char* noSettingKey;  // HPEVA_NO_STORAGE_SETTING
        const char* hostKey;       // SMCONFIG_NAME_ENABLE_ONDEMAND_SNAPSHOT_ALLOCATION_POLICY
        const char* goal;
    };
    const Case cases[] = {
        {"no key", nullptr, nullptr, nullptr, "SRC-FULLY_ALLOCATED"},
        {"host key 1", nullptr, nullptr, "1", "SRC-ON_DEMAND"},
        {"registry policy 0 wins over the host key", "0", nullptr, "0", "SRC-ON_DEMAND"},
        {"registry policy 1 wins over the host key", "1", nullptr, "1", "SRC-FULLY_ALLOCATED"},
        {"no storage setting", nullptr, "1", nullptr, ""},
    };
    for (const Case& c : cases) {
        // A fresh array for each row: a snapshot left from the row before would count as an
        // existing replica and decide the goal in place of the policy.
        StartEva();
        kxtest::ScopedRegistry reg;
        if (c.policyKey) reg.set("Vellomarch", "HPEVA_SNAPSHOT_ALLOCATION_POLICY", c.policyKey);
        if (c.noSettingKey) reg.set("Vellomarch", "HPEVA_NO_STORAGE_SETTING", c.noSettingKey);
        if (c.hostKey) {
            log.setConfig("SMCONFIG_NAME_ENABLE_ONDEMAND_SNAPSHOT_ALLOCATION_POLICY", c.hostKey);
        } else {
            // The log object outlives the loop, so a host key set by an earlier row has to be
            // removed for rows that expect none.
            log.clearConfig("SMCONFIG_NAME_ENABLE_ONDEMAND_SNAPSHOT_ALLOCATION_POLICY");
        }
        EXPECT_EQ(c.goal, CreateAndGoal()) << c.what;
        if (!*c.goal) {
            EXPECT_TRUE(HasLine(kCreateTag, "Target Goal   - None:")) << c.what;
        }
    }
}

TEST_F(HpEvaGoalTest, GivenSettingIsTheGoalWithoutLookups) {
    StartEva();
    kxtest::ScopedRegistry reg;
    // This policy alone would lead to SRC-FULLY_ALLOCATED. The setting passed in is the other one,
    // so the result shows which of the two was used.
    reg.set("Vellomarch", "HPEVA_SNAPSHOT_ALLOCATION_POLICY", "1");
    EXPECT_EQ("SRC-ON_DEMAND", CreateAndGoal("SRC-ON_DEMAND"));
    // With a setting given, the associations that lead from the source to its settings and
    // replicas need not be followed.
    for (const auto& r : sim->requests()) {
        EXPECT_NE("References", r.operation);
        EXPECT_NE("AssociatorNames", r.operation);
    }
}

// Three snapshots of one source, where each outcome depends on those before it, so the steps
// cannot be reordered. The first finds no replica and uses the policy, the second finds one
// without a setting and sends no goal, the third finds a setting and sends that.
TEST_F(HpEvaGoalTest, ExistingReplicaOfTheCopyTypeGivesItsSetting) {
    StartEva();
    ASSERT_EQ("SRC-FULLY_ALLOCATED", CreateAndGoal());
    // Saved now because the next CreateAndGoal overwrites lastTarget.
    const std::string first = lastTarget;
    // Without a setting of the first snapshot: no goal.
    EXPECT_EQ("", CreateAndGoal());
    EXPECT_TRUE(HasLine(
        kCreateTag, "Not able to obtain snap volume storage setting instance, proceeding default allocation scheme"));
    // Ties a setting to the first snapshot only. The second still has none, yet the third creation
    // must find this one.
    WithRepo([&](kxsim::Repository& r) {
        CIMObjectPath setting = CIMObjectPath(String("HPEVA_StorageSetting.InstanceID=\"SNAP-SETTING\""));
        Inst("CIM_ElementSettingData")
            .ref("ManagedElement", CIMObjectPath(String(first)))
            .ref("SettingData", setting)
            .add(r, ns);
    });
    EXPECT_EQ("SNAP-SETTING", CreateAndGoal());
}

}  // namespace
}  // namespace reptest
