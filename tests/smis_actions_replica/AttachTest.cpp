// Replica attachment: argument and lookup refusals, the method and in-parameters per vendor (the IBM
// SVC copy rates, grain size and copy-type translation), the provider's answers and jobs, and the
// synchronisation path handed back.
#include "ReplicaTestSupport.h"

#include "sim/SyncMethods.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace reptest {
namespace {

const char* const kTag = "SMIS::AttachModRep";
// A second array that no action here is asked to work on. EseriesOutcomes gives it one volume,
// kOtherVol, to show that a UUID is searched on the named system only.
const char* const kOtherSystem = "600A0B80005AB3C0000000009999FFFF";
const char* const kOtherVol = "60080E50001F2A1B000099995E8A0001";
// A Name that is part of kVol5's Name (but not of the partial id the tests ask for).
const char* const kShortVol = "2345E8A0005";

class AttachTest : public ReplicaTest {};

TEST_F(AttachTest, EseriesOutcomes) {
    struct Case {
        const char* what;
        // Called after the array of the case has started, so that systemName is read at that time
        // and not when the table is made.
        std::function<Args()> args;
        int result;
        bool sent;
        std::string line;        // under the tag, "" none
        const char* attachedId;  // the volume that became a replica ("" none)
    };
    // The first three cases stop before the provider's method is called. The two with result 5 do
    // reach it, and its refusal comes back unchanged as the result.
    const Case cases[] = {
        {"three arguments",
         [&] {
             return Args{systemName, "4", kVol8};
         },
         SMIS_ERR_INSUFFICIENT_PARAMS, false, "need: SystemName CopyType SrcVol RepVol", ""},
        {"unknown system",
         [&] {
             return Args{"NOSUCHSYSTEM", "4", kVol8, kVol5};
         },
         SMIS_ERR_NOT_IN_REPOSITORY, false, "Class CIM_StorageConfigurationService for system NOSUCHSYSTEM not found",
         ""},
        {"replica UUID of another system only",
         [&] {
             return Args{systemName, "4", kVol8, kOtherVol};
         },
         SMIS_ERR_NOT_IN_REPOSITORY, false, std::string(" LUN UUID ") + kOtherVol + " not found", ""},
        {"source path, replica by a part of its Name",
         [&] {
             // This text occurs in the Name of kVol5. kShortVol is one character shorter than the
             // text, so it can't contain it and does not compete.
             return Args{systemName, "4", VolumePathText(kVol8), "12345E8A0005"};
         },
         0, true, "AttachOrModifyReplica: RetVal = 0 (0x0),  outParams size = 0", kVol5},
        // A volume whose Name equals the replica id wins over an earlier one whose Name contains it.
        {"replica Name equal to one volume and part of another",
         [&] {
             return Args{systemName, "4", VolumePathText(kVol8), kShortVol};
         },
         0, true, "AttachOrModifyReplica: RetVal = 0 (0x0),  outParams size = 0", kShortVol},
        {"replica smaller than the source: refused",
         [&] {
             return Args{systemName, "4", kVol1, kVol8};
         },
         5, true, "AttachOrModifyReplica: Method failed, retVal = 5 (0x5)", ""},
        {"throw-away call: copy type 55, source as replica",
         [&] {
             return Args{systemName, "55", kVol8, kVol8};
         },
         5, true, "", ""},
    };
    for (const Case& c : cases) {
        StartReplicaEseries();
        WithRepo([&](kxsim::Repository& r) {
            // The foreign volume shares namespace and class with the local ones and differs by
            // SystemName, so the system must rule it out. With 2^30 blocks of 512 bytes, which is
            // 512 GiB, its size gives no reason for a refusal. The same size lets kShortVol below
            // take a copy of kVol8.
            Inst("NETAPP_StorageVolume")
                .s("SystemCreationClassName", "NETAPP_StorageSystem")
                .s("SystemName", kOtherSystem)
                .s("CreationClassName", "NETAPP_StorageVolume")
                .s("DeviceID", kOtherVol)
                .s("Name", kOtherVol)
                .u64("BlockSize", 512)
                .u64("NumberOfBlocks", 1ull << 30)
                .add(r, ns);
            Inst("NETAPP_StorageVolume")
                .s("SystemCreationClassName", "NETAPP_StorageSystem")
                .s("SystemName", systemName)
                .s("CreationClassName", "NETAPP_StorageVolume")
                .s("DeviceID", kShortVol)
                .s("Name", kShortVol)
                .u64("BlockSize", 512)
                .u64("NumberOfBlocks", 1ull << 30)
                .add(r, ns);
        });
        ClearRecord();
        Args args = c.args();
        // A marker that a failed call must leave in place. An empty start value could not show
        // whether the call had written an empty path.
        std::string syncPath = "untouched";
        EXPECT_EQ(c.result, action.AttachModRep(conn, args, syncPath)) << c.what;
        auto calls = Calls("AttachOrModifyReplica");
        EXPECT_EQ(c.sent ? 1u : 0u, calls.size()) << c.what;
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(kTag, c.line)) << c.what;
        }
        // Checks the pairs of all four volumes and not just the expected one, so that an
        // attachment to the wrong target is noticed. An empty attachedId equals none of the ids,
        // so each must then have 0.
        for (const char* id : {kVol5, kVol8, kOtherVol, kShortVol})
            EXPECT_EQ(std::string(c.attachedId) == id ? 1u : 0u, SyncsOfTarget(id).size()) << c.what << " " << id;
        if (c.result != 0) {
            EXPECT_EQ("untouched", syncPath) << c.what;
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        // Order, names and the type of CopyType are part of what the provider is sent. The copy
        // type arrives as text in the arguments and must go out as a uint16.
        ASSERT_EQ(3u, calls[0].params.size()) << c.what;
        EXPECT_EQ("SourceElement", calls[0].params[0].name);
        EXPECT_EQ("TargetElement", calls[0].params[1].name);
        EXPECT_EQ("CopyType", calls[0].params[2].name);
        EXPECT_EQ("uint16", calls[0].params[2].type);
        EXPECT_EQ("4", calls[0].params[2].text);
        EXPECT_EQ("4", PropText(SyncsOfTarget(c.attachedId)[0], "CopyType"));
        // The pair's synchronisation path: the array's volume-copy association of the two volumes.
        EXPECT_NE(std::string::npos, syncPath.find("NETAPP_VolumeCopySynchronized")) << syncPath;
        EXPECT_NE(std::string::npos, syncPath.find(kVol8)) << syncPath;
        EXPECT_NE(std::string::npos, syncPath.find(c.attachedId)) << syncPath;
    }
}

