// Synchronisation control: argument and lookup failures, the operation code, the 3PAR resynchronisation
// before a detach, job watches and tunables, the IBM SVC force and restore flags, the no-wait flag,
// provider failures.
#include "SyncTestSupport.h"

#include <set>

namespace synctest {
namespace {

const char* const kTag = "SMIS::ModifySync";
const char* const kMethod = "ModifySynchronization";

// Each test builds the arrays, with the provider's job behaviour set through SyncOptions where it
// matters, calls the action, and judges it by the recorded requests, the log lines and the waits
// on the virtual clock. Waits are recorded there, which lets a test check long polling loops by
// their count and length.
class ModifySyncTest : public SyncTest {
protected:
    // The in-parameter's text of a recorded call ("<absent>" when not sent).
    static std::string ParamText(const kxsim::RecordedRequest& r, const char* name) {
        const kxsim::RecordedParam* p = r.param(name);
        return p == nullptr ? "<absent>" : p->text;
    }
    // Names are returned in the order sent, so comparing the whole vector checks the order and
    // rules out extra parameters as well.
    static std::vector<std::string> ParamNames(const kxsim::RecordedRequest& r) {
        std::vector<std::string> out;
        for (const auto& p : r.params) out.push_back(p.name);
        return out;
    }
    // Counts waits whose unit and length both match. Tests compare this with the number of all
    // waits: if the two are equal, no wait of another length took place. The equality also holds
    // when there were no waits at all.
    size_t WaitsOf(unsigned seconds) const {
        size_t n = 0;
        for (const auto& w : clock.waits()) n += (w == KxVirtualClock::Wait{KxVirtualClock::Wait::Seconds, seconds});
        return n;
    }
    kxsim::JobScript NeverEnds() const {
        kxsim::JobScript s;
        s.neverEnds = true;
        return s;
    }
};

// The rows share one pair and run in order, so the expected SyncState carries over from row to
// row. It starts at 13, stays there through the failures and the fracture, becomes 6 with the
// resynchronisation, and the refused last call leaves it at 6.
TEST_F(ModifySyncTest, ArgumentsLookupsAndOperationCode) {
    StartArrays();
    const CIMObjectPath pair = AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[1], 8, 13);
    const std::string src = Text(tst.volumes[0]), rep = Text(tst.volumes[1]);
    struct Case {
        const char* what;
        Args args;
        int result;
        const char* operation;  // "Operation" sent ("" nothing sent)
        const char* state;      // SyncState of the pair afterwards
        const char* line;       // under the tag ("" none checked)
    };
    // The operation text is read as a leading number and cut to 16 bits. "3x" gives 3, "-65532"
    // gives 65536 - 65532 = 4, and "x4" has no leading digits and gives 0. Code 0 is still sent,
    // and the provider is the one that refuses it, with 5.
    const Case cases[] = {
        {"three arguments",
         {"TSTSYS", "4", src},
         SMIS_ERR_INSUFFICIENT_PARAMS,
         "",
         "13",
         "    need: SystemName OpType SrcVol RepVol"},
        {"unknown system",
         {"NOSYS", "4", src, rep},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "",
         "13",
         "Class CIM_StorageConfigurationService for system NOSYS not found"},
        {"unknown source UUID",
         {"TSTSYS", "4", "NO-SUCH", rep},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "",
         "13",
         "Class CIM_StorageVolume: Instance not found for Source volume Name NO-SUCH"},
        {"unknown replica UUID",
         {"TSTSYS", "4", src, "NO-SUCH"},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "",
         "13",
         "Class CIM_StorageVolume: Instance not found for Replicated volume Name NO-SUCH"},
        {"no such pair",
         {"TSTSYS", "4", src, Text(tst.volumes[2])},
         SMIS_ERR_NOT_IN_REPOSITORY,
         "",
         "13",
         "Modsync operation failed due to empty sync path"},
        {"fracture by UUIDs",
         {"TSTSYS", "3x", VolName("TSTSYS", 1), VolName("TSTSYS", 2)},
         0,
         "3",
         "13",
         "Supplied source volume is not a object path, assuming UUID(Name: TSTSYS-vol1)"},
        {"negative code wraps to resync",
         {"TSTSYS", "-65532", src, rep},
         0,
         "4",
         "6",
         "Going to perform ModSync [-65532] operation"},
        {"no number is code 0: refused",
         {"TSTSYS", "x4", src, rep},
         5,
         "0",
         "6",
         "ModifySync: Method failed, retVal = 5 (0x5)"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        // The table is const, so the action works on a copy of the row's arguments.
        Args args = c.args;
        EXPECT_EQ(c.result, action.ModifySync(conn, args, false)) << c.what;
        const auto calls = Calls(kMethod);
        // An empty operation marks a row that must fail before the method is called; the other
        // rows must call it exactly once.
        if (*c.operation) {
            ASSERT_EQ(1u, calls.size()) << c.what;
            EXPECT_EQ(c.operation, ParamText(calls[0], "Operation")) << c.what;
            EXPECT_TRUE(Same(ParamText(calls[0], "Synchronization"), pair)) << c.what;
            // On this vendor just these two parameters are sent. Force and Restore belong to IBM
            // SVC, and a stray one would break this comparison.
            EXPECT_EQ((std::vector<std::string>{"Operation", "Synchronization"}), ParamNames(calls[0])) << c.what;
        } else {
            EXPECT_TRUE(calls.empty()) << c.what;
        }
        EXPECT_EQ(c.state, PropText(pair, "SyncState")) << c.what;
        EXPECT_TRUE(HasLine(kTag, c.line)) << c.what;
    }
    // Three arguments: nothing at all reached the provider.
    ClearRecord();
    Args three{"TSTSYS", "4", src};
    action.ModifySync(conn, three, false);
    EXPECT_TRUE(sim->requests().empty());
}

// DetachVol takes no operation code; it supplies 2 itself, so its arguments are one shorter than
// those of ModifySync. The source is given by name and the replica by path, which shows that the
// two spellings can be mixed.
TEST_F(ModifySyncTest, DetachVolDetachesThePair) {
    StartArrays();
    AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[1]);
    ClearRecord();
    Args two{"TSTSYS", VolName("TSTSYS", 1)};
    EXPECT_EQ(SMIS_ERR_INSUFFICIENT_PARAMS, action.DetachVol(conn, two));
    // The argument count is checked before anything is looked up, so a short list costs no
    // request.
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_TRUE(HasLine("SMIS::DetachVol", "    need: SystemName SrcVolumeID RepVolumeID"));

