// A method's outcome is done, refused or unread, and an unread one is settled by a read; a device's one
// host error is the one that failed it: a refusal over the reads the call got past, a deciding read's
// own error, never one that contradicts the status the device ends with.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"
#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::modeJob;
using opstest::OpsWorld;
using opstest::Report;
using opstest::reportsOf;
using opstest::requestsOf;

std::string secondHost(OpsWorld& w) { return w.fixture().initiators[2]; }

// A fault of a read: a lost answer (closed, reset), an answer that cannot be read, a refused login.
struct ReadFault {
    const char* what;
    kxsim::FaultKind kind;
    int http;
};
const ReadFault kLostOrRefusedLogin[] = {
    {"closed", kxsim::FaultKind::Close, 0},
    {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, 0},
    {"empty answer", kxsim::FaultKind::EmptyAnswer, 0},
    {"401", kxsim::FaultKind::HttpStatus, 401},
};

kxsim::Fault readFault(const ReadFault& f) {
    kxsim::Fault out;
    out.kind = f.kind;
    out.httpStatus = f.http;
    return out;
}

// A pass-through fault: the request it meets is answered normally, and the next fault in line meets
// the request after it.
kxsim::Fault passOne() {
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::Stall;
    return f;
}

// PiT-group mode: the attach's job ends failed, then the look at the PiT's views after it fails at the
// first or the second request. Nothing is the call's, but such a job may have made a view the call could
// not read back: the device keeps its check status and fails 60558 naming the PiT (the job's end is in
// its log), with nothing detached or exposed.
TEST(OpsSettling, FailedAttachWhoseLookFailsNamesThePiT) {
    kxsim::JobScript fails;
    fails.finalState = 8;
    for (const ReadFault& rf : kLostOrRefusedLogin) {
        for (int skip : {0, 1}) {
            SCOPED_TRACE(std::string(rf.what) + (skip ? ", second request" : ", first request"));
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.snapped());
            const std::string pit = field(w.uid(ids[0]), 9);
            w.answerWithJob("ModifySettingsDefineState", fails, false);
            OpsWorld::Refusals r;
            bool injected = false;
            r.onLog = [&](int, int, const std::string& text) {
                if (injected || text.find("its job ended without completing") == std::string::npos) return;
                injected = true;
                if (skip) w.sim().inject(passOne());
                w.sim().inject(readFault(rf));
            };
            EXPECT_EQ(w.runWith(kxso_mapSnaps, r), 1);
            EXPECT_TRUE(injected);
            EXPECT_EQ(w.statuses(), std::vector<int>{14});
            const std::vector<Report> reports = reportsOf(w, ids[0]);
            ASSERT_EQ(reports.size(), 1u);
            // A connection closed before the look's second request is opened again and the look answers:
            // no view is new, and the job's own error stands.
            const bool lookAnswered = rf.kind == kxsim::FaultKind::Close && skip == 1;
            const std::string ended = "PiT[" + pit + "] was not attached to a PiT view: ModifySettingsDefineState "
                                      "(Operation 5) its job ended without completing";
            EXPECT_EQ(reports[0].first, lookAnswered ? 60541 : 60558);
            EXPECT_NE(reports[0].second.find(lookAnswered ? ended
                                                          : "PiT[" + pit + "] may have been given a PiT view this call "
                                                                           "could not read back"),
                      std::string::npos)
                << reports[0].second;
            EXPECT_EQ(w.logCountWith(ids[0], {ended}, 2), 1u);
            EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
            EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
        }
    }
}