TEST_F(AttachTest, JobOutcome) {
    struct Case {
        std::uint16_t finalState;
        int result;
        bool neverEnds;
        size_t polls;
    };
    // A job that never ends is polled 1500 times; its outcome is then unread, never done.
    for (const Case& c : {Case{7, 0, false, 1}, Case{10, 10, false, 1}, Case{7, SMIS_ERR_INTERNAL, true, 1500}}) {
        kxsim::replication::ReplicationOptions options;
        kxsim::JobScript script;
        // The job starts in state 4 and then moves to finalState. State 7 gives result 0, and 10
        // comes back as the result. With neverEnds set, the 7 of the third case is not reached.
        script.states = {4};
        script.finalState = c.finalState;
        script.neverEnds = c.neverEnds;
        options.attachJob = script;
        StartReplicaEseries(options);
        // Waits from starting the array must not count, since the test takes the number of waits
        // as the number of polls.
        clock.clearWaits();
        Args args{systemName, "4", kVol8, kVol5};
        std::string syncPath = "untouched";
        EXPECT_EQ(c.result, action.AttachModRep(conn, args, syncPath)) << c.finalState;
        EXPECT_TRUE(HasLine(kTag, "AttachOrModifyReplica: Job started"));
        // The path is written only when the job is known to have ended well; an outcome that was
        // not read counts as a failure.
        EXPECT_EQ(c.result == 0, syncPath != "untouched") << c.finalState;
        EXPECT_EQ(c.polls, clock.waits().size()) << c.finalState;
        // Each wait is 45 seconds on the virtual clock. The 1500 polls of the endless job come to
        // 67500 seconds, or 18 hours and 45 minutes, which a test can't spend in real time.
        for (const auto& w : clock.waits()) EXPECT_EQ((KxVirtualClock::Wait{KxVirtualClock::Wait::Seconds, 45}), w);
    }
}

