// Volume deletion against the simulated E-Series array: argument checks, the object-path-or-UUID rule,
// the mapping refusal, the provider's answers (return-value types, jobs, refusals, CIM errors).
#include "ProvisioningTestSupport.h"

#include "support/DebugCapture.h"

namespace provtest {
namespace {

const char* const kTag = "SMIS::DeleteVol";
// Volumes of the E-Series fixture: 0001 is mapped to the first host, 0008 is not mapped.
const char* const kMappedId = "60080E50001F2A1B000012345E8A0001";
const char* const kFreeId = "60080E50001F2A1B000012345E8A0008";

class DeleteVolTest : public ProvisioningTest {};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(DeleteVolTest, OutcomesByArguments) {
    StartEseries();
    struct Case {
        const char* what;
        std::function<Args()> args;
        int result;
        bool sent;           // ReturnToStoragePool went out
        bool freeVolumeGone; // the unmapped volume left the array
        const char* line;    // an error-level line expected under the tag ("" none)
    };
    const Case cases[] = {
        {"one argument", [&] { return Args{systemName}; }, SMIS_ERR_INSUFFICIENT_PARAMS, false, false,
         "    need: SystemName VolumeID"},
        {"unknown system", [&] { return Args{"NOSUCHSYSTEM", kFreeId}; }, SMIS_ERR_NOT_IN_REPOSITORY, false, false,
         "Class CIM_StorageConfigurationService for system NOSUCHSYSTEM not found"},
        {"unknown UUID", [&] { return Args{systemName, "60080E50001F2A1B00001234DEADBEEF"}; },
         SMIS_ERR_VOLUME_NOT_FOUND, false, false,
         "Class CIM_StorageVolume: Lun UUID 60080E50001F2A1B00001234DEADBEEF not found"},
        {"mapped volume", [&] { return Args{systemName, kMappedId}; }, SMIS_ERR_HOST_MAPPINGS_FOUND, false, false,
         "Can not delete, Volume found 1 Host mappings"},
        // The reads before the removal decide it: the mapping read of a path that names no volume fails
        // (not found), which is no "mapped to no host".
        {"path of a volume that is gone: nothing is sent", [&] {
             return Args{systemName, VolumePathText("60080E50001F2A1B00001234DEADBEEF")};
         },
         SMIS_ERR_INTERNAL, false, false, ""},
        {"UUID in other letter case", [&] { return Args{systemName, Lower(kFreeId), "ignored"}; }, 0, true, true, ""},
    };
    for (const Case& c : cases) {
        ClearRecord();
        Args args = c.args();
        EXPECT_EQ(c.result, action.DeleteVol(conn, args)) << c.what;
        EXPECT_EQ(c.sent ? 1u : 0u, Calls("ReturnToStoragePool").size()) << c.what;
        EXPECT_EQ(!c.freeVolumeGone, VolumeExists(VolumePathText(kFreeId))) << c.what;
        EXPECT_TRUE(VolumeExists(VolumePathText(kMappedId))) << c.what;
        if (*c.line) {
            EXPECT_TRUE(HasLine(kTag, c.line)) << c.what;
        }
    }
}

TEST_F(DeleteVolTest, PathIsUsedWithoutLookupAndSentAsTheElement) {
    StartEseries();
    ClearRecord();
    Args args{systemName, VolumePathText(kFreeId)};
    EXPECT_EQ(0, action.DeleteVol(conn, args));
    EXPECT_FALSE(VolumeExists(VolumePathText(kFreeId)));
    EXPECT_FALSE(LogHas("assuming UUID(Name)"));
    auto calls = Calls("ReturnToStoragePool");
    ASSERT_EQ(1u, calls.size());
    ASSERT_EQ(1u, calls[0].params.size());
    EXPECT_EQ("TheElement", calls[0].params[0].name);
    EXPECT_EQ("reference", calls[0].params[0].type);
    EXPECT_NE(std::string::npos, calls[0].params[0].text.find(kFreeId));
    EXPECT_TRUE(HasLine(kTag, "ReturnToStoragePool: RetVal = 0 (0x0),  outParams size = 0"));
}

TEST_F(DeleteVolTest, UuidLookupTakesTheVolumeWhateverItsSystem) {
    StartEseries();
    ClearRecord();
    // The system argument names only the service; the UUID is searched on every system.
    Args args{systemName, kFreeId};
    EXPECT_EQ(0, action.DeleteVol(conn, args));
    EXPECT_TRUE(HasLine(kTag, "Supplied source volume is not a object path, assuming UUID(Name)"));
}

TEST_F(DeleteVolTest, JobOutcomeAndWaitsOnOwnWatcher) {
    struct Case {
        kxsim::JobScript script;
        int result;
    };
    kxsim::JobScript ok;
    ok.states = {4, 4};
    ok.finalState = 7;
    kxsim::JobScript killed;
    killed.states = {4};
    killed.finalState = 10;
    // No longer found, or still running after the tries: unread, never an answer of success.
    kxsim::JobScript gone;
    gone.end = kxsim::JobEnd::VanishInsteadOfFinal;
    kxsim::JobScript running;
    running.neverEnds = true;
    for (const Case& c : {Case{ok, 0}, Case{killed, 10}, Case{gone, 1}, Case{running, 1}}) {
        kxsim::provisioning::ProvisioningOptions options;
        options.deleteJob = c.script;
        StartEseries(options);
        ClearRecord();
        clock.clearWaits();
        kxtest::DebugCapture debug;
        Args args{systemName, kFreeId};
        EXPECT_EQ(c.result, action.DeleteVol(conn, args));
        EXPECT_EQ(c.result == 1, action.LastOutcome().unread());
        EXPECT_TRUE(HasLine(kTag, "ReturnToStoragePool: Job started"));
        // Polls 10 seconds apart; the watcher has no host logger, so its lines reach the debug log only.
        ASSERT_FALSE(clock.waits().empty());
        for (const auto& w : clock.waits()) EXPECT_EQ((KxVirtualClock::Wait{KxVirtualClock::Wait::Seconds, 10}), w);
        EXPECT_FALSE(LogHas("Try "));
        bool debugTry = false;
        for (const auto& l : debug.lines()) debugTry = debugTry || l.text.find("Try ") == 0;
        EXPECT_TRUE(debugTry);
        conn.DisconnectCimom();
        sim.reset();
    }
}

TEST_F(DeleteVolTest, ReturnValueTypesAndFailures) {
    StartEseries();
    struct Case {
        const char* what;
        kxcim::CIMValue answer;
        int result;
    };
    const Case cases[] = {
        {"decimal text", kxcim::CIMValue(kxcim::String("4")), 4},
        {"sint32", kxcim::CIMValue(kxcim::Sint32(6)), 6},
        {"uint16 is not read", kxcim::CIMValue(kxcim::Uint16(0)), 99999},
    };
    for (const Case& c : cases) {
        ClearRecord();
        AnswerMethod("ReturnToStoragePool", c.answer);
        Args args{systemName, kFreeId};
        EXPECT_EQ(c.result, action.DeleteVol(conn, args)) << c.what;
        std::string failed = "ReturnToStoragePool: Method failed, retVal = " + std::to_string(c.result);
        bool traced = false;
        for (const auto& l : Lines(kTag)) traced = traced || l.compare(0, failed.size(), failed) == 0;
        EXPECT_TRUE(traced) << c.what;
        // E-Series is no IBM SVC provider: nothing reported to the host.
        EXPECT_TRUE(log.errors().empty()) << c.what;
    }
}

TEST_F(DeleteVolTest, ProviderCimErrorIsCaught) {
    StartEseries();
    ClearRecord();
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.method = "ReturnToStoragePool";
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.description = "array busy %s %n";
    sim->inject(f);
    Args args{systemName, kFreeId};
    EXPECT_EQ(SMIS_ERR_INTERNAL, action.DeleteVol(conn, args));
    bool traced = false;
    for (const auto& l : Lines(kTag)) {
        if (l.rfind("ReturnToStoragePool: SmisProvisioning.cpp: ", 0) == 0 &&
            l.find(": Caught CIMException: CIM_ERR_FAILED: array busy %s %n") != std::string::npos)
            traced = true;
    }
    EXPECT_TRUE(traced) << ::testing::PrintToString(Lines(kTag));
    EXPECT_TRUE(VolumeExists(VolumePathText(kFreeId)));
}

}  // namespace
}  // namespace provtest