    Args args{"TSTSYS", VolName("TSTSYS", 1), Text(tst.volumes[1])};
    EXPECT_EQ(0, action.DetachVol(conn, args));
    const auto calls = Calls(kMethod);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("2", ParamText(calls[0], "Operation"));
    EXPECT_FALSE(PairExists(tst.volumes[0], tst.volumes[1]));
    // The pair is gone: a second detach finds no synchronisation path.
    EXPECT_EQ(SMIS_ERR_NOT_IN_REPOSITORY, action.DetachVol(conn, args));
}

// A resynchronisation whose job no read showed ending (no longer found, still running) is not done:
// the detach after it is not sent.
TEST_F(ModifySyncTest, ThreeParResynchronisesBeforeDetach) {
    kxsim::JobScript failing;
    failing.finalState = 9;
    kxsim::JobScript vanishing;
    vanishing.end = kxsim::JobEnd::VanishInsteadOfFinal;
    struct Case {
        const char* what;
        std::optional<kxsim::JobScript> job;
        bool refuseFirst;
        int result;
        size_t calls;
    };
    // A count of 2 means that the resynchronisation and then the detach were sent, and 1 that the
    // action stopped in between. A refusal or a final job state comes back as it is (4 or 9),
    // while a job whose end was never read gives SMIS_ERR_INTERNAL.
    const Case cases[] = {
        {"both answered 0", std::nullopt, false, 0, 2},
        {"resync refused", std::nullopt, true, 4, 1},
        {"resync job ends in state 9", failing, false, 9, 1},
        {"resync job no longer found", vanishing, false, SMIS_ERR_INTERNAL, 1},
        {"resync job still running", NeverEnds(), false, SMIS_ERR_INTERNAL, 1},
    };
    for (const Case& c : cases) {
        ks::SyncOptions options;
        // The script applies to the ModifySynchronization calls of this array. It is fixed when
        // the arrays start, which is why they are rebuilt for each row.
        options.modifyJob = c.job;
        StartArrays(options);
        AddPair("TPD_StorageSynchronized", tpar.volumes[0], tpar.volumes[1]);
        if (c.refuseFirst) AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(4)));
        ClearRecord();
        clock.clearWaits();
        // The caller asks for operation 2 alone. The 4 that is recorded first was added by the
        // action.
        Args args{"TPARSYS", "2", Text(tpar.volumes[0]), Text(tpar.volumes[1])};
        EXPECT_EQ(c.result, action.ModifySync(conn, args, false)) << c.what;
        const auto calls = Calls(kMethod);
        ASSERT_EQ(c.calls, calls.size()) << c.what;
        EXPECT_EQ("4", ParamText(calls[0], "Operation")) << c.what;
        if (c.calls == 2) {
            EXPECT_EQ("2", ParamText(calls[1], "Operation")) << c.what;
            EXPECT_EQ(ParamText(calls[0], "Synchronization"), ParamText(calls[1], "Synchronization")) << c.what;
        }
        // The pair disappears exactly when the result is 0. After a failed resynchronisation it
        // must still exist, because a detach would have split volumes that may not hold the same
        // data.
        EXPECT_EQ(c.result == 0, !PairExists(tpar.volumes[0], tpar.volumes[1])) << c.what;
        EXPECT_TRUE(HasLine(kTag, "Going to perform 3PAR ReSync peration")) << c.what;
        // The return value in the log is 4 for the refusal, 4096 when a job was started and 0 when
        // the method finished at once. One out-parameter is expected with a job and none without.
        EXPECT_TRUE(HasLine("SMIS::ReSync", "Resync: RetVal = " +
                                                std::string(c.refuseFirst ? "4 (0x4)"
                                                            : c.job       ? "4096 (0x1000)"
                                                                          : "0 (0x0)") +
                                                ",  outParams size = " + (c.job ? "1" : "0")))
            << c.what;
        // The resynchronisation's job is polled 1 second apart.
        EXPECT_EQ(clock.waits().size(), WaitsOf(1)) << c.what;
        EXPECT_FALSE(LogHas("Resync: Method failed")) << c.what;
        // StartArrays opens a new connection for the next row, so this one is closed first.
        conn.DisconnectCimom();
    }
}