TEST_F(AttachTest, ProviderErrorIsCaughtWithTheLabel) {
    StartReplicaEseries();
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.method = "AttachOrModifyReplica";
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.description = "array busy";
    // The injected error serves one call: the second attachment at the end succeeds without
    // anything being removed from the simulator.
    sim->inject(f);
    Args args{systemName, "4", kVol8, kVol5};
    std::string syncPath = "untouched";
    EXPECT_EQ(SMIS_ERR_INTERNAL, action.AttachModRep(conn, args, syncPath));
    EXPECT_EQ("untouched", syncPath);
    bool caught = false;
    // The line must begin with the method label and the source file name and must contain the
    // error. What stands between them is left open, so the test does not depend on it.
    for (const auto& l : Lines(kTag))
        caught = caught || (l.find("AttachOrModifyReplica:SmisReplica.cpp:") == 0 &&
                            l.find("Caught CIMException: CIM_ERR_FAILED: array busy") != std::string::npos);
    EXPECT_TRUE(caught);
    // The action lock was released: the next attachment goes through.
    EXPECT_EQ(0, action.AttachModRep(conn, args, syncPath));
}

// Holds the action lock in the test thread while a second thread runs the action. An E-Series call
// must wait at the lock, and an HP EVA call must reach the provider regardless. Creation and
// attachment are both tried with each array.
TEST_F(AttachTest, ActionLockHeldOnlyForTheLsiFamily) {
    const DialectArray eva{"root/eva", "HPEVA", "5000-1FE1-5007-0710", "6005-08B4-0010-0001", "6005-08B4-0010-0002"};
    // Path text of the array's configuration service. For NETAPP the Name key carries the system
    // name and a colon in front, as in SYSTEM:StorageConfigurationService; the HP EVA name has no
    // such part.
    auto serviceText = [](const std::string& P, const std::string& system) {
        return P + "_StorageConfigurationService.CreationClassName=\"" + P + "_StorageConfigurationService\",Name=\"" +
               (P == "NETAPP" ? system + ":" : std::string()) +
               "StorageConfigurationService\",SystemCreationClassName=\"" + P + "_StorageSystem\",SystemName=\"" +
               system + "\"";
    };
    auto evaVolume = [&](const std::string& id) {
        return "HPEVA_StorageVolume.CreationClassName=\"HPEVA_StorageVolume\",DeviceID=\"" + id +
               "\",SystemCreationClassName=\"HPEVA_StorageSystem\",SystemName=\"" + eva.system + "\"";
    };
    for (bool create : {false, true}) {
        for (bool lsi : {true, false}) {
            if (lsi) {
                StartReplicaEseries();
            } else {
                StartDialect(eva);
            }
            kxtest::ScopedRegistry reg;
            reg.set("Vellomarch", "HPEVA_NO_STORAGE_SETTING", "1");
            const char* method = create ? "CreateReplica" : (lsi ? "AttachOrModifyReplica" : "AttachReplica");
            Args args;
            if (create) {
                args = lsi ? Args{serviceText("NETAPP", systemName), "locked", "4", VolumePathText(kVol8)}
                           : Args{serviceText("HPEVA", eva.system), "unlocked", "4", evaVolume(eva.sourceId)};
            } else {
                args = lsi ? Args{systemName, "4", VolumePathText(kVol8), VolumePathText(kVol5)}
                           : Args{eva.system, "4", eva.sourceId, eva.targetId};
            }
            std::string out;
            std::atomic<int> result{-1};
            // Taken before the worker exists, so that the worker can't get past the lock first.
            SmisAction::m_Lock.enter(true);
            std::thread worker([&] {
                result = create ? action.CreateReplica(conn, args, out) : action.AttachModRep(conn, args, out);
            });
            // Wait (bounded) for the call to reach the provider; an LSI-family call must not while the
            // lock is held, so there the wait runs out after the lookups have been answered.
            bool sent = false;
            // The wait ends as soon as the call is seen. The HP EVA side gets up to 2000 sleeps of
            // a millisecond, since its call has to arrive. The E-Series side gets 20, as it is
            // expected to run out each time and a longer limit would only slow the test.
            for (int i = 0; i < (lsi ? 20 : 2000) && !sent; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                sent = !Calls(method).empty();
            }
            // An EXPECT and not an ASSERT: leaving the function here would destroy a thread that
            // has not been joined, which ends the program, and would leave the lock held.
            EXPECT_EQ(!lsi, sent) << method;
            // Must come before the join. An E-Series worker is waiting for this lock, so joining
            // first would block both threads for good.
            SmisAction::m_Lock.leave();
            worker.join();
            EXPECT_EQ(0, result.load()) << method;
            EXPECT_EQ(1u, Calls(method).size()) << method;
        }
    }
}

