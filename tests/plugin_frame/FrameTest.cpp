// The plug-in frame: argument checks of the entry points, the batch result, the first-error rule
// and the two entry points built in full here.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "support/DebugCapture.h"
#include "support/FakeOSUtil.h"
#include "support/RecordingSnapInfo.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

using kxtest::DebugCapture;
using kxtest::FakeOSUtil;
using kxtest::RecordingSnapInfo;

namespace {

struct BatchEntry {
    const char* name;
    kxso_batch_fn fn;
};

const BatchEntry kBatchEntries[] = {
    {"kxso_prepareDevices", kxso_prepareDevices}, {"kxso_snapDevices", kxso_snapDevices},
    {"kxso_isMapped", kxso_isMapped},             {"kxso_mapSnaps", kxso_mapSnaps},
    {"kxso_unmapSnaps", kxso_unmapSnaps},         {"kxso_deleteSnaps", kxso_deleteSnaps},
    {"kxso_revertSnaps", kxso_revertSnaps},       {"kxso_reconcileSnaps", kxso_reconcileSnaps},
};

bool untouched(const RecordingSnapInfo& si) {
    return si.logLines().empty() && si.errors().empty() && si.statusHistory().empty();
}

}  // namespace

TEST(PluginFrame, BatchEntryPointsRefuseACountBelowOneWithoutTouchingTheHost) {
    for (const BatchEntry& e : kBatchEntries) {
        for (short count : {short(0), short(-3)}) {
            SCOPED_TRACE(std::string(e.name) + " count " + std::to_string(count));
            RecordingSnapInfo si;
            KXSO::SnapInfo* devices[] = {&si};
            FakeOSUtil os;
            DebugCapture cap;
            EXPECT_EQ(1, e.fn(devices, count, &os));
            const std::vector<DebugCapture::Line> want = {{e.name, -1, "No device passed for SNAP operation"}};
            EXPECT_EQ(want, cap.lines());
            EXPECT_TRUE(untouched(si));
            EXPECT_TRUE(os.rescans().empty());
        }
    }
}

// An absent OS-utility object or device pointer fails the batch before any host object is used.
TEST(PluginFrame, BatchEntryPointsRefuseAbsentHostObjectsWithoutTouchingTheHost) {
    for (const BatchEntry& e : kBatchEntries) {
        RecordingSnapInfo a, b;
        FakeOSUtil os;
        KXSO::SnapInfo* good[] = {&a, &b};
        KXSO::SnapInfo* firstNull[] = {nullptr, &b};
        KXSO::SnapInfo* laterNull[] = {&a, nullptr};
        struct Row {
            const char* name;
            KXSO::SnapInfo** devices;
            KXSO::KXOSUtil* os;
            const char* line;
        } rows[] = {
            {"no list", nullptr, &os, "Device list is null"},
            {"first device null", firstNull, &os, "Device list is null"},
            {"no OS utility", good, nullptr, "Snap util object is null"},
            {"later device null", laterNull, &os, "Invalid snapInfo pointer."},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(e.name) + ": " + r.name);
            DebugCapture cap;
            EXPECT_EQ(1, e.fn(r.devices, 2, r.os));
            const std::vector<DebugCapture::Line> want = {{e.name, -1, r.line}};
            EXPECT_EQ(want, cap.lines());
            EXPECT_TRUE(untouched(a));
            EXPECT_TRUE(untouched(b));
            EXPECT_TRUE(os.rescans().empty());
        }
    }
}

TEST(PluginFrame, UnprepareClearsTheIdentifierAndSetsStatus3EvenWhenTheHostRefuses) {
    RecordingSnapInfo a, b, c;
    for (RecordingSnapInfo* si : {&a, &b, &c}) si->putMetadata(1, "A*4*S*U*SP*PP*T*TP");
    b.failMetadataWrites(true);
    KXSO::SnapInfo* devices[] = {&a, &b, &c};
    DebugCapture cap;
    EXPECT_EQ(0, kxso_unprepareDevices(devices, 3, nullptr));
    for (RecordingSnapInfo* si : {&a, &c}) EXPECT_FALSE(si->metadata(1).has_value());
    EXPECT_TRUE(b.metadata(1).has_value());
    for (RecordingSnapInfo* si : {&a, &b, &c}) {
        EXPECT_EQ(std::vector<int>{3}, si->statusHistory());
        EXPECT_TRUE(si->logLines().empty());
    }
    EXPECT_TRUE(cap.lines().empty());

    RecordingSnapInfo d;
    KXSO::SnapInfo* one[] = {&d};
    EXPECT_EQ(0, kxso_unprepareDevices(one, 0, nullptr));
    EXPECT_TRUE(untouched(d));
}