TEST_F(ModifySyncTest, JobWatchTunablesOnlyOn3Par) {
    struct Case {
        const char* what;
        const char* system;
        const char* retries;  // registry values (nullptr: absent)
        const char* seconds;
        size_t polls;
        unsigned interval;
    };
    // The jobs never end, so the polls run out: 3 x 2 s with the values set, 720 x 10 s (two
    // hours) by 3PAR default, and 60 x 10 s (ten minutes) on the other vendor, which must ignore
    // the same registry values. Zero counts as not set.
    const Case cases[] = {
        {"3PAR set", "TPARSYS", "3", "2", 3, 2},
        {"3PAR zero means the default", "TPARSYS", "0", "0", 720, 10},
        {"3PAR absent", "TPARSYS", nullptr, nullptr, 720, 10},
        {"other vendor ignores them", "TSTSYS", "3", "2", 60, 10},
    };
    for (const Case& c : cases) {
        ks::SyncOptions options;
        options.modifyJob = NeverEnds();
        StartArrays(options);
        const ks::SyncArray& a = std::string(c.system) == "TPARSYS" ? tpar : tst;
        AddPair(std::string(c.system) == "TPARSYS" ? "TPD_StorageSynchronized" : "TST_StorageSynchronized",
                a.volumes[0], a.volumes[1]);
        // Declared inside the loop so that its values last for one row; the row with absent values
        // must not see those of the rows before it.
        kxtest::ScopedRegistry reg;
        if (c.retries) reg.set("Vellomarch", "n3PARJobRetryCount", c.retries);
        if (c.seconds) reg.set("Vellomarch", "n3PARJobWaitSeconds", c.seconds);
        ClearRecord();
        clock.clearWaits();
        Args args{c.system, "4", Text(a.volumes[0]), Text(a.volumes[1])};
        // A job still running after the last poll is no success: its outcome is unread.
        EXPECT_EQ(1, action.ModifySync(conn, args, false)) << c.what;
        // Return value 1 also stands for a caught CIM exception, as the provider-failure test
        // shows, so the recorded reason is needed to tell a job still running from a failed call.
        EXPECT_EQ(KxMethodOutcome::JobRunning, action.LastOutcome().why) << c.what;
        // The total and the count at the expected interval are both checked. Together they show
        // that every wait of the watch had the configured length.
        EXPECT_EQ(c.polls, clock.waits().size()) << c.what;
        EXPECT_EQ(c.polls, WaitsOf(c.interval)) << c.what;
        EXPECT_TRUE(HasLine(kTag, "SMIS::ModifySync: [Method - ModifySync] [Job retry count - " +
                                      std::to_string(c.polls) + "] [Job wait seconds - " + std::to_string(c.interval) +
                                      "]"))
            << c.what;
        EXPECT_TRUE(HasLine(kTag, "ModifySync: Job started")) << c.what;
        conn.DisconnectCimom();
    }
}