// The namespace read's answer is lost (the call's first request), then the only view of the copy's PiT
// is another host's: the device's error is that view's (60551), the read the call got past is not.
TEST(OpsSettling, NamespaceReadTheCallGotPastGivesWayToTheDecision) {
    for (const ReadFault& rf : kLostOrRefusedLogin) {
        SCOPED_TRACE(rf.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        const std::string pit = field(w.uid(ids[0]), 9);
        w.sim().withRepository([&](kxsim::Repository& r) {
            opstest::actor::attachAndMap(r, w.nameSpace(), kxsim::aspects::findPiTByName(r, w.nameSpace(), pit),
                                         secondHost(w));
        });
        kxsim::Fault f = readFault(rf);
        f.operation = "EnumerateInstanceNames";
        f.className = "CIM_Namespace";
        const std::size_t fault = w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
        EXPECT_EQ(w.sim().faultHits(fault), 1u);
        EXPECT_EQ(w.statuses(), std::vector<int>{10});
        const std::vector<Report> reports = reportsOf(w, ids[0]);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 60551) << reports[0].second;
    }
}

// A restore whose job's polls fail (a lost answer, a refused login, a CIM error) is not known to be
// done: 23 with "may or may not be rolled back". A job a read showed ending failed before a later poll
// failed is the restore's refusal: the device carries what it carries for that refusal alone.
TEST(OpsSettling, RevertWhoseJobPollFailsSaysWhatTheArrayShowed) {
    const ReadFault polls[] = {
        {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, 0},
        {"401", kxsim::FaultKind::HttpStatus, 401},
        {"CIM error", kxsim::FaultKind::CimError, 0},
    };
    for (const Mode& m : kModes) {
        for (bool shownFailed : {false, true}) {
            kxsim::JobScript job;
            if (shownFailed) {
                job.states = {};
                job.finalState = 10;
            } else {
                job.states = {4, 4};
            }
            // The refusal alone: what the device carries for it.
            std::vector<Report> refusal;
            if (shownFailed) {
                OpsWorld w;
                auto ids = modeJob(w, m);
                ASSERT_TRUE(w.snapped());
                w.answerWithJob("ModifySettingsDefineState", job, false);
                EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
                refusal = reportsOf(w, ids[0]);
                ASSERT_EQ(refusal.size(), 1u);
                EXPECT_EQ(refusal[0].second.find("may or may not"), std::string::npos) << refusal[0].second;
            }
            for (const ReadFault& rf : polls) {
                SCOPED_TRACE(std::string(m.what) + ", " + rf.what + (shownFailed ? ", shown failed first" : ""));
                OpsWorld w;
                auto ids = modeJob(w, m);
                ASSERT_TRUE(w.snapped());
                w.answerWithJob("ModifySettingsDefineState", job, !shownFailed);
                // The first poll answers; every later one fails.
                kxsim::Fault first = passOne();
                first.operation = "GetInstance";
                first.className = "CIM_ConcreteJob";
                w.sim().inject(first);
                kxsim::Fault f = readFault(rf);
                f.operation = "GetInstance";
                f.className = "CIM_ConcreteJob";
                f.times = -1;
                const std::size_t fault = w.sim().inject(f);
                EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
                EXPECT_GE(w.sim().faultHits(fault), 1u);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 23));
                const std::vector<Report> reports = reportsOf(w, ids[0]);
                if (shownFailed) {
                    EXPECT_EQ(reports, refusal);
                    continue;
                }
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
                EXPECT_NE(reports[0].second.find("may or may not be rolled back"), std::string::npos)
                    << reports[0].second;
            }
        }
    }
}

// ExposePaths answered 4096 and carried out; its job's poll fails (a CIM error, 503, a refused login):
// the outcome is unread and a read of the mapping settles it: the copy is mapped here and shows.
TEST(OpsSettling, ExposeWhoseJobPollFailsIsSettledByARead) {
    const ReadFault polls[] = {
        {"CIM error", kxsim::FaultKind::CimError, 0},
        {"503", kxsim::FaultKind::HttpStatus, 503},
        {"401", kxsim::FaultKind::HttpStatus, 401},
        {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, 0},
    };
    kxsim::JobScript job;
    job.states = {4};
    for (const Mode& m : kModes) {
        for (const ReadFault& rf : polls) {
            SCOPED_TRACE(std::string(m.what) + ", " + rf.what);
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            w.answerWithJob("ExposePaths", job, true, 1, "NETAPP_ControllerConfigurationService");
            kxsim::Fault f = readFault(rf);
            f.operation = "GetInstance";
            f.className = "CIM_ConcreteJob";
            const std::size_t fault = w.sim().inject(f);
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
            EXPECT_EQ(w.sim().faultHits(fault), 1u);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 12));
            for (auto id : ids) EXPECT_EQ(reportsOf(w, id), std::vector<Report>{});
        }
    }
}