TEST_F(AttachTest, ScriptedAnswersByVendor) {
    // An answer 0 writes the pair's path even when none is found; a refusal leaves the out text and
    // makes the error report on IBM SVC only.
    const DialectArray svc{"root/ibm", "IBMTSSVC", "0000020060C14A12", "600507680C81012340000000000001",
                           "600507680C81012340000000000002"};
    const DialectArray eva{"root/eva", "HPEVA", "5000-1FE1-5007-0710", "6005-08B4-0010-0001", "6005-08B4-0010-0002"};
    struct Case {
        const char* what;
        const DialectArray* array;
        kxcim::Uint32 answer;
        const char* syncPath;  // nullptr: untouched
        bool reported;
    };
    // The answer 32768 comes back unchanged as the result for both vendors, with the failure line
    // in the trace; only IBM SVC adds an error report. An answer of 0 without a pair counts as
    // success and overwrites the marker with an empty path.
    const Case cases[] = {
        {"HP EVA answers 0 and made no pair", &eva, 0, "", false},
        {"HP EVA refuses", &eva, 32768, nullptr, false},
        {"IBM SVC refuses", &svc, 32768, nullptr, true},
    };
    for (const Case& c : cases) {
        StartDialect(*c.array);
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = "AttachReplica";
        f.returnValue = kxcim::CIMValue(c.answer);
        sim->inject(f);
        // Reports are counted as a difference, so those left by earlier cases do not matter.
        const size_t reportsBefore = log.errors().size();
        Args args{c.array->system, "4", c.array->sourceId, c.array->targetId};
        std::string syncPath = "untouched";
        EXPECT_EQ(static_cast<int>(c.answer), action.AttachModRep(conn, args, syncPath)) << c.what;
        EXPECT_EQ(c.syncPath ? std::string(c.syncPath) : std::string("untouched"), syncPath) << c.what;
        const auto reports = log.errors();
        EXPECT_EQ(c.reported ? reportsBefore + 1 : reportsBefore, reports.size()) << c.what;
        EXPECT_EQ(c.reported, HasLine(kTag, "Error: Error code not found!")) << c.what;
        if (c.reported && !reports.empty()) {
            EXPECT_EQ((kxtest::RecordingSnapInfo::ErrorReport{32768, "Error code not found!"}), reports.back());
        }
        if (c.answer != 0) {
            EXPECT_TRUE(HasLine(kTag, "AttachOrModifyReplica: Method failed, retVal = 32768 (0x8000)")) << c.what;
        }
    }
}

// --- IBM SVC and HP EVA: "AttachReplica" ---

struct Param {
    std::string name;
    std::string type;
    std::string text;  // "*" any
};