TEST_F(ModifySyncTest, IbmSvcForceAndRestoreFlags) {
    StartArrays();
    struct Case {
        const char* what;
        const char* op;
        kxcim::Uint16 syncState;
        std::optional<kxcim::Uint16> copyRate;
        const char* enableSE;   // nIBMSVCEnableForceSEFCStop (nullptr: absent)
        const char* disableFC;  // nIBMSVCDisableForceFCStop
        const char* force;      // "Force" sent ("<absent>": not sent)
        bool readsPair;         // the pair's instance was read
    };
    // For a stop (8) the pair decides. States 6 and 11 send FALSE. Without a copy rate, Force
    // follows the SE key, FALSE by default. While copying (15) it is TRUE unless the FC key is
    // exactly 1, so 2 does not disable it. Detach and code 32769 send TRUE without reading the
    // pair, and restore sends no Force.
    const Case cases[] = {
        {"stop, synchronized", "8", 6, kxcim::Uint16(50), "1", nullptr, "FALSE", true},
        {"stop, idle", "8", 11, kxcim::Uint16(50), "1", nullptr, "FALSE", true},
        {"stop, no copy rate, tunables absent", "8", 13, std::nullopt, nullptr, nullptr, "FALSE", true},
        {"stop, no copy rate, SE force enabled", "8", 13, std::nullopt, "1", nullptr, "TRUE", true},
        {"stop, copying", "8", 15, kxcim::Uint16(50), nullptr, nullptr, "TRUE", true},
        {"stop, copying, FC force disabled", "8", 15, kxcim::Uint16(50), nullptr, "1", "FALSE", true},
        {"stop, copying, disable set to 2", "8", 15, kxcim::Uint16(50), nullptr, "2", "TRUE", true},
        {"detach", "2", 6, kxcim::Uint16(0), nullptr, nullptr, "TRUE", false},
        {"vendor code 32769", "32769", 6, kxcim::Uint16(0), nullptr, nullptr, "TRUE", false},
        {"restore", "5", 6, kxcim::Uint16(0), nullptr, nullptr, "<absent>", false},
    };
    for (const Case& c : cases) {
        // Rows that detach remove the pair, so it is created again where needed. Otherwise the
        // rows reuse the same one.
        if (!PairExists(svc.volumes[0], svc.volumes[1]))
            AddPair("IBMTSSVC_LocalStorageSynchronized", svc.volumes[0], svc.volumes[1]);
        // State and copy rate are written into the repository for each row, because the calls of
        // earlier rows may have changed them.
        WithRepo([&](kxsim::Repository& r) {
            const kxcim::CIMObjectPath p = ks::findSyncPair(r, kNs, svc.volumes[0], svc.volumes[1])->getPath();
            r.setProperty(kNs, p, "SyncState", kxcim::CIMValue(c.syncState));
            if (c.copyRate) {
                r.setProperty(kNs, p, "CopyRate", kxcim::CIMValue(*c.copyRate));
            } else {
                // The "no copy rate" rows need the property gone, not set to 0. Two of them follow
                // each other on the same pair, so the property may already have been removed, and
                // the index is checked before it is used.
                kxcim::CIMInstance* inst = r.find(kNs, p);
                kxcim::Uint32 i = inst->findProperty(kxcim::CIMName("CopyRate"));
                if (i != kxcim::PEG_NOT_FOUND) inst->removeProperty(i);
            }
        });
        kxtest::ScopedRegistry reg;
        if (c.enableSE) reg.set("Vellomarch", "nIBMSVCEnableForceSEFCStop", c.enableSE);
        if (c.disableFC) reg.set("Vellomarch", "nIBMSVCDisableForceFCStop", c.disableFC);
        ClearRecord();
        Args args{"SVCSYS", c.op, Text(svc.volumes[0]), Text(svc.volumes[1])};
        EXPECT_EQ(0, action.ModifySync(conn, args, false)) << c.what;
        const auto calls = Calls(kMethod);
        ASSERT_EQ(1u, calls.size()) << c.what;
        EXPECT_EQ(c.force, ParamText(calls[0], "Force")) << c.what;
        EXPECT_EQ("<absent>", ParamText(calls[0], "Restore")) << c.what;
        // Counts just the instance reads of synchronisation classes, so fetches of volumes or
        // services do not disturb the result.
        size_t pairReads = 0;
        for (const auto& r : sim->requests())
            pairReads +=
                r.intrinsic && r.operation == "GetInstance" && r.className.find("Synchronized") != std::string::npos;
        // CopyRate and SyncState are read one instance fetch each.
        EXPECT_EQ(c.readsPair ? 2u : 0u, pairReads) << c.what;
        // The two registry values are logged only on the path that reads the pair. A value that is
        // absent appears as 0.
        if (c.readsPair) {
            EXPECT_TRUE(HasLine(kTag, std::string("Regkeys nIBMSVCEnableForceSEFCStop [") +
                                          (c.enableSE ? c.enableSE : "0") + "] nIBMSVCDisableForceFCStop [" +
                                          (c.disableFC ? c.disableFC : "0") + "]"))
                << c.what;
        } else {
            EXPECT_FALSE(LogHas("Regkeys")) << c.what;
        }
        // The log line prints the flag as 1 or 0. The restore row sends no Force, so it has no
        // such line to check.
        if (std::string(c.force) != "<absent>") {
            EXPECT_TRUE(HasLine(kTag, std::string("Option force [") + (std::string(c.force) == "TRUE" ? "1" : "0") +
                                          "] selected for IBMSVC ModifySync opertion"))
                << c.what;
        }
    }

    // The restore flag: only "Restore" exactly, only on IBM SVC.
    AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[1]);
    struct RestoreCase {
        const char* system;
        const ks::SyncArray* array;
        const char* fifth;
        const char* restore;
    };
    // The fifth argument must match in case: "restore" is ignored without an error, and so is the
    // exact word on another vendor. The SVC row reuses the pair left by the last row of the table
    // above, which was a restore and kept it.
    const RestoreCase restores[] = {
        {"SVCSYS", &svc, "Restore", "TRUE"},
        {"SVCSYS", &svc, "restore", "<absent>"},
        {"TSTSYS", &tst, "Restore", "<absent>"},
    };
    for (const RestoreCase& c : restores) {
        ClearRecord();
        Args args{c.system, "5", Text(c.array->volumes[0]), Text(c.array->volumes[1]), c.fifth};
        EXPECT_EQ(0, action.ModifySync(conn, args, false)) << c.system << " " << c.fifth;
        const auto calls = Calls(kMethod);
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.restore, ParamText(calls[0], "Restore")) << c.system << " " << c.fifth;
    }
}