// Preparation: the source volume's read fails with an error answer (HTTP 500, a CIM error): the device
// carries that read's error, not "Can not find source volume".
TEST(OpsSettling, SourceVolumeReadFailureIsTheDevicesError) {
    struct Case {
        const char* what;
        kxsim::FaultKind kind;
        int http;
        const char* says;
    } cases[] = {
        {"HTTP 500", kxsim::FaultKind::HttpStatus, 500, "500"},
        {"CIM error", kxsim::FaultKind::CimError, 0, "CIM_ERR_FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        kxsim::Fault f;
        f.kind = c.kind;
        f.httpStatus = c.http;
        f.operation = "EnumerateInstances";
        f.className = "CIM_StorageVolume";
        f.times = -1;
        w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{2});
        const std::vector<Report> reports = reportsOf(w, ids[0]);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
        EXPECT_NE(reports[0].second.find(c.says), std::string::npos) << reports[0].second;
        EXPECT_EQ(reports[0].second.find("Can not find source volume"), std::string::npos) << reports[0].second;
    }
}

// Group mode: the group PiT's deletion by the first device is virtual (an older copy is recorded), then
// another host attaches and maps a view of the group PiT. The second device is not deleted (60551) and
// stays so: no device's status contradicts its error.
TEST(OpsSettling, DeviceFailedByAnotherHostsViewIsNotCountedDeleted) {
    OpsWorld w;
    auto older = modeJob(w, kModes[1], "older");
    ASSERT_TRUE(w.snapped("older"));
    auto ids = modeJob(w, kModes[1]);
    ASSERT_TRUE(w.snapped());
    const std::string pit = field(w.uid(ids[0]), 9);
    OpsWorld::Refusals r;
    bool acted = false;
    r.onLog = [&](int device, int, const std::string& text) {
        if (acted || device != 0 || text.find(pit) == std::string::npos || text.find("irtual") == std::string::npos)
            return;
        acted = true;
        w.sim().withRepository([&](kxsim::Repository& repo) {
            opstest::actor::attachAndMap(repo, w.nameSpace(),
                                         kxsim::aspects::findPiTByName(repo, w.nameSpace(), pit), secondHost(w));
        });
    };
    w.runWith(kxso_deleteSnaps, r);
    ASSERT_TRUE(acted);
    const auto rows = w.cat().devices("default");
    for (const auto& d : rows) {
        SCOPED_TRACE(d.pos);
        if (d.status == 20) {
            EXPECT_EQ(d.errorCode, 0) << d.errorText;
        } else {
            EXPECT_EQ(d.status, 21);
            EXPECT_NE(d.errorCode, 0);
        }
    }
    EXPECT_EQ(rows[1].status, 21);
    EXPECT_EQ(rows[1].errorCode, 60551) << rows[1].errorText;
}

// Deletion: the engine's capability cannot be read: the first device fails with an error that says so,
// and the devices after it, which the stop left, carry "Not attempted" with that error.
TEST(OpsSettling, CapabilityReadFailureStopsTheDeletionWithAnError) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    ASSERT_TRUE(w.snapped());
    OpsWorld::Refusals r;
    r.engineRecords[54] = "{SnapVendorName:LSI}";
    EXPECT_EQ(w.runWith(kxso_deleteSnaps, r), 1);
    const auto rows = w.cat().devices("default");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].status, 21);
    EXPECT_EQ(rows[0].errorCode, 60541) << rows[0].errorText;
    EXPECT_NE(rows[0].errorText.find("Failed to get capabilities for snap engine id-[54]"), std::string::npos)
        << rows[0].errorText;
    for (std::size_t k : {1u, 2u}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].status, 21);
        EXPECT_EQ(rows[k].errorCode, rows[0].errorCode);
        EXPECT_EQ(rows[k].errorText, opstest::notAttempted(1, rows[0].errorText));
    }
    EXPECT_EQ(w.count("NETAPP_PiT"), 3u);
}

}  // namespace

