// Restore, synchronisation, detach and deletion of an existing copy, against the simulated E-Series
// array (clone pairs are NETAPP_VolumeCopySynchronized associations).
#include "EngineTestSupport.h"

namespace enginetest {
namespace {

const char* const kSource = "60080E50001F2A1B000012345E8A0002";  // Oracle_Data_02
const char* const kCopy = "60080E50001F2A1B000012345E8A0004";    // Exchange_DB
const char* const kFree = "60080E50001F2A1B000012345E8A0008";    // Scratch, unmapped
const char* const kMapped = "60080E50001F2A1B000012345E8A0001";  // Oracle_Data_01, mapped to host 1
const char* const kGone = "60080E50001F2A1B000012345E8AFFFF";

class CopyTest : public EngineTest {
protected:
    void Pair(LSISnapshot& s, int op) {
        AddPair(kSource, kCopy);
        Fill(s);
        s.m_SnapOperation = op;
        s.m_SourceDev = kSource;
        s.m_TargetDevPath = VolumePathText(kCopy);
        s.SetSnapStatus(1);  // a prepared device
        sim->clearRequests();
    }
    kxcim::Uint16 SyncState() {
        kxcim::Uint16 state = 0;
        sim->withRepository([&](kxsim::Repository& r) {
            auto refs = r.referencesTo(ns, CIMObjectPath(String(VolumePathText(kCopy))), "CIM_StorageSynchronized",
                                       "SyncedElement");
            if (refs.empty()) return;
            const auto& v = refs[0]->getProperty(refs[0]->findProperty("SyncState")).getValue();
            v.get(state);
        });
        return state;
    }
};

TEST_F(CopyTest, RestoreAndSyncOperateOnThePair) {
    LSISnapshot s;
    Pair(s, 6);
    EXPECT_EQ(22, s.SnapRestore(5));
    EXPECT_EQ(22, s.m_SnapStatus);
    auto calls = Calls("ModifySynchronization");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("5", Param(calls[0], "Operation"));
    EXPECT_TRUE(LogHas("Target Device friendly name: Exchange_DB"));

    s.m_SnapOperation = 5;
    s.SetSnapStatus(1);  // prepared again
    sim->clearRequests();
    EXPECT_EQ(5, s.SnapSyncOp(8, false));
    EXPECT_EQ(5, s.m_SnapStatus);
    calls = Calls("ModifySynchronization");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("8", Param(calls[0], "Operation"));
    EXPECT_EQ(9, SyncState());
    EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
}

TEST_F(CopyTest, RestoreAndSyncFailuresReportNothing) {
    struct Case {
        const char* name;
        int op;
        std::function<int(LSISnapshot&)> run;
        int failure;
    } cases[] = {
        {"restore", 6, [](LSISnapshot& s) { return s.SnapRestore(5); }, 23},
        {"sync", 4, [](LSISnapshot& s) { return s.SnapSyncOp(4, false); }, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Fill(s);
        s.m_SnapOperation = c.op;
        s.m_SourceDev = kSource;
        s.m_TargetDev = kFree;  // no pair: the provider refuses
        s.SetSnapStatus(1);     // a prepared device
        EXPECT_EQ(c.failure, c.run(s));
        EXPECT_EQ(c.failure, s.m_SnapStatus);
        EXPECT_TRUE(host.errors().empty());
        logger = &log;
    }
}

TEST_F(CopyTest, DetachSnapDetachesOnceEvenInFaultRetryMode) {
    FaultRetry(true);
    LSISnapshot s;
    Pair(s, 5);
    EXPECT_EQ(20, s.DetachSnap());
    EXPECT_EQ(1u, Calls("ModifySynchronization").size());
    EXPECT_EQ("2", Param(Calls("ModifySynchronization")[0], "Operation"));
    EXPECT_EQ(0u, PairsOfTarget(VolumePathText(kCopy)));
    EXPECT_EQ(kCopy, s.m_TargetDev);  // read from the path
    EXPECT_TRUE(LogHas("Device Exchange_DB detached"));
    // Gone now: 21, nothing reported by the operation.
    kxtest::RecordingSnapInfo host;
    s.SetLogger(&host);
    EXPECT_EQ(21, s.DetachSnap());
    EXPECT_TRUE(host.errors().empty());
    EXPECT_TRUE(LogHas(host, "Device Exchange_DB delete failed"));
}

// A detach carried out whose outcome is unread (its job no longer found or still running when the tries
// are used up, or its answer lost) is never counted done, whatever the provider did: 21, saying the copy
// may or may not be detached.
TEST_F(CopyTest, DetachWhoseOutcomeIsUnreadIsNeverCountedDone) {
    enum Kind { Vanishes, StillRuns, AnswerLost };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {{"job no longer found", Vanishes}, {"job still runs", StillRuns}, {"answer lost", AnswerLost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartSim();
        LSISnapshot s;
        Pair(s, 5);
        kxsim::Fault f;
        f.method = "ModifySynchronization";
        if (c.kind == AnswerLost) {
            f.kind = kxsim::FaultKind::ResetMidResponse;
        } else {
            kxsim::JobScript script;
            if (c.kind == Vanishes)
                script.end = kxsim::JobEnd::VanishInsteadOfFinal;
            else
                script.neverEnds = true;
            CIMObjectPath job;
            sim->withRepository([&](kxsim::Repository& r) { job = r.startJob(ns, "NETAPP_ConcreteJob", script); });
            f.kind = kxsim::FaultKind::MethodAnswer;
            f.carriedOut = true;
            f.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
            f.outParams.push_back(kxcim::CIMParamValue(kxcim::String("Job"), kxcim::CIMValue(job)));
        }
        const std::size_t fault = sim->inject(f);
        kxtest::RecordingSnapInfo host;
        s.SetLogger(&host);
        EXPECT_EQ(21, s.DetachSnap());
        EXPECT_EQ(1u, sim->faultHits(fault));
        EXPECT_EQ(0u, PairsOfTarget(VolumePathText(kCopy)));
        EXPECT_NE(std::string::npos, s.m_ErrorMsg.find("may or may not be detached")) << s.m_ErrorMsg;
        EXPECT_TRUE(LogHas(host, "may or may not be detached"));
        s.SetLogger(&log);
    }
}

// A clone's detach whose job is no longer found is settled by a read of the pair; a copy known by its
// UUID that the array no longer lists is no detached copy: 6, the device saying it is not there.
TEST_F(CopyTest, UnreadDetachOfACopyTheArrayNoLongerListsIsNotDone) {
    LSISnapshot s;
    Pair(s, 5);
    s.m_TargetDevPath.clear();
    s.m_TargetDev = kCopy;
    kxsim::JobScript gone;
    gone.end = kxsim::JobEnd::VanishInsteadOfFinal;
    const char* const service = "CIM_StorageConfigurationService";
    sim->withRepository([&](kxsim::Repository& r) {
        const kxsim::MethodHandler own = *r.findMethodHandler(ns, service, "ModifySynchronization");
        r.setMethodHandler(service, "ModifySynchronization",
                           [own, gone, this](kxsim::Repository& repo, const kxsim::MethodCall& call) {
                               (void)own(repo, call);
                               // Meanwhile the copy itself goes.
                               repo.remove(ns, CIMObjectPath(String(VolumePathText(kCopy))));
                               const CIMObjectPath job = repo.startJob(call.nameSpace, "NETAPP_ConcreteJob", gone);
                               kxsim::MethodResult started;
                               started.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
                               started.out.emplace_back(String("Job"), kxcim::CIMValue(job));
                               return started;
                           });
    });
    EXPECT_EQ(6, s.SnapSyncOp(2, false));
    EXPECT_EQ(1u, Calls("ModifySynchronization").size());
    EXPECT_NE(std::string::npos, s.m_ErrorMsg.find("not on the array")) << s.m_ErrorMsg;
}

TEST_F(CopyTest, SnapDeleteResults) {
    struct Case {
        const char* name;
        int op;
        const char* target;     // UUID
        bool byPath;            // name the target by its path only
        bool sourceUuid;
        int result;
        const char* method;     // the action's provider method
        size_t calls;
        bool volumeGone;        // the target volume no longer exists afterwards
        int host;
        const char* errorText;  // how the error's text begins
    } cases[] = {
        {"clone deleted", 5, kFree, false, true, 20, "ReturnToStoragePool", 1, true, 0, ""},
        {"clone by path", 5, kFree, true, true, 20, "ReturnToStoragePool", 1, true, 0, ""},
        {"already gone", 5, kGone, false, true, 20, "ReturnToStoragePool", 0, true, 0, ""},
        {"still mapped", 5, kMapped, true, true, 21, "ReturnToStoragePool", 0, false, 60551,
         "Snapshot::SnapDelete Device Oracle_Data_01 delete failed, Host mappings found: it is mapped to backup-host-01 ["},
        // A snapshot a host maps is neither detached nor removed.
        {"snapshot still mapped", 4, kMapped, true, true, 21, "ModifySynchronization", 0, false, 60551,
         "Snapshot::SnapDelete Device Oracle_Data_01 delete failed, Host mappings found: its volume ["},
        {"path of a vanished volume", 5, kGone, true, true, 21, "ReturnToStoragePool", 0, true, 0, ""},
        {"snapshot detached", 4, kCopy, true, true, 20, "ModifySynchronization", 1, true, 0, ""},
        {"snapshot without source UUID", 4, kCopy, true, false, 21, "ModifySynchronization", 0, false, 0, ""},
        // Its pair already gone (an earlier detach): the detach is refused, a read shows no pair, and its
        // volume is removed.
        {"snapshot without pair", 4, kFree, false, true, 20, "ModifySynchronization", 1, true, 0, ""},
        {"snapshot already gone", 4, kGone, false, true, 20, "ReturnToStoragePool", 0, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim();
        AddPair(kSource, kCopy);
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Fill(s);
        s.m_SnapOperation = c.op;
        if (c.sourceUuid) s.m_SourceDev = kSource;
        if (c.byPath) {
            s.m_TargetDevPath = VolumePathText(c.target);
        } else {
            s.m_TargetDev = c.target;
        }
        sim->clearRequests();
        EXPECT_EQ(c.result, s.SnapDelete());
        EXPECT_EQ(c.calls, Calls(c.method).size());
        EXPECT_EQ(!c.volumeGone, Exists(VolumePathText(c.target)));
        if (c.host == 0) {
            EXPECT_TRUE(host.errors().empty());
        } else {
            ASSERT_EQ(1u, host.errors().size());
            EXPECT_EQ(c.host, host.errors()[0].number);
            EXPECT_EQ(0u, host.errors()[0].text.find(c.errorText)) << host.errors()[0].text;
        }
        EXPECT_EQ(nullptr, s.m_Conn.m_pCIMClient.get());
        logger = &log;
    }
}

// The array's vendor decides between a detach and a deletion: a read of it that fails decides neither.
// The deletion fails (21) with the read's error, and nothing is sent.
TEST_F(CopyTest, SnapDeleteWhoseVendorCannotBeReadSendsNothing) {
    for (int op : {4, 5}) {
        SCOPED_TRACE(op);
        StartSim();
        kxtest::RecordingSnapInfo host;
        logger = &host;
        LSISnapshot s;
        Pair(s, op);
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::CimError;
        f.operation = "EnumerateInstanceNames";
        f.className = "CIM_ComputerSystem";
        f.cimCode = kxcim::CIM_ERR_NOT_FOUND;
        f.times = -1;
        sim->inject(f);
        EXPECT_EQ(21, s.SnapDelete());
        EXPECT_EQ(0u, ExtrinsicCount());
        EXPECT_TRUE(Exists(VolumePathText(kCopy)));
        EXPECT_EQ(1u, PairsOfTarget(VolumePathText(kCopy)));
        ASSERT_EQ(1u, host.errors().size());
        EXPECT_EQ(60541, host.errors()[0].number);
        EXPECT_NE(std::string::npos, host.errors()[0].text.find("The vendor of array")) << host.errors()[0].text;
        logger = &log;
    }
}

// Fault-retry mode: a deletion is sent twice with the target named by its UUID; a detach, which is
// not idempotent, is sent once (a read goes first) so that a successful detach reports 20.
TEST_F(CopyTest, SnapDeleteInFaultRetryMode) {
    FaultRetry(true);
    {
        LSISnapshot s;
        Pair(s, 4);
        EXPECT_EQ(20, s.SnapDelete());
        EXPECT_EQ(1u, Calls("ModifySynchronization").size());
        EXPECT_EQ(0u, PairsOfTarget(VolumePathText(kCopy)));
    }
    {
        LSISnapshot s;
        Fill(s);
        s.m_SnapOperation = 5;
        s.m_TargetDevPath = VolumePathText(kFree);
        sim->clearRequests();
        EXPECT_EQ(20, s.SnapDelete());
        const auto calls = Calls("ReturnToStoragePool");
        ASSERT_EQ(1u, calls.size());  // the second finds the volume gone (650008) before any call
        EXPECT_FALSE(Exists(VolumePathText(kFree)));
        EXPECT_TRUE(LogHas("Pegasus retry in faulty environment"));
    }
    FaultRetry(false);
}

TEST_F(CopyTest, FaultRetryModeForRestoreAndSync) {
    struct Case {
        const char* name;
        int op;
        std::function<int(LSISnapshot&)> run;
        int success;
        const char* operation;
    } cases[] = {
        {"restore", 6, [](LSISnapshot& s) { return s.SnapRestore(5); }, 22, "5"},
        {"sync", 5, [](LSISnapshot& s) { return s.SnapSyncOp(4, false); }, 5, "4"},
    };
    for (const Case& c : cases) {
        for (bool mode : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mode ? " fault-retry" : ""));
            StartSim();
            FaultRetry(mode);
            LSISnapshot s;
            Pair(s, c.op);
            EXPECT_EQ(c.success, c.run(s));
            const auto calls = Calls("ModifySynchronization");
            ASSERT_EQ(mode ? 2u : 1u, calls.size());
            if (mode) {
                EXPECT_EQ("55", Param(calls[0], "Operation"));
            }
            EXPECT_EQ(c.operation, Param(calls.back(), "Operation"));
        }
    }
    FaultRetry(false);
}

}  // namespace
}  // namespace enginetest