TEST(PluginFrame, VersionWritesAllThreeOrNothing) {
    short ma = 77, mi = 77, pa = 77;
    kxso_version(&ma, &mi, &pa);
    EXPECT_EQ(1, ma);
    EXPECT_EQ(0, mi);
    EXPECT_EQ(0, pa);
    for (int nullAt = 0; nullAt < 3; ++nullAt) {
        short v[3] = {77, 77, 77};
        short* p[3] = {&v[0], &v[1], &v[2]};
        p[nullAt] = nullptr;
        kxso_version(p[0], p[1], p[2]);
        EXPECT_EQ(77, v[0]);
        EXPECT_EQ(77, v[1]);
        EXPECT_EQ(77, v[2]);
    }
}

TEST(PluginFrame, SetErrorKeepsTheFirstErrorOfADevice) {
    RecordingSnapInfo si;
    setError(&si, 62002, "first");
    setError(&si, 62003, "second");
    const std::vector<RecordingSnapInfo::ErrorReport> want = {{62002, "first"}};
    EXPECT_EQ(want, si.errors());
    const std::vector<RecordingSnapInfo::LogLine> wantLog = {{2, "", "first"}};
    EXPECT_EQ(wantLog, si.logLines());

    RecordingSnapInfo engine;  // the snapshot engine reported first
    engine.reportError(60541, "engine");
    setError(&engine, 62002, "ours");
    EXPECT_EQ(1u, engine.errors().size());
    EXPECT_TRUE(engine.logLines().empty());

    setError(nullptr, 1, "x");
    RecordingSnapInfo none;
    setError(&none, 1, nullptr);
    EXPECT_TRUE(none.errors().empty());
}