namespace {

// A device with no copy to map sends nothing for it and says so: a copy whose snap did not complete
// (it records no PiT), one whose PiT (group PiT) is gone from its array (its name left only on the other
// array behind the provider), and a device that stores no identifier (its preparation failed) or one
// that cannot be read. The mapping check and mapping fail 11 with 60541; unmapping counts a copy never
// made, or gone, unmapped (14), and fails a device without an identifier (15) saying the same; reverting
// a device without an identifier fails it (23) with nothing to roll back.
TEST(OpsSettling, DeviceWithoutACopyToMapSaysSo) {
    enum Copy { SnapFailed, PiTGone, NoIdentifier, UnreadableIdentifier };
    struct Row {
        std::string what;
        Copy copy;
        opstest::BatchFn fn;
        const char* entry;
        int status;
        std::string says;  // the head of the device's one error after its entry point's tag; empty: none
    };
    std::vector<Row> rows = {
        {"snap failed, isMapped", SnapFailed, kxso_isMapped, "isMapped", 11, ": no copy to map: its snap did not complete"},
        {"snap failed, map", SnapFailed, kxso_mapSnaps, "map", 11, ": no copy to map: its snap did not complete"},
        {"snap failed, unmap", SnapFailed, kxso_unmapSnaps, "unmap", 14, ""},
        {"PiT gone, isMapped", PiTGone, kxso_isMapped, "isMapped", 14, ""},
        {"PiT gone, map", PiTGone, kxso_mapSnaps, "map", 11, ""},
        {"PiT gone, unmap", PiTGone, kxso_unmapSnaps, "unmap", 14, ""},
    };
    // A device without an identifier, or with one that cannot be read: every entry point fails it,
    // saying what it has no copy to do and why.
    const struct {
        const char* what;
        opstest::BatchFn fn;
        const char* entry;
        int status;
        const char* noCopyTo;
    } entries[] = {{"isMapped", kxso_isMapped, "isMapped", 11, "map"},
                   {"map", kxso_mapSnaps, "map", 11, "map"},
                   {"unmap", kxso_unmapSnaps, "unmap", 15, "unmap"},
                   {"revert", kxso_revertSnaps, "revert", 23, "roll back"}};
    const struct {
        const char* what;
        Copy copy;
        const char* why;
    } identifiers[] = {{"no identifier", NoIdentifier, "the device stores no identifier of a copy"},
                       {"unreadable identifier", UnreadableIdentifier, "the identifier the device stores cannot be read"}};
    for (const auto& id : identifiers)
        for (const auto& e : entries)
            rows.push_back({std::string(id.what) + ", " + e.what, id.copy, e.fn, e.entry, e.status,
                            std::string(": no copy to ") + e.noCopyTo + ": " + id.why});
    for (const Mode& m : kModes) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(m.what) + ", " + r.what);
            OpsWorld w;
            if (r.copy == PiTGone) w.addSecondArray();
            auto ids = modeJob(w, m);
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            if (r.copy == SnapFailed) w.answerMethod("CreateSynchronizationAspect", 4);
            EXPECT_EQ(w.run(kxso_snapDevices, "snap"), r.copy == SnapFailed ? 1 : 0);
            w.sim().clearFaults();
            if (r.copy == PiTGone) opstest::removePiT(w, m.pitClass, field(w.uid(ids[0]), 9));
            for (auto id : ids) {
                if (r.copy == NoIdentifier) w.cat().setMetadata(id, 1, std::nullopt);
                if (r.copy == UnreadableIdentifier) w.cat().setMetadata(id, 1, std::string("no*identifier"));
            }
            w.sim().clearRequests();
            const int rc = w.run(r.fn, r.entry);
            // Only an unmapping can succeed here: the mapping check counts visible copies.
            EXPECT_EQ(rc, r.fn == kxso_unmapSnaps && r.status == 14 ? 0 : 1);
            const std::string tag = std::string("kxso_") + (r.fn == kxso_isMapped    ? "isMapped"
                                                            : r.fn == kxso_mapSnaps   ? "mapSnaps"
                                                            : r.fn == kxso_unmapSnaps ? "unmapSnaps"
                                                                                      : "revertSnaps");
            for (auto id : ids) {
                const kxhost::DeviceRow row = *w.cat().device(id);
                EXPECT_EQ(row.status, r.status);
                if (r.copy == PiTGone && r.fn == kxso_mapSnaps) {
                    EXPECT_EQ(row.errorCode, 60541) << row.errorText;
                    EXPECT_NE(row.errorText.find("is no longer on array"), std::string::npos) << row.errorText;
                    EXPECT_EQ(row.errorText.find("malformed"), std::string::npos) << row.errorText;
                } else if (r.says.empty()) {
                    EXPECT_EQ(row.errorCode, 0) << row.errorText;
                } else {
                    EXPECT_EQ(row.errorCode, 60541) << row.errorText;
                    EXPECT_EQ(row.errorText.rfind(tag + r.says, 0), 0u) << row.errorText;
                }
            }
            EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 0u);
            EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
        }
    }
}

}  // namespace