TEST_F(ModifySyncTest, NoWaitLeavesTheJobRunning) {
    kxsim::JobScript quick;
    // One running state before the job ends, which makes the watch wait exactly once.
    quick.states = {4};
    struct Case {
        const char* what;
        const char* system;
        kxsim::JobScript job;
        size_t resyncWaits;  // 1-second waits (the 3PAR resynchronisation's job)
    };
    // The first row uses a job that never ends: had it been watched, the clock would show waits.
    // On 3PAR the no-wait flag covers just the requested detach. The resynchronisation before it
    // must be finished first, so its job is followed even here, with one wait of 1 second.
    const Case cases[] = {
        {"test vendor", "TSTSYS", NeverEnds(), 0},
        {"3PAR detach: the resync job is still watched", "TPARSYS", quick, 1},
    };
    for (const Case& c : cases) {
        ks::SyncOptions options;
        options.modifyJob = c.job;
        StartArrays(options);
        const bool tparArray = std::string(c.system) == "TPARSYS";
        const ks::SyncArray& a = tparArray ? tpar : tst;
        AddPair(tparArray ? "TPD_StorageSynchronized" : "TST_StorageSynchronized", a.volumes[0], a.volumes[1]);
        ClearRecord();
        clock.clearWaits();
        Args args{c.system, "2", Text(a.volumes[0]), Text(a.volumes[1])};
        // With the flag set, 0 means that the job was started, not that the operation has
        // completed.
        EXPECT_EQ(0, action.ModifySync(conn, args, true)) << c.what;
        EXPECT_EQ(c.resyncWaits, clock.waits().size()) << c.what;
        EXPECT_EQ(c.resyncWaits, WaitsOf(1)) << c.what;
        EXPECT_TRUE(HasLine(kTag, "ModifySync: Job started")) << c.what;
        EXPECT_EQ(tparArray ? 2u : 1u, Calls(kMethod).size()) << c.what;
        // Only the resynchronisation's job is read; the requested operation's job never is.
        std::set<std::string> jobsRead;
        // Job paths go into a set because a watched job is fetched again on each poll; what
        // matters is how many different jobs were read, not how often.
        for (const auto& r : sim->requests())
            if (r.intrinsic && r.operation == "GetInstance" && r.className == "TST_ConcreteJob")
                jobsRead.insert(r.objectPath);
        EXPECT_EQ(tparArray ? 1u : 0u, jobsRead.size()) << c.what;
        conn.DisconnectCimom();
    }
}