TEST_F(AttachTest, AttachReplicaParametersByVendorAndSettings) {
    const DialectArray svc{"root/ibm", "IBMTSSVC", "0000020060C14A12", "600507680C81012340000000000001",
                           "600507680C81012340000000000002"};
    const DialectArray eva{"root/eva", "HPEVA", "5000-1FE1-5007-0710", "6005-08B4-0010-0001", "6005-08B4-0010-0002"};
    struct Case {
        const char* what;
        const DialectArray* array;
        std::string copyType;
        std::vector<std::pair<std::string, std::string>> registry;  // Vellomarch keys
        std::vector<std::pair<std::string, std::string>> host;      // array configuration
        std::vector<Param> params;                                  // after SourceElement, TargetElement
    };
    const Param svcName{"ElementName", "string", "vol_02"};
    // For IBM SVC the copy type is translated: 4, 5 and 7 are sent as 4, and 6 as 5; HP EVA gets
    // its 5 unchanged. Rates go out for types 4 and 5 only. A clone takes a clean rate of 0 and a
    // background rate of 100 as given, but a clean rate of 150 is sent as 50, and the registry's
    // 80 beats the host's 30. Grain size 64 is kept, 128 becomes 256, and type 6 sends none.
    const Case cases[] = {
        {"SVC snapshot: zero rates",
         &svc,
         "4",
         {},
         {},
         {{"BackgroundCopyRate", "uint16", "0"}, {"CleanRate", "uint16", "0"}, svcName, {"CopyType", "uint16", "4"}}},
        {"SVC clone: clean rate 150 is replaced, the registry background rate wins",
         &svc,
         "5",
         {{"IBMSVC_FC_BACKGROUNDCOPYRATE", "80"}},
         {{"SMCONFIG_NAME_IBMSVC_CLEAN_RATE", "150"}, {"SMCONFIG_NAME_IBMSVC_BACKGROUND_COPY_RATE", "30"}},
         {{"CleanRate", "sint32", "50"},
          {"BackgroundCopyRate", "uint16", "80"},
          {"Incremental", "boolean", "*"},
          svcName,
          {"CopyType", "uint16", "4"}}},
        {"SVC clone: host rates in range",
         &svc,
         "5",
         {},
         {{"SMCONFIG_NAME_IBMSVC_CLEAN_RATE", "0"}, {"SMCONFIG_NAME_IBMSVC_BACKGROUND_COPY_RATE", "100"}},
         {{"CleanRate", "sint32", "0"},
          {"BackgroundCopyRate", "uint16", "100"},
          {"Incremental", "boolean", "*"},
          svcName,
          {"CopyType", "uint16", "4"}}},
        {"SVC reverse copy: type 5, no rates, no grain size",
         &svc,
         "6",
         {{"IBMSVC_MAP_GRAIN_SIZE", "64"}},
         {},
         {svcName, {"CopyType", "uint16", "5"}}},
        {"SVC grain size 128 becomes 256",
         &svc,
         "7",
         {{"IBMSVC_MAP_GRAIN_SIZE", "128"}},
         {},
         {svcName, {"GrainSize", "uint16", "256"}, {"CopyType", "uint16", "4"}}},
        {"SVC grain size 64",
         &svc,
         "4",
         {{"IBMSVC_MAP_GRAIN_SIZE", "64"}},
         {},
         {{"BackgroundCopyRate", "uint16", "0"},
          {"CleanRate", "uint16", "0"},
          svcName,
          {"GrainSize", "uint16", "64"},
          {"CopyType", "uint16", "4"}}},
        {"HP EVA: source, target and copy type only",
         &eva,
         "5",
         {{"IBMSVC_MAP_GRAIN_SIZE", "64"}},
         {},
         {{"CopyType", "uint16", "5"}}},
    };
    for (const Case& c : cases) {
        StartDialect(*c.array);
        kxtest::ScopedRegistry reg;
        for (const auto& kv : c.registry) reg.set("Vellomarch", kv.first, kv.second);
        // Both rates are cleared before the case sets its own, so a rate from the clone cases
        // can't reach a later case.
        for (const char* key : {"SMCONFIG_NAME_IBMSVC_CLEAN_RATE", "SMCONFIG_NAME_IBMSVC_BACKGROUND_COPY_RATE"})
            log.clearConfig(key);
        for (const auto& kv : c.host) log.setConfig(kv.first, kv.second);
        Args args{c.array->system, c.copyType, c.array->sourceId, c.array->targetId};
        std::string syncPath;
        EXPECT_EQ(0, action.AttachModRep(conn, args, syncPath)) << c.what;
        EXPECT_TRUE(Calls("AttachOrModifyReplica").empty()) << c.what;
        auto calls = Calls("AttachReplica");
        ASSERT_EQ(1u, calls.size()) << c.what;
        const auto& sent = calls[0].params;
        // The list in the case leaves out SourceElement and TargetElement, hence the 2: HP EVA
        // with one listed parameter must send 3. Equal counts rule out an extra parameter and keep
        // sent[i + 2] in range.
        ASSERT_EQ(c.params.size() + 2, sent.size()) << c.what;
        EXPECT_EQ("SourceElement", sent[0].name) << c.what;
        EXPECT_EQ("TargetElement", sent[1].name) << c.what;
        // Parameters are matched by position, so their order counts too. A snapshot sends
        // BackgroundCopyRate before CleanRate and a clone the other way round, and CleanRate is a
        // uint16 in the one and a sint32 in the other.
        for (size_t i = 0; i < c.params.size(); ++i) {
            EXPECT_EQ(c.params[i].name, sent[i + 2].name) << c.what;
            EXPECT_EQ(c.params[i].type, sent[i + 2].type) << c.what << " " << c.params[i].name;
            if (c.params[i].text != "*") {
                EXPECT_EQ(c.params[i].text, sent[i + 2].text) << c.what << " " << c.params[i].name;
            }
        }
        // The method-call traces carry the label whichever method went out.
        EXPECT_TRUE(HasLine(kTag, "AttachOrModifyReplica: RetVal = 0 (0x0),  outParams size = 0")) << c.what;
        EXPECT_EQ(1u, SyncsOfTarget(c.array->targetId).size()) << c.what;
    }
}