namespace {

// ExposePaths whose answer does not come (carried out and its answer lost, or not carried out) is
// settled by a read of the copy's mapping, in both modes: mapped here, the copy is mapped and shows;
// not mapped, the device keeps its check status and says ExposePaths did not map it. The read's verdict
// is the device's report also after a refused login on a lookup the call got past (the array host's).
TEST(OpsSettling, ExposeWhoseAnswerIsLostIsSettledByARead) {
    for (const Mode& m : kModes) {
        for (bool carriedOut : {true, false}) {
          for (bool loginRefused : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (carriedOut ? ", carried out" : ", not carried out") +
                         (loginRefused ? ", 401 on the array host's lookup" : ""));
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            kxsim::Fault f;
            f.kind = carriedOut ? kxsim::FaultKind::ResetMidResponse : kxsim::FaultKind::Reset;
            f.method = "ExposePaths";
            f.times = -1;
            kxsim::Fault login;
            login.kind = kxsim::FaultKind::HttpStatus;
            login.httpStatus = 401;
            login.operation = "GetInstance";
            login.className = "NETAPP_Host";
            w.sim().inject(f);
            const std::size_t refused = loginRefused ? w.sim().inject(login) : SIZE_MAX;
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), carriedOut ? 0 : 1);
            if (loginRefused) {
                EXPECT_EQ(w.sim().faultHits(refused), 1u);
            }
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), carriedOut ? 12 : 14));
            for (auto id : ids) {
                const kxhost::DeviceRow row = *w.cat().device(id);
                if (carriedOut) {
                    EXPECT_EQ(row.errorCode, 0) << row.errorText;
                    continue;
                }
                EXPECT_EQ(row.errorCode, 60541) << row.errorText;
                EXPECT_NE(row.errorText.find("ExposePaths (its answer did not come"), std::string::npos)
                    << row.errorText;
            }
          }
        }
    }
}

}  // namespace

