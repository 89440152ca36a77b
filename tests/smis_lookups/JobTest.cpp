// Provider jobs: the job handle, state names, the sleep rounding, and job watches against scripted
// simulator jobs in virtual time (waits asked of the clock seam, job reads the provider saw).
#include "LookupTestSupport.h"

#include "include/KxSmisJob.h"
#include "platform/KxClock.h"
#include "support/DebugCapture.h"

#include <gtest/gtest.h>

using namespace Pegasus;
using lookuptest::kNameSpace;

namespace {

const CIMObjectPath kJobA("TST_ConcreteJob.InstanceID=\"A\"");
const CIMObjectPath kJobB("TST_ConcreteJob.InstanceID=\"B\"");

// Each read of the job takes the next entry of states, then finalState. Script({4}, 8) shows 4 on
// the first read and 8 on the second, and Script({}, 8) shows 8 at once.
kxsim::JobScript Script(std::vector<std::uint16_t> states, std::uint16_t finalState, bool neverEnds = false,
                        kxsim::JobEnd end = kxsim::JobEnd::Stay) {
    kxsim::JobScript s;
    s.states = std::move(states);
    s.finalState = finalState;
    s.neverEnds = neverEnds;
    s.end = end;
    return s;
}

std::vector<unsigned> WaitSeconds(const KxVirtualClock& clock) {
    std::vector<unsigned> out;
    for (const auto& w : clock.waits()) {
        // A wait in another unit fails the test, but its amount is still collected, so the
        // caller's comparison shows the whole sequence.
        EXPECT_EQ(w.unit, KxVirtualClock::Wait::Seconds);
        out.push_back(w.amount);
    }
    return out;
}

// Both the exact name and the reference type must fit: "job" in lower case, a text value and a
// null reference all give the empty path. Of two fitting parameters the first wins, and other
// parameters before it are passed over.
TEST(JobHandle, FirstReferenceNamedExactlyJob) {
    struct Case {
        const char* what;
        Array<CIMParamValue> out;
        CIMObjectPath expected;
    } cases[] = {
        {"no parameters", {}, CIMObjectPath()},
        {"reference named job in lower case", {CIMParamValue("job", CIMValue(kJobA))}, CIMObjectPath()},
        {"text parameter named Job", {CIMParamValue("Job", CIMValue(String(kJobA.toString())))}, CIMObjectPath()},
        {"two references named Job: the first",
         {CIMParamValue("Job", CIMValue(kJobA)), CIMParamValue("Job", CIMValue(kJobB))},
         kJobA},
        {"after other parameters",
         {CIMParamValue("Size", CIMValue(Uint64(5))), CIMParamValue("TheElement", CIMValue(kJobB)),
          CIMParamValue("Job", CIMValue(kJobA))},
         kJobA},
        {"null reference", {CIMParamValue("Job", CIMValue(CIMTYPE_REFERENCE, false))}, CIMObjectPath()},
    };
    KxSmisJob job;
    for (auto& c : cases) EXPECT_EQ(job.GetJobHandle(c.out), c.expected) << c.what;
}

// Only 7 to 10 count as done. State 11 has a name but is not done, so a plain "7 or higher" test
// would be wrong. Numbers without a name keep the number in the text, as in "12: Unknown state".
TEST(JobState, NamesAndDoneStates) {
    struct Case {
        int state;
        const char* text;
        bool done;
    } cases[] = {
        {2, "New", false},
        {3, "Starting", false},
        {4, "Running", false},
        {5, "Suspended", false},
        {6, "Shutting Down", false},
        {7, "Completed", true},
        {8, "Terminated", true},
        {9, "Killed", true},
        {10, "Exception", true},
        {11, "Service", false},
        {12, "12: Unknown state", false},
        {-1, "-1: Unknown state", false},
        {0, "0: Unknown state", false},
    };
    KxSmisJob job;
    for (const auto& c : cases) {
        EXPECT_EQ(job.GetjobStateString(c.state), c.text) << c.state;
        EXPECT_EQ(job.IsJobDone(c.state), c.done) << c.state;
    }
}

// Any started second counts in full: 1000 ms waits 1 s and 1001 ms waits 2 s. Zero and negative
// times ask the clock for no wait at all, which is different from a wait of 0 s.
TEST(JobSleep, RoundsUpToWholeSeconds) {
    struct Case {
        int ms;
        std::vector<unsigned> seconds;
    } cases[] = {
        {0, {}}, {1, {1}}, {1000, {1}}, {1001, {2}}, {1500, {2}}, {15000, {15}}, {-5000, {}},
    };
    for (const auto& c : cases) {
        KxVirtualClock clock;
        // GotoSleep takes no clock argument, so the virtual clock has to be installed before the
        // call. The scope ends with each case, and so does its list of waits.
        KxScopedClock scoped(clock);
        KxSmisJob::GotoSleep(c.ms);
        EXPECT_EQ(WaitSeconds(clock), c.seconds) << c.ms;
    }
}

class JobWatch : public lookuptest::LookupTest {
protected:
    KxVirtualClock clock;
    // Declared after clock, so it is destroyed first, while the clock it refers to still exists.
    KxScopedClock scoped{clock};
    // A job watcher that traces through the recording host object.
    KxSmisJob watcher;