// The IBM SVC pair made by an attachment is the object the plug-in names afterwards: a change and
// the detach reach it through the synchronisation path built for the two volumes.
TEST_F(AttachTest, IbmSvcPairServesModifySyncAndDetach) {
    const DialectArray svc{"root/ibm", "IBMTSSVC", "0000020060C14A12", "600507680C81012340000000000001",
                           "600507680C81012340000000000002"};
    StartDialect(svc);
    // The dialect array is given the synchronisation methods here, before ModifySync and DetachVol
    // need them.
    WithRepo([](kxsim::Repository& r) { kxsim::sync::installSyncMethods(r); });
    Args attach{svc.system, "4", svc.sourceId, svc.targetId};
    std::string syncPath;
    ASSERT_EQ(0, action.AttachModRep(conn, attach, syncPath));
    ASSERT_EQ(1u, SyncsOfTarget(svc.targetId).size());
    EXPECT_EQ("IBMTSSVC_LocalStorageSynchronized", SyncsOfTarget(svc.targetId)[0].getClassName().getString().str());

    // The change names the pair by its two volumes and not by syncPath, so it works only if the
    // path built from them leads to the same object. The pair must still be there afterwards, with
    // SyncState 13.
    Args fracture{svc.system, "3", svc.sourceId, svc.targetId};
    EXPECT_EQ(0, action.ModifySync(conn, fracture, false));
    ASSERT_EQ(1u, SyncsOfTarget(svc.targetId).size());
    EXPECT_EQ("13", PropText(SyncsOfTarget(svc.targetId)[0], "SyncState"));

    Args detach{svc.system, svc.sourceId, svc.targetId};
    EXPECT_EQ(0, action.DetachVol(conn, detach));
    EXPECT_TRUE(SyncsOfTarget(svc.targetId).empty());
}

}  // namespace
}  // namespace reptest