namespace {

// A HidePaths whose answer does not come and that hid nothing is settled by the read after the hide: the
// copy is still mapped here, so the device fails (15) with that read's verdict, 60013; a read after the
// hide that fails is the verdict itself (60541, what could not be read). So also when a refused login
// was met first on a lookup the call got past: the array host's, in the mapping check, or the view's own
// read ahead of the hide, whose error is held for the device until the verdict.
TEST(OpsSettling, LostHideIsSettledByTheReadAfterItWhateverCameBefore) {
    enum Before { Nothing, ArrayHostLookup, ViewRead };
    const struct {
        const char* what;
        Before before;
        bool readFails;  // the read after the hide fails
    } cases[] = {{"nothing failed before", Nothing, false},
                 {"401 on the array host's lookup", ArrayHostLookup, false},
                 {"401 on the view's read ahead of the hide", ViewRead, false},
                 {"the read after the hide fails", Nothing, true},
                 {"401 on the view's read ahead of the hide, the read after the hide fails", ViewRead, true}};
    for (const Mode& m : kModes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.mapped());
            kxsim::Fault f;
            f.kind = kxsim::FaultKind::Reset;
            f.method = "HidePaths";
            f.times = -1;
            w.sim().inject(f);
            kxsim::Fault login;
            login.kind = kxsim::FaultKind::HttpStatus;
            login.httpStatus = 401;
            login.operation = "GetInstance";
            login.className = c.before == ViewRead ? "NETAPP_PiTView" : "NETAPP_Host";
            std::size_t refused = SIZE_MAX, failed = SIZE_MAX;
            if (c.before == ArrayHostLookup) refused = w.sim().inject(login);
            OpsWorld::Refusals r;
            r.onLog = [&](int device, int, const std::string& text) {
                // The first device's unmapping begins: its view is read again before the hide.
                if (c.before == ViewRead && refused == SIZE_MAX && device == 0 &&
                    text.find("kxso_unmapSnaps: Snap Device[") != std::string::npos)
                    refused = w.sim().inject(login);
                // Its hide's answer is lost: every read of the view's mappings after it fails.
                if (c.readFails && failed == SIZE_MAX && device == 0 &&
                    text.find("is unmapped from the host is read after its hide") != std::string::npos) {
                    kxsim::Fault g;
                    g.operation = "AssociatorNames";
                    g.className = "NETAPP_PiTView";
                    g.times = -1;
                    failed = w.sim().inject(g);
                }
            };
            EXPECT_EQ(w.runWith(kxso_unmapSnaps, r), 1);
            if (c.before != Nothing) {
                ASSERT_NE(refused, SIZE_MAX);
                EXPECT_EQ(w.sim().faultHits(refused), 1u);
            }
            if (c.readFails) {
                ASSERT_NE(failed, SIZE_MAX);
                EXPECT_GE(w.sim().faultHits(failed), 1u);
            }
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 15));
            const kxhost::DeviceRow first = *w.cat().device(ids[0]);
            EXPECT_NE(first.errorText.find(c.readFails ? "could not be read" : "Failed to unmap the device"),
                      std::string::npos)
                << first.errorText;
            for (auto id : ids) {
                const kxhost::DeviceRow row = *w.cat().device(id);
                EXPECT_EQ(row.errorCode, c.readFails ? 60541 : 60013) << row.errorText;
                EXPECT_EQ(opstest::reportsOf(w, id).size(), 1u);
            }
        }
    }
}

}  // namespace