    void SetUp() override {
        LookupTest::SetUp();
        watcher.m_Logger = &host;
    }
    CIMObjectPath StartJob(const kxsim::JobScript& script) {
        CIMObjectPath path;
        // path is filled through the reference capture before it is returned.
        sim->withRepository([&](kxsim::Repository& r) { path = r.startJob(kNameSpace, "TST_ConcreteJob", script); });
        return path;
    }
};

// With tries left, each round reads the job for the done test, sleeps, and reads it again for a
// summary; one last summary follows the loop. A job that never ends therefore costs 2n + 1 reads
// for n tries: 3 tries give 7, 60 give 121. If a done test ends the loop, that read is added:
// three full rounds, the done test and the last summary make 8.
TEST_F(JobWatch, PollsTracesAndAnswersAsTheJobGoes) {
    using kxsim::JobEnd;
    struct Case {
        const char* what;
        kxsim::JobScript script;
        int maxTries, interval;
        // The job's last seen end state. It is 7 when the job is still running after the tries, or
        // was gone before a read showed an end.
        int result;
        std::vector<unsigned> waits;
        // A read that finds the job gone writes no summary, so this can be lower than the number
        // of summary reads. "vanishes after reporting its end" makes 4 reads but writes 1 summary,
        // since the last two reads find nothing.
        size_t summaries;    // "Job-State" lines
        // States 8 and 10 add this line to each summary that shows them, so ending in 10 after one
        // sleep gives two. Killed, state 9, adds none.
        size_t statusLines;  // "\tStatus = " lines
        // Set only when the tries ran out and the last summary still showed an unfinished job.
        bool maxTriesLine;
        size_t reads;  // GetInstance requests
    } cases[] = {
        {"already terminated", Script({}, 8), 60, 10, 8, {}, 1, 1, false, 2},
        {"killed: no status line", Script({}, 9), 60, 10, 9, {}, 1, 0, false, 2},
        {"ends in the exception state", Script({4}, 10), 60, 10, 10, {10}, 2, 2, false, 4},
        {"stays running, 3 x 10 s", Script({4}, 7, true), 3, 10, 7, {10, 10, 10}, 4, 0, true, 7},
        {"completes after three tries", Script({4, 4, 4, 4, 4}, 7), 60, 10, 7, {10, 10, 10}, 4, 0, false, 8},
        {"vanished before the first test", Script({}, 7, false, JobEnd::VanishInsteadOfFinal), 60, 10, 7, {}, 0, 0,
         false, 2},
        // The end a read showed stands when the job is gone afterwards: a failure is no success.
        {"vanishes after reporting its end", Script({4}, 8, false, JobEnd::VanishAfterFinal), 60, 10, 8, {10}, 1, 1,
         false, 4},
        {"vanishes after reporting success", Script({4}, 7, false, JobEnd::VanishAfterFinal), 60, 10, 7, {10}, 1, 0,
         false, 4},
        {"vanishes after its end showed at the done test", Script({}, 10, false, JobEnd::VanishAfterFinal), 60, 10,
         10, {}, 0, 0, false, 2},
        {"no tries allowed", Script({4}, 7, true), 0, 10, 7, {}, 1, 0, true, 1},
        // The tries run out but the last summary shows the job ended: its own state, not success.
        {"terminated just as the tries run out", Script({4, 4, 4, 4, 4, 4}, 8), 3, 10, 8, {10, 10, 10}, 4, 1, false,
         7},
        {"exception just as the tries run out", Script({4, 4}, 10), 1, 10, 10, {10}, 2, 1, false, 3},
        {"killed with no tries allowed", Script({}, 9), 0, 10, 9, {}, 1, 0, false, 1},
        {"60 x 10 s never ending", Script({2, 3, 4}, 7, true), 60, 10, 7, std::vector<unsigned>(60, 10), 61, 0, true,
         121},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock and the simulator are shared by all cases, so waits and requests of the case
        // before must be cleared or the counts below would add up.
        clock.clearWaits();
        sim->reset();
        kxtest::RecordingSnapInfo log;
        watcher.m_Logger = &log;
        CIMObjectPath path = StartJob(c.script);

        // The interval is in whole seconds: 10 here shows up as waits of 10 s.
        EXPECT_EQ(watcher.WatchJob(path, conn, c.maxTries, c.interval), c.result);
        EXPECT_EQ(WaitSeconds(clock), c.waits);
        EXPECT_EQ(Requests("GetInstance"), c.reads);

        std::vector<std::string> tries, summaries, status, rets, maxTries;
        size_t watchErrors = 0;
        for (const auto& l : log.logLines()) {
            // The polls are progress; the outcome is one error-level line.
            if (l.text.rfind("SMIS::WatchJob: ", 0) == 0 && l.level == 2) ++watchErrors;
            if (l.text.rfind("SMIS::WatchJob: Try ", 0) == 0) {
                EXPECT_EQ(l.level, 0);
                tries.push_back(l.text);
            }
            if (l.text.rfind("SMIS::PrintJobSummary: Job-State ", 0) == 0) summaries.push_back(l.text);
            if (l.text.rfind("SMIS::PrintJobSummary: \tStatus = ", 0) == 0) status.push_back(l.text);
            if (l.text.rfind("SMIS::WatchJob: ret ", 0) == 0) rets.push_back(l.text);
            if (l.text == "SMIS::WatchJob: Max tries exceeded if its Running assuming, it will complete") {
                EXPECT_EQ(l.level, 2);
                maxTries.push_back(l.text);
            }
        }
        // There is one "Try" line per sleep, numbered from 0. A job found done at the first test,
        // or a watch with no tries allowed, writes none.
        ASSERT_EQ(tries.size(), c.waits.size());
        for (size_t i = 0; i < tries.size(); ++i) EXPECT_EQ(tries[i], "SMIS::WatchJob: Try " + std::to_string(i));
        EXPECT_EQ(summaries.size(), c.summaries);
        EXPECT_EQ(status.size(), c.statusLines);
        // The result line is written once however the watch ends, also after the tries ran out.
        ASSERT_EQ(rets.size(), 1u);
        EXPECT_EQ(maxTries.size(), c.maxTriesLine ? 1u : 0u);
        // The max-tries line already stands at level 2. A total of one therefore means that the
        // "ret" line must have another level in those cases, and level 2 in the rest.
        EXPECT_EQ(watchErrors, 1u);
        // The job is read straight through the client, with the three job properties only.
        for (const auto& r : sim->requests()) {
            if (r.operation != "GetInstance") continue;
            const kxsim::RecordedParam* pl = r.param("PropertyList");
            // A fatal check, because the next line dereferences the pointer.
            ASSERT_NE(pl, nullptr);
            EXPECT_EQ(pl->text, "JobStatus,JobState,PercentComplete");
        }
    }
}

TEST_F(JobWatch, SummaryLineShowsStateProgressAndStatus) {
    kxsim::JobScript script;
    script.states = {4};
    script.finalState = 8;
    script.errorDescription = "disk gone";
    CIMObjectPath path = StartJob(script);
    // Starts at a value that is no percentage, so the 50 below proves that the call wrote it.
    int percent = -1;
    EXPECT_EQ(watcher.PrintJobSummary(path, conn, percent), 4);
    EXPECT_EQ(percent, 50);
    // The second read reaches the final state, and the progress stays at 50: a terminated job is
    // not reported as 100 %. The fields of its status line are empty, as the reads ask for three
    // job properties and the error text is not among them.
    EXPECT_EQ(watcher.PrintJobSummary(path, conn, percent), 8);
    std::vector<kxtest::RecordingSnapInfo::LogLine> expected = {
        {0, "", "SMIS::PrintJobSummary: Job-State 4: Running, 50 %   Running"},
        {0, "", "SMIS::PrintJobSummary: Job-State 8: Terminated, 50 %   Error"},
        {2, "", "SMIS::PrintJobSummary: \tStatus = , , "},
    };
    EXPECT_EQ(host.logLines(), expected) << Log();
}

TEST_F(JobWatch, ProviderFailureLeavesTheWatchWithoutRetry) {
    // The job never ends, so this one job can serve both cases.
    CIMObjectPath path = StartJob(Script({4}, 7, true));
    struct Case {
        kxsim::FaultKind kind;
        const char* line;
    } cases[] = {
        {kxsim::FaultKind::CimError, "Caught CIMException: CIM_ERR_FAILED"},
        {kxsim::FaultKind::HttpStatus, "Caught Exception: HTTP Error (500"},
    };
    for (const auto& c : cases) {
        sim->reset();
        clock.clearWaits();
        kxtest::RecordingSnapInfo log;
        watcher.m_Logger = &log;
        kxsim::Fault f = smistest::MakeFault(c.kind, "GetInstance", 1);
        // Read 1 is the done test, which succeeds and leads to the 10 s sleep. Read 2 then fails,
        // so exactly two reads and one wait are expected.
        f.callNumber = 2;  // the summary after the first sleep
        sim->inject(f);
        // Exception is the base class of CIMException, so this one check covers both fault kinds;
        // the handler line below tells them apart.
        EXPECT_THROW(watcher.WatchJob(path, conn, 5, 10), Exception) << c.line;
        // No retry and no reconnect: the failed read is the last request.
        EXPECT_EQ(Requests("GetInstance"), 2u) << c.line;
        EXPECT_EQ(WaitSeconds(clock), std::vector<unsigned>{10}) << c.line;
        size_t handlerLines = 0;
        for (const auto& l : log.logLines())
            if (l.level == 2 && l.text.rfind("SMIS::GetJobInstance: Job.cpp: ", 0) == 0 &&
                l.text.find(c.line) != std::string::npos)
                ++handlerLines;
        // The failure is logged once, at the read itself, before it leaves WatchJob.
        EXPECT_EQ(handlerLines, 1u) << c.line;
        EXPECT_TRUE(smistest::LinesWith(connLog, "going to disconnect").empty());
        // Connects again so that the next case does not depend on the state in which the fault
        // left the client.
        ASSERT_EQ(conn.ConnectCimom(), 0);
    }
}

TEST(JobWatchAlone, TracesToTheDebugLogWithoutHost) {
    kxtest::DebugCapture capture;
    KxVirtualClock clock;
    KxScopedClock scoped(clock);
    auto sim = smistest::StartSimulator();
    sim->loadFixture([](kxsim::Repository& r) { kxsim::addLookupClasses(r, kNameSpace); });
    CIMObjectPath path;
    sim->withRepository(
        [&](kxsim::Repository& r) { path = r.startJob(kNameSpace, "TST_ConcreteJob", Script({4}, 7)); });
    KxCimConnection conn;
    smistest::FillConnection(conn, *sim, nullptr);
    ASSERT_EQ(conn.ConnectCimom(), 0);
    KxSmisJob local;
    EXPECT_EQ(local.WatchJob(path, conn, 60, 10), 7);
    conn.DisconnectCimom();
    // The capture also receives lines with other tags, so only those of the watch itself are
    // compared.
    std::vector<kxtest::DebugCapture::Line> watchLines;
    for (const auto& l : capture.lines())
        if (l.tag == "SMIS::WatchJob") watchLines.push_back(l);
    // Script({4}, 7) needs one round: the first read shows 4, the summary after the sleep shows 7,
    // and the next done test ends the loop. Without a host the progress line has level 1 and the
    // result line level -1.
    std::vector<kxtest::DebugCapture::Line> expected = {{"SMIS::WatchJob", 1, "Try 0"},
                                                        {"SMIS::WatchJob", -1, "ret 7"}};
    EXPECT_EQ(watchLines, expected);
}

}  // namespace