TEST_F(ModifySyncTest, ProviderFailuresAndExceptions) {
    kxsim::JobScript killed;
    killed.finalState = 10;
    ks::SyncOptions options;
    StartArrays();
    AddPair("IBMTSSVC_LocalStorageSynchronized", svc.volumes[0], svc.volumes[1]);
    AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[1]);
    struct Case {
        const char* what;
        const char* system;
        const ks::SyncArray* array;
        // The failure is set up by the row itself, run after ClearRecord and just before the call
        // it is meant for.
        std::function<void()> setup;
        int result;
        bool hostReport;
        const char* line;
    };
    // A refusal returns the provider's own value, here 4, on both vendors, but reaches the host
    // only from IBM SVC. A CIM exception, whether from the method call or from a lookup before it,
    // is caught and becomes 1, with the code and description in the log.
    const Case cases[] = {
        {"IBM SVC refusal", "SVCSYS", &svc, [&] { AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(4))); }, 4, true,
         "Error: Error code not found!"},
        {"other vendor refusal", "TSTSYS", &tst, [&] { AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(4))); }, 4,
         false, "ModifySync: Method failed, retVal = 4 (0x4)"},
        {"CIM error on the call", "TSTSYS", &tst,
         [&] {
             kxsim::Fault f;
             f.method = kMethod;
             f.cimCode = kxcim::CIM_ERR_FAILED;
             f.description = "boom";
             sim->inject(f);
         },
         1, false, "Caught CIMException: CIM_ERR_FAILED: boom"},
        {"CIM error of the UUID lookup", "TSTSYS", &tst,
         [&] {
             kxsim::Fault f;
             f.operation = "EnumerateInstances";
             f.cimCode = kxcim::CIM_ERR_ACCESS_DENIED;
             f.description = "denied";
             f.times = -1;
             sim->inject(f);
         },
         1, false, "Caught CIMException: CIM_ERR_ACCESS_DENIED: denied"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        const size_t reportsBefore = log.errors().size();
        c.setup();
        Args args{c.system, "4", Text(c.array->volumes[0]), Text(c.array->volumes[1])};
        // A full object path would not need the name lookup. Giving the source by name makes the
        // action search for it and run into the injected enumeration error.
        if (std::string(c.what) == "CIM error of the UUID lookup") args[2] = VolName("TSTSYS", 1);
        EXPECT_EQ(c.result, action.ModifySync(conn, args, false)) << c.what;
        EXPECT_EQ(c.hostReport ? reportsBefore + 1 : reportsBefore, log.errors().size()) << c.what;
        EXPECT_TRUE(LogHas(c.line)) << c.what;
        // Drops the row's injected failure so that the next row meets nothing but its own.
        sim->clearFaults();
    }

    // A job that ends in another state than 7 answers that state.
    options.modifyJob = killed;
    // The job script takes effect through StartArrays, so the arrays are built anew with it, and
    // the pair has to be added again.
    conn.DisconnectCimom();
    StartArrays(options);
    AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[1]);
    Args args{"TSTSYS", "4", Text(tst.volumes[0]), Text(tst.volumes[1])};
    EXPECT_EQ(10, action.ModifySync(conn, args, false));
}

}  // namespace
}  // namespace synctest