// A device of one call keeps the first error held back from it, and it stands alone: a later report of
// the device is neither logged nor passed on. At the end of the call a failed device without an error
// gets it (its text logged first when it is not in the log yet), a succeeded device never does. Only a
// status the call set shows success: one an earlier call left does not.
TEST(PluginFrame, CallDeviceReportsTheHeldErrorOfAFailedDevice) {
    using Report = RecordingSnapInfo::ErrorReport;
    using Line = RecordingSnapInfo::LogLine;
    {
        RecordingSnapInfo host;
        KxsoCallDevice dev(&host);
        dev.HoldError(60555, "held", true);
        dev.HoldError(60541, "second held", false);
        EXPECT_TRUE(host.errors().empty());
        setError(&dev, 60513, "later");
        EXPECT_TRUE(host.errors().empty());
        EXPECT_TRUE(host.logLines().empty());
        dev.finish(true);
        EXPECT_EQ((std::vector<Report>{{60555, "held"}}), host.errors());
    }
    // The call's status (-1: the call sets none, the device keeps the one an earlier call left).
    struct Row {
        const char* name;
        int before;
        int set;
        bool earlierError;
        std::vector<Report> errors;
        std::vector<Line> log;
        bool statusDecides = true;  // else only a marked device fails (reconciliation)
        bool marked = false;
    } rows[] = {
        {"failed", 0, KXSO::SNAP_STATUS_DELETE_FAILED, false, {{60541, "lost"}}, {{2, "", "lost"}}},
        {"succeeded", 0, KXSO::SNAP_STATUS_DELETED, false, {}, {}},
        {"failed with an error of its own", 0, KXSO::SNAP_STATUS_DELETE_FAILED, true, {{60013, "own"}}, {}},
        {"failed, success left by an earlier call", KXSO::SNAP_STATUS_DELETED, KXSO::SNAP_STATUS_DELETE_FAILED, false,
         {{60541, "lost"}}, {{2, "", "lost"}}},
        {"no status set, success left by an earlier call", KXSO::SNAP_STATUS_DELETED, -1, false, {{60541, "lost"}},
         {{2, "", "lost"}}},
        {"succeeded again", KXSO::SNAP_STATUS_DELETED, KXSO::SNAP_STATUS_DELETED, false, {}, {}},
        {"status does not decide, not marked", KXSO::SNAP_STATUS_DELETED, -1, false, {}, {}, false},
        {"status does not decide, marked", KXSO::SNAP_STATUS_DELETED, -1, false, {{60541, "lost"}},
         {{2, "", "lost"}}, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingSnapInfo host;
        host.setStatus(r.before);
        if (r.earlierError) host.reportError(60013, "own");
        KXSO::SnapInfo* devices[] = {&host};
        KxsoCallDevices call(devices, 1);
        KX_SMIS_SNAP::KxHeldErrors* held = dynamic_cast<KX_SMIS_SNAP::KxHeldErrors*>(call.devices()[0]);
        ASSERT_NE(nullptr, held);
        held->HoldError(60541, "lost", false);
        if (r.set >= 0) call.devices()[0]->setStatus(r.set);
        if (r.marked) markFailed(call.devices()[0]);
        if (r.statusDecides)
            call.finish([](int status) { return status != KXSO::SNAP_STATUS_DELETED; });
        else
            call.finish(nullptr);
        EXPECT_EQ(r.errors, host.errors());
        EXPECT_EQ(r.log, host.logLines());
    }
}

// Held reports rank, whatever their order: an error (every report the engine makes, and the plug-in
// interface's own) over a fallback (a failure without a host number of its own) over a read the call got
// past over a weak one (a step the device got past); the first of a rank stands. At the end of a failed
// device's call the highest held report is the device's one report; a weak one only when it is alone. A
// read's failure (a refused login) ranks as an error, a read the call got past below every other report;
// once the provider refuses a method of the device, before or after them, both rank as weak ones. A copy
// that may be left (60558) is passed on at once, after a held error, which then stands. A settling read's
// verdict goes before everything else held (the plug-in interface's own, setVerdict, too; a copy that
// may be left given as a verdict is passed on at once as itself, before an error held earlier); the
// plug-in interface's own report of a step that failed without a reason of its own goes after a
// refusal's fallback held before it and before what the call got past.
TEST(PluginFrame, CallDeviceRanksItsHeldReports) {
    using Report = RecordingSnapInfo::ErrorReport;
    enum Kind { Weak, Fallback, Error, Engine, Own, Read, Passed, Refused, Verdict, OwnFallback, OwnVerdict };
    struct Step {
        Kind kind;
        int number;
        const char* text;
    };
    const Step weak{Weak, 60555, "weak"}, weak2{Weak, 60541, "second weak"}, fallback{Fallback, 60541, "fallback"},
        error{Error, 60543, "error"}, own{Own, 60013, "own"}, created{Engine, 60558, "may be left"},
        read{Read, 60555, "read"}, read2{Read, 60541, "second read"}, passed{Passed, 60541, "passed"},
        refused{Refused, 0, ""}, verdict{Verdict, 60541, "verdict"}, verdict2{Verdict, 60555, "second verdict"},
        ownFallback{OwnFallback, 60513, "own fallback"}, ownVerdict{OwnVerdict, 60013, "own verdict"},
        leftVerdict{OwnVerdict, 60558, "left"};
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<Report> reports;
    } rows[] = {
        {"weak alone", {weak}, {{60555, "weak"}}},
        {"two weak", {weak, weak2}, {{60555, "weak"}}},
        {"weak, then a fallback", {weak, fallback}, {{60541, "fallback"}}},
        {"fallback, then weak", {fallback, weak}, {{60541, "fallback"}}},
        {"weak, then an error", {weak, error}, {{60543, "error"}}},
        {"error, then weak and a fallback", {error, weak, fallback}, {{60543, "error"}}},
        {"weak, then an own report", {weak, own}, {{60013, "own"}}},
        {"fallback, then an own report", {fallback, own}, {{60013, "own"}}},
        {"error, then an own report", {error, own}, {{60543, "error"}}},
        {"own report, then an error", {own, error}, {{60013, "own"}}},
        {"weak, then a copy that may be left", {weak, created}, {{60558, "may be left"}}},
        {"error, then a copy that may be left", {error, created}, {{60543, "error"}}},
        {"read failure alone", {read}, {{60555, "read"}}},
        {"read failure, then a fallback", {read, fallback}, {{60555, "read"}}},
        {"read failure, then an own report", {read, own}, {{60555, "read"}}},
        {"read failure, then an error", {read, error}, {{60555, "read"}}},
        {"own report, then a read failure", {own, read}, {{60013, "own"}}},
        {"read failure, then weak", {read, weak}, {{60555, "read"}}},
        {"passed read alone", {passed}, {{60541, "passed"}}},
        {"passed read, then weak", {passed, weak}, {{60541, "passed"}}},
        {"passed read, then a fallback", {passed, fallback}, {{60541, "fallback"}}},
        {"passed read, then an own report", {passed, own}, {{60013, "own"}}},
        {"passed read, then an error", {passed, error}, {{60543, "error"}}},
        {"passed read, then a read failure", {passed, read}, {{60555, "read"}}},
        {"passed read, a refusal, nothing else", {passed, refused}, {{60541, "passed"}}},
        {"weak, a passed read, a refusal", {weak, passed, refused}, {{60555, "weak"}}},
        {"two read failures", {read, read2}, {{60555, "read"}}},
        {"read failure, a refusal, its fallback", {read, refused, fallback}, {{60541, "fallback"}}},
        {"read failure, a refusal, an own report", {read, refused, own}, {{60013, "own"}}},
        {"read failure, a refusal, its error", {read, refused, error}, {{60543, "error"}}},
        {"read failure, a refusal, nothing else", {read, refused}, {{60555, "read"}}},
        {"refusal's fallback, then a read failure", {refused, fallback, read}, {{60541, "fallback"}}},
        {"refusal, a read failure, an error", {refused, read, error}, {{60543, "error"}}},
        {"weak, a read failure, a refusal", {weak, read, refused}, {{60555, "weak"}}},
        {"error, then a read failure and a refusal", {error, read, refused, fallback}, {{60543, "error"}}},
        {"verdict alone", {verdict}, {{60541, "verdict"}}},
        {"read failure, then a verdict", {read, verdict}, {{60541, "verdict"}}},
        {"error, then a verdict", {error, verdict}, {{60541, "verdict"}}},
        {"own report, then a verdict", {own, verdict}, {{60541, "verdict"}}},
        {"passed read and weak, then a verdict", {passed, weak, verdict}, {{60541, "verdict"}}},
        {"verdict, then an error and an own report", {verdict, error, own}, {{60541, "verdict"}}},
        {"verdict, then a read failure and a refusal", {verdict, read, refused}, {{60541, "verdict"}}},
        {"two verdicts", {verdict, verdict2}, {{60541, "verdict"}}},
        {"verdict, then a copy that may be left", {verdict, created}, {{60541, "verdict"}}},
        {"own fallback alone", {ownFallback}, {{60513, "own fallback"}}},
        {"weak and a passed read, then an own fallback", {weak, passed, ownFallback}, {{60513, "own fallback"}}},
        {"refusal's fallback, then an own fallback", {refused, fallback, ownFallback}, {{60541, "fallback"}}},
        {"error, then an own fallback", {error, ownFallback}, {{60543, "error"}}},
        {"own fallback, then an error", {ownFallback, error}, {{60543, "error"}}},
        {"read failure, then an own fallback", {read, ownFallback}, {{60555, "read"}}},
        {"read failure and an own report, then an own verdict", {read, own, ownVerdict}, {{60013, "own verdict"}}},
        {"own verdict, then an engine verdict", {ownVerdict, verdict}, {{60013, "own verdict"}}},
        {"error, then a copy left as a verdict", {error, leftVerdict}, {{60558, "left"}}},
        {"copy left as a verdict, then an error", {leftVerdict, error}, {{60558, "left"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingSnapInfo host;
        KxsoCallDevice dev(&host);
        for (const Step& s : r.steps) {
            switch (s.kind) {
                case Weak: dev.HoldWeak(s.number, s.text, true); break;
                case Fallback: dev.HoldFallback(s.number, s.text, true); break;
                case Error: dev.HoldError(s.number, s.text, true); break;
                case Engine: dev.reportError(s.number, s.text); break;
                case Own: setError(&dev, s.number, s.text); break;
                case Read: dev.HoldReadFailure(s.number, s.text, true); break;
                case Passed: dev.HoldPassedRead(s.number, s.text, true); break;
                case Refused: dev.MethodRefused(); break;
                case Verdict: dev.HoldVerdict(s.number, s.text, true); break;
                case OwnFallback: setFallbackError(&dev, s.number, s.text); break;
                case OwnVerdict: setVerdict(&dev, s.number, s.text); break;
            }
        }
        dev.finish(true);
        EXPECT_EQ(r.reports, host.errors());
    }
}

// A copy the array may hold unrecorded (60558) reaches the host at once, the engine's report, the
// plug-in interface's own and a settling read's verdict alike, and stays the device's report whether the
// device ends failed or succeeds later in the call.
TEST(PluginFrame, CopyThatMayBeLeftIsReportedAtOnce) {
    using Report = RecordingSnapInfo::ErrorReport;
    enum Way { Engine, Own, Verdict };
    const std::pair<Way, const char*> ways[] = {
        {Engine, "engine's report"}, {Own, "plug-in's report"}, {Verdict, "plug-in's verdict"}};
    for (const auto& way : ways) {
        for (bool succeeds : {false, true}) {
            SCOPED_TRACE(std::string(way.second) + (succeeds ? ", device succeeds" : ", device fails"));
            RecordingSnapInfo host;
            KXSO::SnapInfo* devices[] = {&host};
            KxsoCallDevices call(devices, 1);
            KXSO::SnapInfo* dev = call.devices()[0];
            switch (way.first) {
                case Engine: dev->reportError(60558, "may be left"); break;
                case Own: setError(dev, 60558, "may be left"); break;
                case Verdict: setVerdict(dev, 60558, "may be left"); break;
            }
            EXPECT_EQ((std::vector<Report>{{60558, "may be left"}}), host.errors());
            dev->setStatus(succeeds ? KXSO::SNAP_STATUS_DONE : KXSO::SNAP_STATUS_FAILED);
            call.finish([](int status) { return status != KXSO::SNAP_STATUS_DONE; });
            EXPECT_EQ((std::vector<Report>{{60558, "may be left"}}), host.errors());
        }
    }
}

// A copy that may be left, reported by the plug-in after an error is held for the device: the held error
// stands and is the device's only report, and the copy's text is logged at error level all the same, so
// that what it names is named somewhere.
TEST(PluginFrame, CopyThatMayBeLeftAfterAHeldErrorIsLogged) {
    using Report = RecordingSnapInfo::ErrorReport;
    RecordingSnapInfo host;
    KXSO::SnapInfo* devices[] = {&host};
    KxsoCallDevices call(devices, 1);
    KXSO::SnapInfo* dev = call.devices()[0];
    setError(dev, 60541, "the step failed");
    setError(dev, 60558, "PiT view [V] may be left");
    dev->setStatus(KXSO::SNAP_STATUS_FAILED);
    call.finish([](int) { return true; });
    EXPECT_EQ((std::vector<Report>{{60541, "the step failed"}}), host.errors());
    std::size_t named = 0;
    for (const auto& line : host.logLines()) named += line.level == 2 && line.text == "PiT view [V] may be left";
    EXPECT_EQ(named, 1u);
}

// A device failed because another one of the batch failed carries that device's number and text; one
// the batch's stop left unattempted has the text led by the stopping device's position, the whole cut
// to the entry points' text size. A device that carries nothing passes nothing on.
TEST(PluginFrame, PassedOnErrorSaysWhenTheDeviceWasNotAttempted) {
    using Report = RecordingSnapInfo::ErrorReport;
    const std::string longText(KXSO_MSG_LEN, 'x');
    struct Row {
        const char* name;
        std::string text;
        int stoppedAt;
        std::string passed;
    } rows[] = {
        {"failed because of the other", "refused", 0, "refused"},
        {"not attempted", "refused", 3, "Not attempted: device 3 of this call failed: refused"},
        {"not attempted, long text", longText, 1,
         ("Not attempted: device 1 of this call failed: " + longText).substr(0, KXSO_MSG_LEN - 1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingSnapInfo stopping, later, clean, untouched;
        KXSO::SnapInfo* devices[] = {&stopping, &later, &clean, &untouched};
        KxsoCallDevices call(devices, 4);
        setError(call.devices()[0], 60541, r.text.c_str());
        passOnError(call.devices()[0], call.devices()[1], r.stoppedAt);
        passOnError(call.devices()[2], call.devices()[3], r.stoppedAt);
        call.finish([](int) { return true; });
        EXPECT_EQ((std::vector<Report>{{60541, r.passed}}), later.errors());
        EXPECT_TRUE(untouched.errors().empty());
    }
}

TEST(PluginFrame, BatchResultMapsTheCount) {
    struct Row {
        int counted, total, result;
    } rows[] = {{3, 3, 0}, {0, 3, 1}, {1, 3, 2}, {2, 3, 2}, {1, 1, 0}, {0, 1, 1}, {0, 0, 1}};
    for (const Row& r : rows) EXPECT_EQ(r.result, kxsoBatchResult(r.counted, r.total)) << r.counted << "/" << r.total;
    struct FRow {
        int failed, total, result;
    } frows[] = {{0, 3, 0}, {3, 3, 1}, {1, 3, 2}, {2, 3, 2}, {0, 1, 0}, {1, 1, 1}};
    for (const FRow& r : frows)
        EXPECT_EQ(r.result, kxsoBatchResultFromFailures(r.failed, r.total)) << r.failed << "/" << r.total;
}

TEST(PluginFrame, IdentifyDevicesChecksItsArgumentsInOrder) {
    RecordingSnapInfo a, b;
    FakeOSUtil os;
    KxsoDeviceMap map = {{"k", {"d"}}};
    KXSO::SnapInfo* good[] = {&a, &b};
    KXSO::SnapInfo* firstNull[] = {nullptr, &b};
    KXSO::SnapInfo* laterNull[] = {&a, nullptr};
    struct Row {
        KXSO::SnapInfo** devices;
        short count;
        KXSO::KXOSUtil* os;
        const char* line;
    } rows[] = {
        {good, 0, &os, "Device count[0] not valid"},
        {nullptr, 0, nullptr, "Device count[0] not valid"},
        {nullptr, 2, &os, "Device list is null"},
        {firstNull, 2, &os, "Device list is null"},
        {good, 2, nullptr, "Snap util object is null"},
        {firstNull, 2, nullptr, "Device list is null"},
        {laterNull, 2, &os, "Invalid snapInfo pointer."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        DebugCapture cap;
        EXPECT_EQ(1, kxso_identifyDevices(r.devices, r.count, map, 3, nullptr, r.os));
        const std::vector<DebugCapture::Line> want = {{"LSI", -1, r.line}};
        EXPECT_EQ(want, cap.lines());
    }
    EXPECT_EQ((KxsoDeviceMap{{"k", {"d"}}}), map);
    EXPECT_TRUE(untouched(a));
}

TEST(PluginFrame, IsSupportedRefusesANullName) {
    DebugCapture cap;
    EXPECT_EQ(1, kxso_isSupported(nullptr, 0, nullptr, nullptr, 0));
    const std::vector<DebugCapture::Line> want = {
        {"kxso_isSupported", -1, "Function called with NULL character device name"}};
    EXPECT_EQ(want, cap.lines());
}

namespace {
// A host object that fails by throwing from whatever the plug-in asks of it.
class ThrowingSnapInfo : public RecordingSnapInfo {
public:
    int getSnapName(char*, unsigned short&) override { throw std::runtime_error("host object failure"); }
    int getArrayInfo(char*, unsigned short&) override { throw std::runtime_error("host object failure"); }
    int getDevicePath(char*, unsigned short&) override { throw std::runtime_error("host object failure"); }
    int getMetadata(int, char*, unsigned short&) override { throw std::runtime_error("host object failure"); }
    int setMetadata(int, const char*) override { throw std::runtime_error("host object failure"); }
    int getConfigNumber(const char*, int&) override { throw std::runtime_error("host object failure"); }
};
}  // namespace

TEST(PluginFrame, NoExceptionOfAHostObjectReachesTheHost) {
    for (const BatchEntry& e : kBatchEntries) {
        SCOPED_TRACE(e.name);
        ThrowingSnapInfo si;
        KXSO::SnapInfo* devices[] = {&si};
        FakeOSUtil os;
        DebugCapture cap;
        int result = -1;
        EXPECT_NO_THROW(result = e.fn(devices, 1, &os));
        // Reconciliation counts failed checks, so its failure reads 1 as well.
        EXPECT_EQ(1, result);
    }
    ThrowingSnapInfo si;
    KXSO::SnapInfo* devices[] = {&si};
    DebugCapture cap;
    int result = -1;
    EXPECT_NO_THROW(result = kxso_unprepareDevices(devices, 1, nullptr));
    EXPECT_EQ(0, result);
}