namespace {

// What the array does with a method whose job ends failed, and whether the read after the job fails.
struct JobEndRow {
    const char* what;
    bool carriedOut;
    bool readFails;  // the read after the job's last read fails, and every later one like it
};
const JobEndRow kJobEndRows[] = {
    {"carried out", true, false}, {"not carried out", false, false}, {"carried out, read fails", true, true}};

// A PiT's deletion (both modes) or an ExposePaths whose job ends failed (terminated, killed, in an
// exception) may have been carried out all the same: the read after the job decides. Carried out, the
// copy is deleted (20) or mapped here (12), with no error. Not carried out, the deletion fails (21) and the
// mapping keeps the status from before (14). The read after the job failing, nothing counts as done: the
// deletion fails (21) and the mapping is unknown (11). A device left failed carries one error, saying how
// the job ended.
TEST(OpsSettling, JobEndingFailedFollowsWhatTheArrayShows) {
    struct Method {
        const char* what;
        const char* method;
        const char* service;
        opstest::BatchFn fn;
        const char* entry;
        int done, notDone, unknown;  // the status carried out, not carried out, the read after the job failing
    } methods[] = {
        {"deletion", "ModifySettingsDefineState", "NETAPP_ReplicationService", kxso_deleteSnaps, "delete", 20, 21, 21},
        {"exposure", "ExposePaths", "NETAPP_ControllerConfigurationService", kxso_mapSnaps, "map", 12, 14, 11},
    };
    for (const Mode& m : kModes) {
        for (const Method& mt : methods) {
            for (const JobEndRow& row : kJobEndRows) {
                for (std::uint16_t end : {8, 9, 10}) {
                    // In group mode the fault would meet the second device's own steps as well.
                    if (row.readFails && m.group) continue;
                    SCOPED_TRACE(std::string(m.what) + ", " + mt.what + ", " + row.what + ", job ends in state " +
                                 std::to_string(end));
                    kxsim::JobScript job;
                    job.states = {4};
                    job.finalState = end;
                    const auto start = [&](OpsWorld& w) {
                        auto ids = modeJob(w, m);
                        EXPECT_TRUE(w.snapped());
                        w.answerWithJob(mt.method, job, row.carriedOut, -1, mt.service);
                        return ids;
                    };
                    kxsim::Fault down;
                    if (row.readFails) down = opstest::faultAfterLastJobRead(start, mt.fn, mt.entry);
                    OpsWorld w;
                    auto ids = start(w);
                    if (row.readFails) w.sim().inject(down);
                    const std::size_t pits = w.count(m.pitClass);
                    const std::size_t mapped = w.mappedVolumes().size();
                    const int status = !row.carriedOut ? mt.notDone : row.readFails ? mt.unknown : mt.done;
                    const bool done = status == mt.done;
                    EXPECT_EQ(w.run(mt.fn, mt.entry), done ? 0 : 1);
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), status));
                    // What the array holds: the array did what it was asked whatever the device says.
                    const bool deletion = mt.fn == kxso_deleteSnaps;
                    EXPECT_EQ(w.count(m.pitClass), deletion && row.carriedOut ? 0u : pits);
                    EXPECT_EQ(w.mappedVolumes().size(), mapped + (!deletion && row.carriedOut ? ids.size() : 0u));
                    for (auto id : ids) {
                        const std::vector<Report> reports = reportsOf(w, id);
                        EXPECT_EQ(reports.size(), done ? 0u : 1u);
                        if (done || reports.empty()) continue;
                        EXPECT_NE(reports[0].second.find("its job ended in state " + std::to_string(end)),
                                  std::string::npos)
                            << reports[0].second;
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// A view's detach (a group view's, through the device's member view) whose job ends failed (terminated,
// killed, in an exception) may have been carried out all the same: a read of the view decides, wherever a
// view is detached: the deletion of a copy whose view was kept at unmapping (both modes) or is mapped
// here alone (PiT mode), the unmapping with SNAP_FLAG_KEEP_PIT_VIEW clear (in group mode by the last
// device hidden), and the mapping's take-back of a view the host would not record. Shown gone, the
// detach counts as done: the copy is deleted (20) with no error, the unmapping says the view is
// detached, the take-back names nothing left. Otherwise (the view is still there, or the read after the
// job fails) the deletion fails (21) with the job's end as its error, the read's failure below it; the
// unmapped copy stays unmapped (14, no error: the read after the hide showed it) with the view named as
// not detached, saying how the job ended; the take-back names the view left (60558) with the job's end.
TEST(OpsSettling, DetachJobEndingFailedFollowsWhatTheArrayShows) {
    enum Setup { KeptView, MappedHere, Mapped, Snapped };
    struct Place {
        const char* what;
        Setup setup;
        unsigned flags;
        opstest::BatchFn fn;
        const char* entry;
        bool pitModeOnly;
        int done, notDone;     // the status: the view shown gone, or not
        const char* detached;  // the detaching device's line when the read shows the view gone
    } places[] = {
        {"deletion of a kept view", KeptView, SNAP_FLAG_KEEP_PIT_VIEW, kxso_deleteSnaps, "delete", false, 20, 21,
         "Successfully detached the device"},
        {"deletion of a view mapped here", MappedHere, 0, kxso_deleteSnaps, "delete", true, 20, 21,
         "Successfully detached the device"},
        {"unmapping", Mapped, 0, kxso_unmapSnaps, "unmap", false, 14, 14, "Successfully detached the device"},
        {"mapping's take-back", Snapped, 0, kxso_mapSnaps, "map", true, 14, 14, "Detached the unrecorded PiT view"},
    };
    for (const Mode& m : kModes) {
        for (const Place& p : places) {
            if (p.pitModeOnly && m.group) continue;
            const bool takeBack = p.setup == Snapped;
            const std::string views = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
            for (const JobEndRow& row : kJobEndRows) {
                // In group mode the deletion's second device would then decide on reads of its own (the
                // group view shown gone, the group PiT deleted for both).
                if (row.readFails && m.group && p.fn == kxso_deleteSnaps) continue;
                for (std::uint16_t end : {8, 9, 10}) {
                    SCOPED_TRACE(std::string(m.what) + ", " + p.what + ", " + row.what + ", job ends in state " +
                                 std::to_string(end));
                    kxsim::JobScript job;
                    job.states = {4};
                    job.finalState = end;
                    const auto start = [&](OpsWorld& w) {
                        auto ids = modeJob(w, m, "default", p.flags);
                        EXPECT_TRUE(takeBack ? w.snapped() : w.mapped());
                        if (p.setup == KeptView) {
                            EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
                        }
                        w.answerWithJob("ModifyReplicaSynchronization", job, row.carriedOut);
                        if (takeBack) {
                            // The host refuses to record the view the mapping attached.
                            OpsWorld::Refusals refuse;
                            refuse.refuseMetadataIds = {1};
                            w.setRefusals(refuse);
                        }
                        return ids;
                    };
                    kxsim::Fault down;
                    if (row.readFails) down = opstest::faultAfterLastJobRead(start, p.fn, p.entry);
                    OpsWorld w;
                    auto ids = start(w);
                    if (row.readFails) w.sim().inject(down);
                    const bool gone = row.carriedOut && !row.readFails;
                    w.run(p.fn, p.entry);
                    // The device that detaches: the first, or at unmapping the last one hidden.
                    const std::int64_t detacher = p.fn == kxso_unmapSnaps ? ids.back() : ids[0];
                    EXPECT_EQ(w.logCount(detacher, p.detached), gone ? 1u : 0u);
                    // The take-back's devices keep their check status.
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), gone ? p.done : p.notDone));
                    EXPECT_EQ(w.count(views), row.carriedOut ? 0u : 1u);
                    if (p.fn == kxso_deleteSnaps) {
                        EXPECT_EQ(w.count(m.pitClass), gone ? 0u : 1u);
                    }
                    const std::string ended = "its job ended in state " + std::to_string(end);
                    for (std::size_t k = 0; k < ids.size(); ++k) {
                        SCOPED_TRACE(k);
                        const std::vector<Report> reports = reportsOf(w, ids[k]);
                        if (p.fn == kxso_unmapSnaps) {
                            EXPECT_EQ(reports, std::vector<Report>{});
                            if (ids[k] != detacher) continue;
                            EXPECT_EQ(w.logCountWith(ids[k], {field(w.uid(ids[k]), 8), "was not detached", ended}, 2),
                                      gone ? 0u : 1u);
                            continue;
                        }
                        EXPECT_EQ(reports.size(), gone && !takeBack ? 0u : 1u);
                        if (reports.size() != 1) continue;
                        if (takeBack) {
                            EXPECT_EQ(reports[0].first, gone ? 60541 : 60558) << reports[0].second;
                            if (gone) continue;
                        }
                        EXPECT_NE(reports[0].second.find(ended), std::string::npos) << reports[0].second;
                    }
                }
            }
        }
    }
}

}  // namespace
