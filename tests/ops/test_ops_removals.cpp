// What deletion and reconciliation remove: only what is provably the call's. A PiT that is not the
// oldest is deleted virtually and an older PiT this control host does not record is named, never
// removed; each array's copies are weighed against that array's active list; a read that fails and a
// view that cannot be detached remove nothing; a group left on the array is named unless in use.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "host/objects/HostObjects.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "sim/AspectMethods.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using opstest::contains;
using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::modeJob;
using opstest::OpsWorld;

const char* const kOtherArray = "600A0B80005AB3C0000000005F1EFFFF";

// The host still records the copy of this identifier (its PiT; mapping rewrites the view's fields).
bool recorded(OpsWorld& w, const std::string& uid) {
    for (const kxhost::RecordedCopy& c : w.cat().recordedCopies())
        if (field(c.text, 1) == field(uid, 1) && field(c.text, 9) == field(uid, 9)) return true;
    return false;
}

using opstest::removePiT;

// The device's error-level lines that name the PiT staying behind the older one.
std::size_t staysBehind(OpsWorld& w, std::int64_t device, const std::string& stays, const std::string& older) {
    std::size_t n = 0;
    for (const kxhost::LogLine& l : w.cat().logLines(device))
        if (l.level == 2 && l.text.find("[" + stays + "]") != std::string::npos &&
            l.text.find("the older PiT/ConsistencyGroupPiT [" + older + "]") != std::string::npos &&
            l.text.find("may be left by a failed snap, belong to another control host, or be one this control host deleted virtually before.") != std::string::npos)
            ++n;
    return n;
}

// Jobs A and B take a copy each of the same source(s), A through control host 1 and then B through
// control host 2, on one host database; the catalogue is left acting as control host 2.
struct TwoControlHosts {
    std::vector<std::int64_t> a, b;
    std::string pitA, pitB;
};
::testing::AssertionResult snappedOnTwoControlHosts(OpsWorld& w, const Mode& m, TwoControlHosts& t) {
    t.a = modeJob(w, m, "A");
    t.b = modeJob(w, m, "B");
    w.cat().setSetting(kxhost::keys::kControlHostId, "1");
    if (!w.snapped("A")) return ::testing::AssertionFailure() << "A's cycle failed";
    w.cat().setSetting(kxhost::keys::kControlHostId, "2");
    if (!w.snapped("B")) return ::testing::AssertionFailure() << "B's cycle failed";
    t.pitA = field(w.uid(t.a[0]), 9);
    t.pitB = field(w.uid(t.b[0]), 9);
    return ::testing::AssertionSuccess();
}

// A cycle whose snap loses the provider right after the creating call: its PiT (and in group mode its
// group) stays on the array, recorded nowhere; the host then deletes what it holds of the cycle.
::testing::AssertionResult failedSnapCycle(OpsWorld& w, const Mode& m) {
    if (w.run(kxso_prepareDevices, "prepare") != 0) return ::testing::AssertionFailure() << "prepare failed";
    w.outageAfter("CreateSynchronizationAspect");
    const int snap = w.run(kxso_snapDevices, "snap");
    w.endOutage();
    if (snap != 1) return ::testing::AssertionFailure() << "snap answered " << snap;
    if (w.count(m.pitClass) != 1) return ::testing::AssertionFailure() << w.count(m.pitClass) << " PiTs after the outage";
    w.run(kxso_deleteSnaps, "delete");
    return ::testing::AssertionSuccess();
}

// The PiT an outage left stays, and the next cycle's deletion stays virtual behind it and names it;
// once the leftover is removed (as the snap's report asks) the next cycle's deletion removes its PiT.
TEST(OpsRemovals, OutageDuringSnapLeavesANamedPiT) {
    for (const Mode& m : kModes) {
        for (bool removeLeftover : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (removeLeftover ? ", leftover removed first" : ", leftover kept"));
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(failedSnapCycle(w, m));
            const std::vector<std::string> leftover = w.names(m.pitClass);
            ASSERT_EQ(leftover.size(), 1u);
            if (removeLeftover) removePiT(w, m.pitClass, leftover[0]);
            ASSERT_TRUE(w.snapped());
            const std::string pit = field(w.uid(ids[0]), 9);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
            EXPECT_TRUE(w.cat().recordedCopies().empty());
            if (removeLeftover) {
                EXPECT_EQ(w.count(m.pitClass), 0u);
            } else {
                EXPECT_EQ(w.names(m.pitClass), (std::vector<std::string>{leftover[0], pit}));
                EXPECT_EQ(staysBehind(w, ids[0], pit, leftover[0]), 1u);
                for (auto id : ids) EXPECT_EQ(w.cat().device(id)->errorCode, 0);
            }
        }
    }
}

// Two control hosts take copies of one volume through one host database: the second host's deletion
// stays virtual behind the first host's copy, names it, and the first host's copy still maps.
TEST(OpsRemovals, AnotherControlHostsCopySurvives) {
    OpsWorld w;
    TwoControlHosts t;
    ASSERT_TRUE(snappedOnTwoControlHosts(w, kModes[0], t));

    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "B"), 0);
    EXPECT_EQ(w.statuses("B"), std::vector<int>{20});
    EXPECT_EQ(w.names("NETAPP_PiT"), (std::vector<std::string>{t.pitA, t.pitB}));
    EXPECT_EQ(staysBehind(w, t.b[0], t.pitB, t.pitA), 1u);

    w.cat().setSetting(kxhost::keys::kControlHostId, "1");
    EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile", "A"), 0);
    EXPECT_EQ(w.statuses("A"), std::vector<int>{5});
    EXPECT_EQ(w.run(kxso_mapSnaps, "map", "A"), 0);
}

// Job y's snap has made its PiT of the first volume and not yet the second when job x snaps the first
// volume and deletes that copy: y's PiT, not yet recorded, keeps x's deletion virtual and survives.
TEST(OpsRemovals, CopyStillBeingMadeSurvives) {
    OpsWorld w;
    auto y = w.addSources({w.volumes()[1], w.volumes()[2]}, "y");
    auto x = w.addSources({w.volumes()[1]}, "x");
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "y"), 0);
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "x"), 0);
    bool ran = false;
    int xDelete = -1;
    std::vector<std::string> yFirst;
    OpsWorld::Refusals r;
    r.onLog = [&](int device, int, const std::string& text) {
        if (ran || device != 1 || text.find("CreateSynchronizationAspect Parameters") == std::string::npos) return;
        ran = true;
        yFirst = w.names("NETAPP_PiT");
        std::thread other([&] {
            if (w.snapped("x")) xDelete = w.run(kxso_deleteSnaps, "delete", "x");
        });
        other.join();
    };
    EXPECT_EQ(w.runWith(kxso_snapDevices, r, "y"), 0);
    ASSERT_TRUE(ran);
    ASSERT_EQ(yFirst.size(), 1u);  // y's PiT of the first volume, recorded nowhere yet
    EXPECT_EQ(xDelete, 0);
    EXPECT_EQ(w.statuses("x"), std::vector<int>{20});
    EXPECT_TRUE(contains(w.names("NETAPP_PiT"), yFirst[0]));
    EXPECT_EQ(w.count("NETAPP_PiT"), 3u);  // y's two and x's, virtually deleted
    EXPECT_EQ(staysBehind(w, x[0], field(w.uid(x[0]), 9), yFirst[0]), 1u);
    EXPECT_EQ(w.statuses("y"), (std::vector<int>{5, 5}));
    (void)y;
}

// A fault of one kind on the first request of the PiT class (or group PiT class) the call sends: the
// existence read's enumeration. "retries run out" fails every try of that one read.
struct ExistenceFault {
    const char* what;
    kxsim::FaultKind kind;
    kxcim::CIMStatusCode cimCode;
    int httpStatus;
    int times;
};
const ExistenceFault kExistenceFaults[] = {
    {"401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401, 1},
    {"not found", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 500, 1},
    {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, kxcim::CIM_ERR_FAILED, 500, 1},
    {"retries run out", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 500, 5},
};

std::size_t failExistenceRead(OpsWorld& w, const Mode& m, const ExistenceFault& k) {
    kxsim::Fault f;
    f.kind = k.kind;
    f.cimCode = k.cimCode;
    f.httpStatus = k.httpStatus;
    f.operation = "EnumerateInstances";
    f.className = m.pitClass;
    f.times = k.times;
    return w.sim().inject(f);
}

// The existence read of a recorded copy fails: the copy is not taken for gone, so nothing is swept.
// Reconciling the older of two jobs' copies keeps it (status 5, "exists or status unknown"), counting it
// failed (result 1: its copy was not checked); deleting
// a copy beside an older PiT a failed snap left, or beside another control host's older copy, stays
// virtual and keeps that older PiT (and the consistency group).
TEST(OpsRemovals, FailedExistenceReadRemovesNothing) {
    for (const Mode& m : kModes) {
        for (const ExistenceFault& k : kExistenceFaults) {
            const std::string where = std::string(m.what) + ", " + k.what;
            {
                SCOPED_TRACE(where + ", reconcile the older of two jobs");
                OpsWorld w;
                auto older = modeJob(w, m, "older");
                ASSERT_TRUE(w.snapped("older"));
                modeJob(w, m, "younger");
                ASSERT_TRUE(w.snapped("younger"));
                const std::string uid = w.uid(older[0]);
                const std::vector<std::string> pits = w.names(m.pitClass);
                ASSERT_EQ(pits.size(), 2u);
                const std::size_t fault = failExistenceRead(w, m, k);
                EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile", "older"), 1);
                EXPECT_GE(w.sim().faultHits(fault), 1u);
                EXPECT_EQ(w.statuses("older"), std::vector<int>(older.size(), 5));
                EXPECT_EQ(w.names(m.pitClass), pits);
                EXPECT_TRUE(recorded(w, uid));
                EXPECT_EQ(w.logCount(older[0], "exists or status unknown"), 1u);
                EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), m.group ? 1u : 0u);
            }
            {
                SCOPED_TRACE(where + ", delete beside the PiT a failed snap left");
                OpsWorld w;
                auto ids = modeJob(w, m);
                ASSERT_TRUE(failedSnapCycle(w, m));
                const std::vector<std::string> leftover = w.names(m.pitClass);
                ASSERT_EQ(leftover.size(), 1u);
                ASSERT_TRUE(w.snapped());
                const std::string pit = field(w.uid(ids[0]), 9);
                const std::size_t fault = failExistenceRead(w, m, k);
                w.run(kxso_deleteSnaps, "delete");
                EXPECT_GE(w.sim().faultHits(fault), 1u);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
                EXPECT_EQ(w.names(m.pitClass), (std::vector<std::string>{leftover[0], pit}));
                EXPECT_EQ(staysBehind(w, ids[0], pit, leftover[0]), 1u);
                EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), m.group ? 1u : 0u);
            }
            {
                SCOPED_TRACE(where + ", delete beside another control host's older copy");
                OpsWorld w;
                TwoControlHosts t;
                ASSERT_TRUE(snappedOnTwoControlHosts(w, m, t));
                const std::size_t fault = failExistenceRead(w, m, k);
                w.run(kxso_deleteSnaps, "delete", "B");
                EXPECT_GE(w.sim().faultHits(fault), 1u);
                EXPECT_EQ(w.statuses("B"), std::vector<int>(t.b.size(), 20));
                EXPECT_EQ(w.names(m.pitClass), (std::vector<std::string>{t.pitA, t.pitB}));
                EXPECT_EQ(staysBehind(w, t.b[0], t.pitB, t.pitA), 1u);
                EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), m.group ? 1u : 0u);
            }
        }
    }
}

// A fault on the call-th read of PiT views (PiT-group mode: a PiT's associated views; group mode: the
// view links).
std::size_t failViewRead(OpsWorld& w, const Mode& m, kxsim::FaultKind kind, unsigned call) {
    kxsim::Fault f;
    f.kind = kind;
    f.cimCode = kxcim::CIM_ERR_NOT_FOUND;
    f.httpStatus = 401;
    f.operation = m.group ? "EnumerateInstanceNames" : "AssociatorNames";
    f.paramName = m.group ? "ClassName" : "AssocClass";
    f.paramText = "ViewBasedOnPiT";
    f.callNumber = call;
    return w.sim().inject(f);
}

const std::pair<const char*, kxsim::FaultKind> kReadFaults[] = {{"not found", kxsim::FaultKind::CimError},
                                                                 {"401", kxsim::FaultKind::HttpStatus},
                                                                 {"reset mid-answer", kxsim::FaultKind::ResetMidResponse}};

// Deleting the oldest copy beside a younger recorded one: the sweep stops at the younger PiT on the
// active list before it reads its views, so a failure of that read (the third view read: the copy's
// view test, its own PiT's, the next one's) cannot fail a deletion that took place.
TEST(OpsRemovals, OldestCopyGoesBesideAYoungerRecordedOne) {
    for (const Mode& m : kModes) {
        for (const auto& kind : kReadFaults) {
            SCOPED_TRACE(std::string(m.what) + ", " + kind.first);
            OpsWorld w;
            auto older = modeJob(w, m, "older");
            ASSERT_TRUE(w.snapped("older"));
            auto younger = modeJob(w, m, "younger");
            ASSERT_TRUE(w.snapped("younger"));
            const std::string olderUid = w.uid(older[0]);
            const std::string youngerUid = w.uid(younger[0]);
            const std::size_t fault = failViewRead(w, m, kind.second, 3);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "older"), 0);
            EXPECT_EQ(w.statuses("older"), std::vector<int>(older.size(), 20));
            EXPECT_FALSE(recorded(w, olderUid));
            EXPECT_EQ(w.names(m.pitClass), std::vector<std::string>{field(youngerUid, 9)});
            EXPECT_TRUE(recorded(w, youngerUid));
            // The younger PiT's views were never asked for.
            EXPECT_EQ(w.sim().faultHits(fault), 0u);
            for (auto id : older) EXPECT_EQ(w.logCount(id, "is not deleted"), 0u);
        }
    }
}

// The reads behind the virtual-deletion line are a tolerated step: a 401 on the older PiT's views
// leaves the line ("could not be checked") and no host error on a device that is deleted.
TEST(OpsRemovals, VirtualDeletionLineLeavesNoHostError) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        auto ids = modeJob(w, m);
        ASSERT_TRUE(failedSnapCycle(w, m));
        ASSERT_TRUE(w.snapped());
        const std::string pit = field(w.uid(ids[0]), 9);
        // The copy's view test is the first view read, the older PiT's the second.
        const std::size_t fault = failViewRead(w, m, kxsim::FaultKind::HttpStatus, 2);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.sim().faultHits(fault), 1u);
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
        EXPECT_EQ(w.count(m.pitClass), 2u);
        EXPECT_GE(w.logCount(ids[0], "[" + pit + "]", 2), 1u);
        EXPECT_EQ(w.logCount(ids[0], "whether a view is based on it could not be checked", 2), 1u);
        for (auto id : ids) EXPECT_EQ(w.cat().device(id)->errorCode, 0);
    }
}

// The sweep behind the oldest copy removes another control host's younger copy (it is not on this
// control host's active list): the deleting device names it at error level with its path.
TEST(OpsRemovals, SweptPiTOfAnotherControlHostIsNamed) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        TwoControlHosts t;
        ASSERT_TRUE(snappedOnTwoControlHosts(w, m, t));
        w.cat().setSetting(kxhost::keys::kControlHostId, "1");
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "A"), 0);
        EXPECT_EQ(w.count(m.pitClass), 0u);
        std::size_t named = 0;
        for (const kxhost::LogLine& l : w.cat().logLines(t.a[0]))
            if (l.level == 2 && l.text.find("[" + t.pitB + "] [") != std::string::npos &&
                l.text.find(std::string(m.pitClass) + ".InstanceID=") != std::string::npos &&
                l.text.find("is deleted from the array in the oldest-first deletion of the group of "
                            "PiT/ConsistencyGroupPiT [" + t.pitA + "]") != std::string::npos)
                ++named;
        EXPECT_EQ(named, 1u);
        EXPECT_EQ(w.logCount(t.a[0], "[" + t.pitA + "], which this control host does not record"), 0u);
    }
}

// The setup of the active-list tests: three recorded copies of the first volume (jobs g1, g2, g3,
// oldest first; their identifiers in uids) and a batch "mixed" of devices holding copies of them,
// each given as (copy, on another array): a copy on another array is its identifier with that
// array's id.
::testing::AssertionResult threeCopiesInAMixedBatch(OpsWorld& w, const std::vector<std::pair<int, bool>>& batch,
                                                    std::vector<std::string>& uids, std::vector<std::int64_t>& devs) {
    for (const char* g : {"g1", "g2", "g3"}) {
        auto id = w.addSources({w.volumes()[1]}, g)[0];
        if (!w.snapped(g)) return ::testing::AssertionFailure() << g << " not snapped";
        uids.push_back(w.uid(id));
    }
    const std::string path = w.cat().devices("g1")[0].devicePath;
    for (const auto& [copy, elsewhere] : batch) {
        std::string uid = uids[static_cast<std::size_t>(copy)];
        if (elsewhere) uid.replace(0, w.arrayId().size(), kOtherArray);
        devs.push_back(w.cat().addDevice("mixed", path, w.arrayId(), "mixed_" + std::to_string(devs.size()), 0));
        w.cat().setMetadata(devs.back(), 1, uid);
        w.cat().setStatus(devs.back(), 5);
    }
    return ::testing::AssertionSuccess();
}

// A batch whose first copy is on another array deletes the oldest copy (or, reconciling, finds it
// gone): the two younger copies are kept by the first array's own active list.
TEST(OpsRemovals, EachArrayHasItsOwnActiveList) {
    for (const char* entry : {"delete", "reconcile"}) {
        SCOPED_TRACE(entry);
        OpsWorld w;
        std::vector<std::string> uids;
        std::vector<std::int64_t> devs;
        ASSERT_TRUE(threeCopiesInAMixedBatch(w, {{2, true}, {0, false}}, uids, devs));
        const std::vector<std::string> kept = {field(uids[1], 9), field(uids[2], 9)};
        if (std::string(entry) == "delete") {
            w.run(kxso_deleteSnaps, "delete", "mixed");
            EXPECT_EQ(w.statuses("mixed")[1], 20);
        } else {
            removePiT(w, "NETAPP_PiT", field(uids[0], 9));
            w.run(kxso_reconcileSnaps, "reconcile", "mixed");
            EXPECT_EQ(w.statuses("mixed")[1], 24);
        }
        EXPECT_EQ(w.names("NETAPP_PiT"), kept);
    }
}

// The list of a later array of the batch cannot be read: that array's copies fail with the line of
// the first array's failure, the copies of the array whose list was read go on.
TEST(OpsRemovals, UnreadableListOfALaterArrayFailsOnlyItsCopies) {
    struct Case {
        const char* entry;
        opstest::BatchFn fn;
        int result;
        std::vector<int> statuses;
    } cases[] = {{"delete", kxso_deleteSnaps, 2, {20, 21, 20}}, {"reconcile", kxso_reconcileSnaps, 2, {5, 5, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        OpsWorld w;
        std::vector<std::string> uids;
        std::vector<std::int64_t> devs;
        ASSERT_TRUE(threeCopiesInAMixedBatch(w, {{1, false}, {0, true}, {2, false}}, uids, devs));
        // Once the first array's list is read, the host database cannot be opened any more.
        const std::string catalogue = std::getenv("KX_HOST_CATALOGUE");
        OpsWorld::Refusals r;
        r.onLog = [&](int, int, const std::string& text) {
            if (text.find("currently active on NetApp E Series array") != std::string::npos)
                setenv("KX_HOST_CATALOGUE", "/nonexistent/catalogue.db", 1);
        };
        const int rc = w.runWith(c.fn, r, "mixed");
        setenv("KX_HOST_CATALOGUE", catalogue.c_str(), 1);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(w.statuses("mixed"), c.statuses);
        for (std::size_t k = 0; k < devs.size(); ++k)
            EXPECT_EQ(w.logCount(devs[k], std::string("kxso_") + c.entry + "Snaps: Failed to get the list of Active Snaps", 2),
                      k == 1 ? 1u : 0u);
        EXPECT_EQ(w.count("NETAPP_PiT"), 3u);
    }
}

// The deletion's view test cannot be made (not found, a 401, a lost answer): nothing is deleted, the
// device fails with 21 and keeps its record, and the PiT is named. A read that fails is the device's one
// error and says what could not be read and that the PiT stays; a refused login is reported as itself.
TEST(OpsRemovals, FailedViewTestDeletesNothing) {
    const std::pair<const char*, kxsim::FaultKind> kinds[] = {{"not found", kxsim::FaultKind::CimError},
                                                               {"401", kxsim::FaultKind::HttpStatus},
                                                               {"reset mid-answer", kxsim::FaultKind::ResetMidResponse}};
    for (const Mode& m : kModes) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(m.what) + ", " + kind.first);
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            const std::string uid = w.uid(ids[0]);
            kxsim::Fault f;
            f.kind = kind.second;
            f.cimCode = kxcim::CIM_ERR_NOT_FOUND;
            f.httpStatus = 401;
            f.operation = m.group ? "EnumerateInstanceNames" : "AssociatorNames";
            f.paramName = m.group ? "ClassName" : "AssocClass";
            f.paramText = "ViewBasedOnPiT";
            f.times = static_cast<int>(ids.size());  // each device's view test (a group's devices share its PiT)
            w.sim().inject(f);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 21));
            EXPECT_EQ(w.count(m.pitClass), 1u);
            EXPECT_TRUE(recorded(w, uid));
            EXPECT_EQ(w.logCount(ids[0], "Unable to tell whether the PiT/CGPiT " + field(uid, 9) + " has a view", 2), 1u);
            EXPECT_EQ(w.sim().requestCounts().perOperation["ModifySettingsDefineState"], 0u);
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
            ASSERT_EQ(reports.size(), 1u);
            if (kind.second == kxsim::FaultKind::HttpStatus) {
                EXPECT_EQ(reports[0].first, 60555) << reports[0].second;
                continue;
            }
            for (const std::string& part : {field(uid, 9), std::string("could not be read"), std::string("stays")})
                EXPECT_NE(reports[0].second.find(part), std::string::npos) << part << " in " << reports[0].second;
        }
    }
}

// Another host removes the copy's PiT (group PiT) while the deletion runs: after the deletion listed it
// and before its view test, or while the deletion reads which group holds it (the group's list of PiTs
// then holds none). A read that answered showing the PiT gone counts the device deleted (20, no error,
// nothing left of the copy); when the reads of the PiT fail after the removal instead, the device stays
// (21) and carries the failed request's own words (the PiT's object no longer found; the group read's
// failure), not the view test's line.
TEST(OpsRemovals, PiTRemovedDuringTheDeletionCountsDeletedOnlyOnARead) {
    enum When { BeforeTheViewTest, WhileItsGroupIsRead };
    const struct {
        const char* what;
        When when;
        const char* says;  // what the device's one error holds when the reads after the removal fail
    } cases[] = {{"removed before the view test", BeforeTheViewTest, "Object not found"},
                 {"removed while its group is read", WhileItsGroupIsRead, "could not be read"}};
    for (const auto& c : cases) {
        for (const Mode& m : kModes) {
            for (bool readFails : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + m.what + (readFails ? ", the reads after it fail" : ""));
                OpsWorld w;
                auto ids = modeJob(w, m);
                ASSERT_TRUE(w.snapped());
                const std::string pit = field(w.uid(ids[0]), 9);
                // Once the PiT is gone, every later read of it fails (before the view test: its listing).
                std::size_t fault = SIZE_MAX;
                auto failReads = [&] {
                    kxsim::Fault g;
                    g.kind = kxsim::FaultKind::CimError;
                    if (c.when == BeforeTheViewTest) g.operation = "EnumerateInstances";
                    g.className = m.pitClass;
                    g.times = -1;
                    fault = w.sim().inject(g);
                };
                OpsWorld::Refusals r;
                bool removed = false;
                std::size_t removal = SIZE_MAX;
                if (c.when == BeforeTheViewTest) {
                    r.onLog = [&](int, int level, const std::string& text) {
                        if (removed || level != 1 || text.find("[" + pit + "] was created at") == std::string::npos)
                            return;
                        removed = true;
                        removePiT(w, m.pitClass, pit);
                        if (readFails) failReads();
                    };
                } else {
                    kxsim::Fault f;
                    f.kind = kxsim::FaultKind::Stall;
                    f.operation = "AssociatorNames";
                    f.className = m.pitClass;
                    f.paramName = "ResultClass";
                    f.paramText = m.group ? "CIM_ReplicationGroup" : "CIM_SystemSpecificCollection";
                    f.meanwhile = [&](kxsim::Repository& repo, const std::string& ns) {
                        kxsim::aspects::removePiT(repo, ns, kxsim::aspects::findPiTByName(repo, ns, pit));
                        removed = true;
                    };
                    removal = w.sim().inject(f);
                    // The reads fail once the group's list came back without the PiT.
                    if (readFails)
                        r.onLog = [&](int, int, const std::string& text) {
                            if (fault == SIZE_MAX && text.find("Unable to get PiTs/ConsistencyGroupPiTs") != std::string::npos)
                                failReads();
                        };
                }
                const int rc = w.runWith(kxso_deleteSnaps, r);
                ASSERT_TRUE(removed);
                if (removal != SIZE_MAX) {
                    ASSERT_EQ(w.sim().faultHits(removal), 1u);
                }
                EXPECT_EQ(w.count(m.pitClass), 0u);
                if (!readFails) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
                    for (auto id : ids) EXPECT_TRUE(opstest::reportsOf(w, id).empty());
                    if (m.group) {
                        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
                    }
                    continue;
                }
                ASSERT_NE(fault, SIZE_MAX);
                EXPECT_GE(w.sim().faultHits(fault), 1u);
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 21));
                const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0].first, 60541);
                EXPECT_NE(reports[0].second.find(c.says), std::string::npos) << reports[0].second;
            }
        }
    }
}

// Job x holds the oldest copy; job y's younger copy was deleted virtually (its PiT stays, recorded by
// nobody). The provider refuses x's own deletion (an answer of 4, a CIM error), or refuses the login of
// the removing request itself (401: its outcome unread, settled by the removal read that shows the PiT
// there): the sweep ends there, y's PiT stays behind x's, and x fails (21) carrying the provider's error
// (the 401: the removal read's verdict), keeps its record and names its PiT, name and path, as not
// deleted.
TEST(OpsRemovals, RefusedDeletionOfTheOwnPiTEndsTheSweep) {
    struct Refusal {
        const char* what;
        kxsim::FaultKind kind;
        kxcim::Uint32 answer;
        int httpStatus;
        int errorCode;
        const char* errorText;  // the head of the device's error text
        const char* named;      // what the line naming the PiT says
    } refusals[] = {
        {"answer 4", kxsim::FaultKind::MethodAnswer, 4, 500, 4, "SMIS method failed. 1) Possibly",
         "is not deleted: its deletion failed"},
        {"CIM_ERR_FAILED", kxsim::FaultKind::CimError, 0, 500, 60541,
         "SMIS::ModifySettingsDefineState: CIM_ERR_FAILED", "is not deleted: its deletion failed"},
        {"401", kxsim::FaultKind::HttpStatus, 0, 401, 60541, "Snapshot::DeletePiT: PiT/ConsistencyGroupPiT [",
         "is not counted as deleted: the answer to its deletion did not come (HTTP Error (401"},
    };
    for (const Mode& m : kModes) {
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(std::string(m.what) + ", " + r.what);
            OpsWorld w;
            auto x = modeJob(w, m, "x");
            ASSERT_TRUE(w.snapped("x"));
            auto y = modeJob(w, m, "y");
            ASSERT_TRUE(w.snapped("y"));
            const std::string uid = w.uid(x[0]);
            const std::string pitX = field(uid, 9);
            const std::string pitY = field(w.uid(y[0]), 9);
            ASSERT_EQ(w.run(kxso_deleteSnaps, "delete", "y"), 0);
            ASSERT_EQ(w.names(m.pitClass), (std::vector<std::string>{pitX, pitY}));
            kxsim::Fault f;
            f.kind = r.kind;
            f.method = "ModifySettingsDefineState";
            f.returnValue = kxcim::CIMValue(r.answer);
            f.httpStatus = r.httpStatus;
            f.times = static_cast<int>(x.size());  // each device's first deletion: x's own PiT
            const std::size_t fault = w.sim().inject(f);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "x"), 1);
            EXPECT_EQ(w.sim().faultHits(fault), x.size());
            EXPECT_EQ(w.sim().requestCounts().perOperation["ModifySettingsDefineState"], x.size());
            EXPECT_EQ(w.statuses("x"), std::vector<int>(x.size(), 21));
            EXPECT_EQ(w.names(m.pitClass), (std::vector<std::string>{pitX, pitY}));
            EXPECT_TRUE(recorded(w, uid));
            for (auto id : x) {
                const kxhost::DeviceRow row = *w.cat().device(id);
                EXPECT_EQ(row.errorCode, r.errorCode) << row.errorText;
                EXPECT_EQ(row.errorText.rfind(r.errorText, 0), 0u) << row.errorText;
                std::size_t named = 0;
                for (const kxhost::LogLine& l : w.cat().logLines(id))
                    if (l.level == 2 && l.text.find("[" + pitX + "] [") != std::string::npos &&
                        l.text.find(std::string(m.pitClass) + ".InstanceID=") != std::string::npos &&
                        l.text.find(r.named) != std::string::npos)
                        ++named;
                EXPECT_EQ(named, 1u);
            }
        }
    }
}

// Group mode: the batch's three devices hold one group PiT. One device's read fails while another's
// succeeds and the group PiT is deleted, or the provider goes away once the first device deleted it:
// each failed device counts as deleted too, carries no error, and names the device whose deletion
// stands for its own as the host counts them (from 1), so the host keeps no record of a removed group
// PiT.
TEST(OpsRemovals, GroupPiTDeletedByAnotherDeviceOfTheCall) {
    enum class Fails { FirstViewTest, LaterReads, ProviderGone };
    struct Case {
        const char* what;
        Fails fails;
        std::vector<std::size_t> failed;  // the devices whose own deletion fails
        int deleter;                      // the device that deletes the group PiT, counted from 1
    } cases[] = {
        {"first device's view test fails", Fails::FirstViewTest, {0}, 2},
        {"later devices' reads fail", Fails::LaterReads, {1, 2}, 1},
        {"provider gone after the first device's deletion", Fails::ProviderGone, {1, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
        ASSERT_TRUE(w.snapped());
        const std::string pit = field(w.uid(ids[0]), 9);
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::HttpStatus;
        f.httpStatus = 401;
        OpsWorld::Refusals r;
        if (c.fails == Fails::FirstViewTest) {
            f.operation = "EnumerateInstanceNames";
            f.paramName = "ClassName";
            f.paramText = "ViewBasedOnPiT";
            w.sim().inject(f);
        } else {
            if (c.fails == Fails::LaterReads) {
                f.times = -1;
            } else {
                f.kind = kxsim::FaultKind::ResetMidResponse;
                f.outage = true;
            }
            r.onLog = [&](int device, int, const std::string& text) {
                if (device == 0 && text.find("Successfully deleted the device") != std::string::npos) w.sim().inject(f);
            };
        }
        EXPECT_EQ(w.runWith(kxso_deleteSnaps, r), 0);
        w.sim().release();
        EXPECT_EQ(w.statuses(), (std::vector<int>{20, 20, 20}));
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const kxhost::DeviceRow row = *w.cat().device(ids[k]);
            EXPECT_EQ(row.errorCode, 0) << "device " << k << ": " << row.errorText;
            const bool failed = std::find(c.failed.begin(), c.failed.end(), k) != c.failed.end();
            EXPECT_EQ(w.logCount(ids[k], "kxso_deleteSnaps: The ConsistencyGroupPiT " + pit +
                                             " of this device is deleted by device [" + std::to_string(c.deleter) +
                                             "] of this call; the device counts as deleted",
                                 1),
                      failed ? 1u : 0u)
                << "device " << k;
            // A device counted deleted says only that.
            EXPECT_EQ(w.logCount(ids[k], "is not deleted and stays on the array"), 0u) << "device " << k;
        }
    }
}

// Group mode, one batch holding two copies of one group (two group PiTs, two devices each): the
// provider goes away once the first copy's group PiT is deleted, its answer lost with it, or after
// the answer came. The second copy's devices, which share the group and the array but not the group
// PiT, fail (21) and keep their group PiT on the array and in the host's records; only a device of the
// first copy counts as deleted by its sibling's deletion.
TEST(OpsRemovals, ProviderGoneAfterOneOfTwoGroupCopiesKeepsTheOther) {
    for (bool answerLost : {true, false}) {
        SCOPED_TRACE(answerLost ? "the deletion's answer lost" : "gone after the deletion's answer");
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        for (const char* job : {"A", "B"}) w.addSources({w.volumes()[1], w.volumes()[2]}, job);
        ASSERT_TRUE(w.snapped("A"));
        ASSERT_TRUE(w.snapped("B"));
        const std::string kept = field(w.uid(w.cat().devices("B")[0].id), 9);
        w.moveRows("A", "both");
        w.moveRows("B", "both");
        const std::vector<kxhost::DeviceRow> rows = w.cat().devices("both");
        ASSERT_EQ(rows.size(), 4u);
        ASSERT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 2u);
        OpsWorld::Refusals r;
        kxsim::Fault gone;
        gone.kind = kxsim::FaultKind::ResetMidResponse;
        gone.outage = true;
        if (answerLost) {
            w.outageAfter("ModifySettingsDefineState");
        } else {
            r.onLog = [&](int device, int, const std::string& text) {
                if (device == 0 && text.find("Successfully deleted the device") != std::string::npos) w.sim().inject(gone);
            };
        }
        w.runWith(kxso_deleteSnaps, r, "both");
        w.endOutage();
        w.sim().release();
        EXPECT_EQ(w.statuses("both"), (std::vector<int>{answerLost ? 21 : 20, answerLost ? 21 : 20, 21, 21}));
        EXPECT_EQ(w.names("NETAPP_ConsistencyGroupPiT"), std::vector<std::string>{kept});
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
        for (std::size_t k = 2; k < rows.size(); ++k) {
            EXPECT_EQ(field(w.uid(rows[k].id), 9), kept);
            EXPECT_EQ(w.logCount(rows[k].id, "of this device is deleted by device"), 0u);
        }
    }
}

// A view based on the copy's PiT that the copy does not record (fields 7 and 8 empty: never mapped)
// is detached by the path the deletion's view test found, so the copy can be deleted.
TEST(OpsRemovals, UnrecordedViewIsDetachedByItsPath) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        auto ids = modeJob(w, m);
        ASSERT_TRUE(w.snapped());
        const std::string uid = w.uid(ids[0]);
        ASSERT_EQ(field(uid, 7), "null");  // no view recorded
        w.sim().withRepository([&](kxsim::Repository& r) {
            const kxcim::CIMObjectPath pit = r.instancesOf(w.nameSpace(), m.pitClass).front()->getPath();
            if (m.group)
                kxsim::eseries::addGroupPiTViewOf(r, w.nameSpace(), pit);
            else
                kxsim::settings::addPiTView(r, w.nameSpace(), pit);
        });
        const std::string views = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
        ASSERT_EQ(w.count(views), 1u);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
        EXPECT_EQ(w.count(views), 0u);
        EXPECT_EQ(w.count(m.pitClass), 0u);
        EXPECT_FALSE(recorded(w, uid));
    }
}

// A view whose detach the array refuses: the device keeps 21 and its record, its PiT and view stay,
// whether or not the copy asks to keep its view; an older copy keeps the PiT from being the oldest.
TEST(OpsRemovals, RefusedViewDetachKeepsTheCopy) {
    for (const Mode& m : kModes) {
        for (bool keepFlag : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (keepFlag ? ", keep-view flag set" : ", keep-view flag clear"));
            OpsWorld w;
            modeJob(w, m, "older");
            ASSERT_TRUE(w.snapped("older"));
            auto ids = modeJob(w, m, "viewed", SNAP_FLAG_KEEP_PIT_VIEW);
            ASSERT_TRUE(w.mapped("viewed"));
            ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap", "viewed"), 0);  // the view stays, unmapped
            if (!keepFlag)
                for (auto id : ids) w.cat().setSnapFlags(id, 0);
            const std::string views = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
            ASSERT_EQ(w.count(views), 1u);
            const std::string uid = w.uid(ids[0]);
            kxsim::Fault f;
            f.kind = kxsim::FaultKind::CimError;
            f.method = "ModifyReplicaSynchronization";
            f.times = 2;
            w.sim().inject(f);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "viewed"), 1);
            EXPECT_GE(w.sim().requestCounts().perOperation["ModifyReplicaSynchronization"], 1u);
            EXPECT_EQ(w.statuses("viewed"), std::vector<int>(ids.size(), 21));
            EXPECT_TRUE(recorded(w, uid));
            EXPECT_EQ(w.count(m.pitClass), 2u);
            EXPECT_EQ(w.count(views), 1u);
            EXPECT_EQ(w.logCount(ids[0], "Failed to detach the device " + field(uid, 9), 2), 1u);
        }
    }
}

// Group mode: the member views of the group view cannot be read (not found, a 401): the group view is
// not taken for unmapped, so it is not detached and nothing is deleted; the devices fail with 21.
TEST(OpsRemovals, UnreadableMemberViewsKeepTheGroupView) {
    for (kxsim::FaultKind kind : {kxsim::FaultKind::CimError, kxsim::FaultKind::HttpStatus}) {
        SCOPED_TRACE(kind == kxsim::FaultKind::CimError ? "not found" : "401");
        OpsWorld w;
        auto ids = modeJob(w, kModes[1], "viewed", SNAP_FLAG_KEEP_PIT_VIEW);
        ASSERT_TRUE(w.mapped("viewed"));
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap", "viewed"), 0);  // the view stays, unmapped
        ASSERT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
        const std::string uid = w.uid(ids[0]);
        kxsim::Fault f;
        f.kind = kind;
        f.cimCode = kxcim::CIM_ERR_NOT_FOUND;
        f.httpStatus = 401;
        f.operation = "AssociatorNames";
        f.paramName = "ResultClass";
        f.paramText = "_PiTView";
        f.times = -1;
        const std::size_t fault = w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "viewed"), 1);
        EXPECT_GE(w.sim().faultHits(fault), 1u);
        EXPECT_EQ(w.statuses("viewed"), std::vector<int>(ids.size(), 21));
        EXPECT_TRUE(recorded(w, uid));
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 1u);
        EXPECT_EQ(w.sim().requestCounts().perOperation["ModifyReplicaSynchronization"], 0u);
    }
}

// Group mode: whom one member view of the kept group view is mapped to cannot be read. Deletion and
// roll-back of the other device refuse (21, 23), and the device's report names the read and that member
// view under the reading function's tag.
TEST(OpsRemovals, UnreadableMemberViewMappingIsNamed) {
    const struct {
        const char* what;
        opstest::BatchFn fn;
        int failed;
    } calls[] = {{"delete", kxso_deleteSnaps, 21}, {"revert", kxso_revertSnaps, 23}};
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = modeJob(w, kModes[1], "default", SNAP_FLAG_KEEP_PIT_VIEW);
        ASSERT_TRUE(w.mapped());
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);  // the group view stays, unmapped
        const std::string member = field(w.uid(ids[1]), 7);
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::CimError;
        f.operation = "AssociatorNames";
        f.paramName = "ObjectName";
        f.paramText = member;
        f.times = -1;
        w.sim().inject(f);
        w.run(c.fn, c.what);
        EXPECT_EQ(w.statuses()[0], c.failed);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 1u);
        const kxhost::DeviceRow dev = *w.cat().device(ids[0]);
        EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
        for (const std::string& part : std::vector<std::string>{
                 "LSISnapshot::checkCGPiTViewMappings: Whom member view [", member, "is mapped to could not be read"})
            EXPECT_NE(dev.errorText.find(part), std::string::npos) << dev.errorText;
    }
}

// A group that stays once its last PiT went is named at error level, by deletion and by reconciliation
// (the PiT gone behind the plug-in's back), and never reported deleted: the array refuses its removal
// (named with its path as the provider gives it), or the first device's lookup by name fails (a 401,
// "not found": named, its path unknown). The copies still count as deleted or gone.
TEST(OpsRemovals, GroupLeftOnTheArrayIsNamed) {
    struct Entry {
        const char* entry;
        int (*fn)(KXSO::SnapInfo**, short, KXSO::KXOSUtil*);
        int status;
    } entries[] = {{"delete", kxso_deleteSnaps, 20}, {"reconcile", kxso_reconcileSnaps, 24}};
    enum class Fails { Refused, LookupUnauthorized, LookupNotFound };
    const char* const kGroupClass = "CIM_ReplicationGroup";
    // The group's PiT taken, and in reconciliation removed behind the plug-in's back.
    auto setUp = [&](OpsWorld& w, const Entry& e) {
        auto ids = modeJob(w, kModes[1]);
        EXPECT_TRUE(w.snapped());
        if (e.status == 24) {
            for (const std::string& pit : w.names("NETAPP_ConsistencyGroupPiT"))
                opstest::removePiT(w, "NETAPP_ConsistencyGroupPiT", pit);
        }
        return ids;
    };
    for (const Entry& e : entries) {
        // The group's lookup by name that its removal starts from: in a healthy run, the last
        // enumeration of the groups before "DeleteGroup".
        unsigned lookup = 0;
        {
            OpsWorld healthy;
            setUp(healthy, e);
            healthy.sim().clearRequests();
            ASSERT_EQ(healthy.run(e.fn, e.entry), 0);
            unsigned seen = 0;
            for (const auto& r : healthy.sim().requests()) {
                if (r.operation == "DeleteGroup") break;
                if (r.operation == "EnumerateInstances" && r.className == kGroupClass) lookup = ++seen;
            }
            ASSERT_GT(lookup, 0u);
        }
        for (Fails how : {Fails::Refused, Fails::LookupUnauthorized, Fails::LookupNotFound}) {
            SCOPED_TRACE(std::string(e.entry) + (how == Fails::Refused              ? ", removal refused"
                                                 : how == Fails::LookupUnauthorized ? ", lookup 401"
                                                                                    : ", lookup not found"));
            OpsWorld w;
            auto ids = setUp(w, e);
            const std::vector<std::string> group = w.names("NETAPP_ConsistencyGroup", "InstanceID");
            ASSERT_EQ(group.size(), 1u);
            std::size_t fault = 0;
            if (how == Fails::Refused) {
                w.answerMethod("DeleteGroup", 4);
            } else {
                kxsim::Fault f;
                f.kind = how == Fails::LookupUnauthorized ? kxsim::FaultKind::HttpStatus : kxsim::FaultKind::CimError;
                f.httpStatus = 401;
                f.cimCode = kxcim::CIM_ERR_NOT_FOUND;
                f.operation = "EnumerateInstances";
                f.className = kGroupClass;
                f.callNumber = lookup;
                fault = w.sim().inject(f);
            }
            EXPECT_EQ(w.run(e.fn, e.entry), 0);
            if (how != Fails::Refused) {
                EXPECT_EQ(w.sim().faultHits(fault), 1u);
            }
            EXPECT_EQ(w.statuses(), (std::vector<int>{e.status, e.status}));
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
            // After a failed lookup the second device finds the group and removes it.
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), how == Fails::Refused ? 1u : 0u);
            const std::string name = field(w.uid(ids[0]), 10);
            // The path as the provider gives it (with its namespace); the name when it was not read.
            const std::string left = how == Fails::Refused
                                         ? "root/netapp/santricity:NETAPP_ConsistencyGroup.InstanceID=\"" + group[0] + "\""
                                         : name;
            EXPECT_EQ(w.logCount(ids[0],
                                 std::string("kxso_") + e.entry + "Snaps: Consistency Group [" + name +
                                     "] could not be removed and is left on the array: [" + left + "]",
                                 2),
                      1u);
            EXPECT_EQ(w.logCount(ids[0], "Deleted the Consistency Group"), 0u);
        }
    }
}

// The answer to an emptied group's removal is lost, by deletion and by reconciliation: the groups are
// read again, so a group the provider removed is reported removed, and one it never removed is named
// as left with its path. The copies count as deleted or gone either way.
TEST(OpsRemovals, LostGroupRemovalAnswerIsSettledByReadingAgain) {
    struct Entry {
        const char* entry;
        int (*fn)(KXSO::SnapInfo**, short, KXSO::KXOSUtil*);
        int status;
    } entries[] = {{"delete", kxso_deleteSnaps, 20}, {"reconcile", kxso_reconcileSnaps, 24}};
    struct Row {
        const char* what;
        kxsim::FaultKind kind;
        bool gone;
    } rows[] = {{"removed, answer lost", kxsim::FaultKind::ResetMidResponse, true},
                {"not removed, answer lost", kxsim::FaultKind::Reset, false}};
    for (const Entry& e : entries) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(e.entry) + ", " + row.what);
            OpsWorld w;
            auto ids = modeJob(w, kModes[1]);
            ASSERT_TRUE(w.snapped());
            if (e.status == 24) {
                for (const std::string& pit : w.names("NETAPP_ConsistencyGroupPiT"))
                    removePiT(w, "NETAPP_ConsistencyGroupPiT", pit);
            }
            kxsim::Fault lost;
            lost.kind = row.kind;
            lost.method = "DeleteGroup";
            const std::size_t fault = w.sim().inject(lost);
            EXPECT_EQ(w.run(e.fn, e.entry), 0);
            EXPECT_EQ(w.sim().faultHits(fault), 1u);
            EXPECT_EQ(w.statuses(), (std::vector<int>{e.status, e.status}));
            const std::string name = field(w.uid(ids[0]), 10);
            if (row.gone) {
                EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
                EXPECT_EQ(w.logCount(ids[0], "Consistency Group [" + name +
                                                 "] was removed; the answer to its removal did not come (",
                                     2),
                          1u);
                EXPECT_EQ(w.logCount(ids[0], "Deleted the Consistency Group ["), 1u);
            } else {
                // The second device finds the group still there and removes it.
                EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
                EXPECT_EQ(w.logCountWith(ids[0], {"Consistency Group [" + name +
                                                      "] could not be removed and is left on the array: [",
                                                  "InstanceID="},
                                         2),
                          1u);
            }
            for (auto id : ids) EXPECT_EQ(w.logCount(id, "may have been removed or may be left"), 0u);
        }
    }
}

// A batch prepared and never snapped shares its consistency group with a batch that snapped: deleting
// it keeps the group, which is in use, and does not name it as left.
TEST(OpsRemovals, GroupInUseIsNotNamedAsLeft) {
    OpsWorld w;
    modeJob(w, kModes[1], "snapped");
    ASSERT_TRUE(w.snapped("snapped"));
    auto ids = modeJob(w, kModes[1], "prepared");
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "prepared"), 0);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "prepared"), 0);
    EXPECT_EQ(w.statuses("prepared"), (std::vector<int>{20, 20}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 1u);
    for (auto id : ids) EXPECT_EQ(w.logCount(id, "could not be removed and is left on the array"), 0u);
}

}  // namespace

namespace {

// The key value of an object path (e.g. a view's DeviceID).
std::string keyOf(const kxcim::CIMObjectPath& path, const std::string& key) {
    for (const auto& k : path.getKeyBindings())
        if (k.getName().getString().str() == key) return k.getValue().str();
    return std::string();
}

// Another host attaches a view of its own to the PiT of that name, as the array's operation 5 makes
// one; answers the view (its id is its DeviceID).
kxcim::CIMObjectPath otherHostsViewOf(OpsWorld& w, const std::string& pitName) {
    kxcim::CIMObjectPath view;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "NETAPP_PiT"))
            if (p->getProperty(p->findProperty(kxcim::CIMName("ElementName"))).getValue().toString().str() == pitName)
                view = kxsim::settings::addPiTView(r, w.nameSpace(), p->getPath());
    });
    return view;
}

// Another host (or the array's own tools) detaches the view of that id: it goes with its links and
// mappings.
void detachBehindTheBack(OpsWorld& w, const std::string& viewId) {
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "NETAPP_PiTView")) {
            if (keyOf(v->getPath(), "DeviceID") != viewId) continue;
            const kxcim::CIMObjectPath path = v->getPath();
            std::vector<kxcim::CIMObjectPath> links;
            for (const kxcim::CIMInstance* l : r.referencesTo(w.nameSpace(), path, "", "")) links.push_back(l->getPath());
            for (const auto& l : links) r.remove(w.nameSpace(), l);
            r.remove(w.nameSpace(), path);
            return;
        }
    });
}

// The device's error-level lines holding every one of the parts.
std::size_t errorLines(OpsWorld& w, std::int64_t device, const std::vector<std::string>& parts) {
    return w.logCountWith(device, parts, 2);
}

// PiT-group mode: every view based on the copy's PiT is read before anything is detached. Another view
// than the one the copy records (mapped by another host or by none), or whose mappings cannot be read,
// keeps the copy: 21, nothing detached or deleted, the view named with its hosts (60551), or the failed
// read's error. The recorded view already gone counts as detached. Once the other view goes, the same
// copy deletes (today the recorded view was detached first, and every later deletion failed on it).
TEST(OpsRemovals, EveryViewOfThePiTDecidesItsDeletion) {
    struct Row {
        const char* what;
        bool mapped;          // the copy is mapped here: its view is recorded
        int others;           // other views attached to the PiT
        bool othersMapped;    // they are mapped to the second host
        bool recordedGone;    // the recorded view was detached behind the plug-in's back
        bool unreadable;      // the other view's mappings cannot be read
        const char* named;    // the error line names this besides the view
    } rows[] = {
        {"a second view another host maps", true, 1, true, false, false, "backup-host-02"},
        {"a second view mapped to no host", true, 1, false, false, false, "mapped to no host"},
        {"the recorded view gone, a second view another host maps", true, 1, true, true, false, "backup-host-02"},
        {"the second view's mappings cannot be read", true, 1, true, false, true, "could not be read"},
        {"two views, the copy records none", false, 2, false, false, false, "mapped to no host"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(row.mapped ? w.mapped() : w.snapped());
        const std::string uid = w.uid(ids[0]);
        const std::string pit = field(uid, 9);
        std::vector<std::string> others;
        for (int k = 0; k < row.others; ++k) {
            const kxcim::CIMObjectPath v = otherHostsViewOf(w, pit);
            others.push_back(keyOf(v, "DeviceID"));
            if (row.othersMapped) {
                ASSERT_EQ(w.mapToHost(others.back(), w.fixture().initiators[2]), 0u);
            }
        }
        if (row.recordedGone) detachBehindTheBack(w, field(uid, 7));
        const std::size_t views = w.count("NETAPP_PiTView");
        w.sim().reset();
        std::size_t fault = 0;
        if (row.unreadable) {
            kxsim::Fault f;
            f.kind = kxsim::FaultKind::CimError;
            f.operation = "AssociatorNames";
            f.paramName = "ObjectName";
            f.paramText = others[0];
            f.times = -1;
            fault = w.sim().inject(f);
        }
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
        if (row.unreadable) {
            EXPECT_GE(w.sim().faultHits(fault), 1u);
        }
        EXPECT_EQ(w.statuses(), std::vector<int>{21});
        EXPECT_EQ(w.count("NETAPP_PiTView"), views);
        EXPECT_EQ(w.count("NETAPP_PiT"), 1u);
        EXPECT_TRUE(recorded(w, uid));
        if (row.mapped && !row.recordedGone) {
            EXPECT_TRUE(contains(w.mappedVolumes(), field(uid, 7)));
        }
        EXPECT_EQ(w.sim().requestCounts().perOperation["ModifyReplicaSynchronization"], 0u);
        EXPECT_EQ(w.sim().requestCounts().perOperation["ModifySettingsDefineState"], 0u);
        const kxhost::DeviceRow dev = *w.cat().device(ids[0]);
        if (row.unreadable) {
            // The read's error names the read and the view, under the reading function's tag.
            EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
            for (const char* part : {"LSISnapshot::ReadViewMapping", "is mapped to could not be read"})
                EXPECT_NE(dev.errorText.find(part), std::string::npos) << dev.errorText;
        } else {
            EXPECT_EQ(dev.errorCode, 60551) << dev.errorText;
        }
        for (const std::string& v : others) EXPECT_NE(dev.errorText.find(v), std::string::npos) << dev.errorText;
        // The deletion's line, and with an unreadable view the read's error.
        EXPECT_EQ(errorLines(w, ids[0], {others[0], row.named}), row.unreadable ? 2u : 1u);
        EXPECT_EQ(w.logCount(ids[0], "Object not found"), 0u);

        // The other views go (their host detaches them): the copy now deletes.
        w.sim().clearFaults();
        for (const std::string& v : others) detachBehindTheBack(w, v);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{20});
        EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
        EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
        EXPECT_FALSE(recorded(w, uid));
    }
}

// A view is this host's alone only when every initiator of every array host that exposes it is one of
// this host's. This host's array host given another machine's initiator, the view mapped here and to
// the second host, or mapped to the second host alone: the deletion fails (21, 60551) naming each array
// host as this host's or another host's and the initiators this host does not have; only where an
// array host holds a port of this host does it say what to do if they are this host's. The view and
// the PiT stay.
TEST(OpsRemovals, ViewServingAnotherMachineIsNotDetached) {
    const std::string otherMachine = "10000090FA1C2DEE";
    enum Use { SharedArrayHost, HereAndSecondHost, SecondHostAlone };
    struct Row {
        const char* what;
        Use use;
        bool secondListedFirst;
    } rows[] = {{"this host's array host holds another machine's initiator", SharedArrayHost, false},
                {"mapped here and to the second host", HereAndSecondHost, false},
                {"mapped to the second host and here", HereAndSecondHost, true},
                {"mapped to the second host alone", SecondHostAlone, false}};
    const std::string advice = "if these are this host's ports, unmap the copy first or remove them from the array host";
    const auto lineWith = [](OpsWorld& w, std::int64_t id, const std::string& part) {
        for (const auto& l : w.cat().logLines(id))
            if (l.level == 2 && l.text.find("is not deleted") != std::string::npos &&
                l.text.find(part) != std::string::npos)
                return true;
        return false;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        const std::vector<std::string>& ports = w.fixture().initiators;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        const std::string uid = w.uid(ids[0]);
        if (row.use == SharedArrayHost) {
            ASSERT_EQ(w.addToHost(w.fixture().hostNames[0], otherMachine), 0u);
        } else if (row.use == HereAndSecondHost) {
            w.exposeAlsoTo(field(uid, 7), w.fixture().hostNames[1], row.secondListedFirst);
        } else {
            ASSERT_EQ(w.unmapFromHost(field(uid, 7), ports[0]), 0u);
            ASSERT_EQ(w.mapToHost(field(uid, 7), ports[2]), 0u);
        }
        const std::string foreign = row.use == SharedArrayHost ? otherMachine : ports[2] + ", " + ports[3];
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{21});
        EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
        EXPECT_EQ(w.count("NETAPP_PiT"), 1u);
        EXPECT_TRUE(recorded(w, uid));
        const kxhost::DeviceRow dev = *w.cat().device(ids[0]);
        EXPECT_EQ(dev.errorCode, 60551) << dev.errorText;
        EXPECT_EQ(errorLines(w, ids[0], {field(uid, 8), "initiators this host does not have: " + foreign + ";"}), 1u);
        EXPECT_EQ(errorLines(w, ids[0], {field(uid, 8), advice}), row.use == SecondHostAlone ? 0u : 1u);
        EXPECT_EQ(lineWith(w, ids[0], "this host's array host " + w.fixture().hostNames[0] + " ["),
                  row.use != SecondHostAlone);
        EXPECT_EQ(lineWith(w, ids[0], "another host " + w.fixture().hostNames[1] + " ["), row.use != SharedArrayHost);
    }
}

// This host's ports in another form than the array lists them: FC ids with or without ':' or '-'
// separators and in either letter case, iSCSI names in either letter case, on the array's side or as
// the host declares them. They are still this host's: its mapped copy is found here (12; the check
// with that port alone declared, so that no other port finds it), and a deletion detaches its view
// and deletes the PiT.
TEST(OpsRemovals, InitiatorIdsInAnotherFormAreThisHosts) {
    const struct {
        const char* what;
        bool fc;              // the port in another form is the FC port, else the iSCSI name
        const char* listed;   // the array's StorageID of that port ("": as the fixture has it)
        const char* declared; // this host declares that port so ("": as the fixture has it)
    } rows[] = {
        {"FC lower case", true, "10000090fa1c2d01", ""},
        {"FC with colons, lower case", true, "10:00:00:90:fa:1c:2d:01", ""},
        {"FC with colons", true, "10:00:00:90:FA:1C:2D:01", ""},
        {"FC with dashes", true, "10-00-00-90-fa-1c-2d-01", ""},
        {"FC declared with colons, lower case", true, "", "10:00:00:90:fa:1c:2d:01"},
        {"FC declared with dashes", true, "", "10-00-00-90-FA-1C-2D-01"},
        {"iSCSI upper case", false, "IQN.1994-05.COM.EXAMPLE:BACKUP-HOST-01", ""},
        {"iSCSI declared upper case", false, "", "IQN.1994-05.COM.EXAMPLE:BACKUP-HOST-01"},
    };
    for (const auto& row : rows) {
        for (bool deletion : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (deletion ? ", delete" : ", isMapped"));
            OpsWorld w;
            const std::string port = w.fixture().initiators[row.fc ? 0 : 1];
            const std::string other = w.fixture().initiators[row.fc ? 1 : 0];
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.mapped());
            if (*row.listed != '\0') {
                w.sim().withRepository([&](kxsim::Repository& r) {
                    for (const kxcim::CIMInstance* h : r.instancesOf(w.nameSpace(), "CIM_StorageHardwareID"))
                        if (h->getProperty(h->findProperty(kxcim::CIMName("StorageID"))).getValue().toString().str() ==
                            port)
                            r.setProperty(w.nameSpace(), h->getPath(), "StorageID", kxcim::CIMValue(kxcim::String(row.listed)));
                });
            }
            const kxhost::Initiator declared{*row.declared != '\0' ? row.declared : port, row.fc ? 0 : 1};
            if (!deletion) {
                w.cat().setInitiators({declared});
                EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 0);
                EXPECT_EQ(w.statuses(), std::vector<int>{12});
                continue;
            }
            w.cat().setInitiators({declared, kxhost::Initiator{other, row.fc ? 1 : 0}});
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{20});
            EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
            EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
        }
    }
}

}  // namespace

namespace {

// How a removal's job leaves its end unread.
struct UnreadJob {
    const char* what;
    kxsim::JobScript script;
    bool readFails;  // every read of the job fails
};
std::vector<UnreadJob> unreadJobs() {
    kxsim::JobScript vanishes;
    vanishes.states = {4};
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    kxsim::JobScript vanishesAfterFailing = vanishes;
    vanishesAfterFailing.finalState = 10;
    vanishesAfterFailing.end = kxsim::JobEnd::VanishAfterFinal;
    kxsim::JobScript running;
    running.neverEnds = true;
    kxsim::JobScript ends;
    ends.states = {4};
    return {{"the job vanishes", vanishes, false},
            {"the job fails, then vanishes", vanishesAfterFailing, false},
            {"the job still runs when the tries end", running, false},
            {"the job cannot be read", ends, true}};
}

void failJobReads(OpsWorld& w) {
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "GetInstance";
    f.className = "CIM_ConcreteJob";
    f.times = -1;
    w.sim().inject(f);
}

// A PiT deletion (both modes) or a PiT view detach whose job's end no read showed is settled by a
// read: what the read shows gone counts as removed (20); what it shows there keeps the copy (21, its
// record, 60541 and an error-level line naming it and saying the job's outcome could not be read).
TEST(OpsRemovals, RemovalJobWhoseEndIsUnreadIsSettledByARead) {
    struct Removal {
        const char* what;
        const Mode* mode;
        const char* method;
        bool mapped;
    } removals[] = {{"PiT deletion", &kModes[0], "ModifySettingsDefineState", false},
                    {"group PiT deletion", &kModes[1], "ModifySettingsDefineState", false},
                    {"view detach", &kModes[0], "ModifyReplicaSynchronization", true}};
    for (const Removal& rm : removals) {
        for (const UnreadJob& job : unreadJobs()) {
            for (bool carriedOut : {true, false}) {
                SCOPED_TRACE(std::string(rm.what) + ", " + job.what + (carriedOut ? ", carried out" : ", not carried out"));
                OpsWorld w;
                auto ids = modeJob(w, *rm.mode);
                ASSERT_TRUE(rm.mapped ? w.mapped() : w.snapped());
                const std::string uid = w.uid(ids[0]);
                w.answerWithJob(rm.method, job.script, carriedOut);
                if (job.readFails) failJobReads(w);
                const int rc = w.run(kxso_deleteSnaps, "delete");
                // The job's polls are progress (60 of them for a job that never ends), not errors; its
                // outcome is written at error level once.
                const bool running = job.script.neverEnds;
                EXPECT_EQ(w.logCount(ids[0], "SMIS::WatchJob: Try ", 2), 0u);
                if (running) {
                    EXPECT_EQ(w.logCount(ids[0], "SMIS::WatchJob: Try ", 0), 60u);
                    EXPECT_EQ(w.logCount(ids[0], "SMIS::WatchJob: ", 2), 1u);
                }
                const std::string views = rm.mode->group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
                if (carriedOut) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
                    EXPECT_EQ(w.count(rm.mode->pitClass), 0u);
                    EXPECT_EQ(w.count(views), 0u);
                    EXPECT_FALSE(recorded(w, uid));
                    for (auto id : ids) EXPECT_EQ(w.cat().device(id)->errorCode, 0);
                    continue;
                }
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 21));
                EXPECT_EQ(w.count(rm.mode->pitClass), 1u);
                EXPECT_EQ(w.count(views), rm.mapped ? 1u : 0u);
                EXPECT_TRUE(recorded(w, uid));
                const std::string object = rm.mapped ? field(uid, 8) : field(uid, 9);
                for (auto id : ids) {
                    const kxhost::DeviceRow dev = *w.cat().device(id);
                    EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
                    EXPECT_EQ(errorLines(w, id, {object, "job could not be read"}), 1u);
                }
            }
        }
    }
}

// A PiT deletion or view detach whose job the provider no longer finds, and whose settling read then
// fails (that read and every later one like it): nothing shows the PiT or view gone, so the copy
// stays: 21 with 60541 and its record, its PiT and its view on the array, in both modes.
TEST(OpsRemovals, VanishedRemovalJobWhoseSettlingReadFailsKeepsTheCopy) {
    kxsim::JobScript vanishes;
    vanishes.states = {4};
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    struct Removal {
        const char* what;
        const char* method;
        bool keptView;  // a kept, unmapped view the deletion detaches first
    } removals[] = {{"deletion", "ModifySettingsDefineState", false}, {"detach", "ModifyReplicaSynchronization", true}};
    for (const Mode& m : kModes) {
        for (const Removal& rm : removals) {
            SCOPED_TRACE(std::string(m.what) + ", " + rm.what);
            const std::string views = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
            const auto start = [&](OpsWorld& w) {
                auto ids = modeJob(w, m, "default", rm.keptView ? SNAP_FLAG_KEEP_PIT_VIEW : 0);
                if (rm.keptView) {
                    EXPECT_TRUE(w.mapped());
                    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
                } else {
                    EXPECT_TRUE(w.snapped());
                }
                // Every device's call (in group mode the second device would detach or delete again).
                w.answerWithJob(rm.method, vanishes, false);
                w.sim().clearRequests();
                return ids;
            };
            // The read after the job's last read (its operation, class and turn among those), from a run
            // without the fault.
            const kxsim::Fault down = opstest::faultAfterLastJobRead(start, kxso_deleteSnaps, "delete");
            OpsWorld w;
            auto ids = start(w);
            const std::string uid = w.uid(ids[0]);
            const std::size_t fault = w.sim().inject(down);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
            EXPECT_GT(w.sim().faultHits(fault), 0u);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 21));
            EXPECT_TRUE(recorded(w, uid));
            EXPECT_EQ(w.count(m.pitClass), 1u);
            EXPECT_EQ(w.count(views), rm.keptView ? 1u : 0u);
            for (auto id : ids) {
                const kxhost::DeviceRow dev = *w.cat().device(id);
                EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
                EXPECT_EQ(opstest::reportsOf(w, id).size(), 1u);
            }
            EXPECT_EQ(w.logCount(ids[0], "job could not be read", 2), 1u);
        }
    }
}

// Mapping takes back a view the host would not record: its detach job's end unread, the view counts as
// taken back only when a read shows it gone; one still there is named and reported (60558).
TEST(OpsRemovals, TakenBackViewWhoseDetachJobEndIsUnreadIsSettledByARead) {
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    for (bool carriedOut : {true, false}) {
        SCOPED_TRACE(carriedOut ? "carried out" : "not carried out");
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        w.answerWithJob("ModifyReplicaSynchronization", vanishes, carriedOut);
        OpsWorld::Refusals refuse;
        refuse.refuseMetadataIds = {1};
        w.runWith(kxso_mapSnaps, refuse);
        EXPECT_EQ(w.count("NETAPP_PiTView"), carriedOut ? 0u : 1u);
        EXPECT_EQ(w.logCount(ids[0], "Detached the unrecorded PiT view", 1), carriedOut ? 1u : 0u);
        EXPECT_EQ(w.logCount(ids[0], "could not be recorded nor detached", 2) > 0, !carriedOut);
        EXPECT_EQ(w.logCount(ids[0], "job could not be read", 2), carriedOut ? 0u : 1u);
        EXPECT_EQ(w.cat().device(ids[0])->errorCode == 60558, !carriedOut) << w.cat().device(ids[0])->errorText;
    }
}

// The snap takes back the PiT whose identifier the host refuses to store: its deletion job's end
// unread, the PiT counts as taken back only when a read shows it gone ("taken and taken back",
// 60541); one still there, or not shown gone, is named at error level as left on the array, with 60558.
TEST(OpsRemovals, TakenBackPiTWhoseJobEndIsUnreadIsSettledByARead) {
    for (const UnreadJob& job : unreadJobs()) {
        for (bool carriedOut : {true, false}) {
            SCOPED_TRACE(std::string(job.what) + (carriedOut ? ", carried out" : ", not carried out"));
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            w.answerWithJob("ModifySettingsDefineState", job.script, carriedOut);
            if (job.readFails) failJobReads(w);
            OpsWorld::Refusals refuse;
            refuse.refuseMetadataIds = {1};
            EXPECT_EQ(w.runWith(kxso_snapDevices, refuse), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{6});
            const std::vector<std::string> pits = w.names("NETAPP_PiT", "InstanceID");
            EXPECT_EQ(pits.size(), carriedOut ? 0u : 1u);
            const kxhost::DeviceRow dev = *w.cat().device(ids[0]);
            EXPECT_EQ(opstest::reportsOf(w, ids[0]).size(), 1u);
            if (carriedOut) {
                EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
                EXPECT_NE(dev.errorText.find("The copy was taken and taken back; nothing is recorded"),
                          std::string::npos)
                    << dev.errorText;
                EXPECT_EQ(w.logCount(ids[0], "Took back the unrecorded PiT", 2), 1u);
                continue;
            }
            ASSERT_EQ(pits.size(), 1u);
            EXPECT_EQ(dev.errorCode, 60558) << dev.errorText;
            EXPECT_EQ(errorLines(w, ids[0], {pits[0], "could not be recorded nor taken back; it is left on the array"}),
                      1u);
            EXPECT_EQ(errorLines(w, ids[0], {pits[0], "job could not be read"}), 1u);
            EXPECT_EQ(w.logCount(ids[0], "Took back the unrecorded"), 0u);
        }
    }
}

// The snap's take-back of the PiT whose identifier the host refuses to store is settled by a read of
// the PiT whatever its deletion answered. Answered done (0, or a job that completes) without the PiT
// going, or refused, the PiT is still there and is named at error level as left on the array (60558),
// never "taken and taken back"; refused after the array deleted it (its job ends failed), the read
// shows it gone and the copy was taken and taken back (60541).
TEST(OpsRemovals, TakenBackPiTIsSettledByAReadWhateverItsAnswer) {
    kxsim::JobScript fails;
    fails.finalState = 8;
    const struct {
        const char* what;
        std::function<void(OpsWorld&)> answer;
        bool gone;  // the array deleted the PiT
    } rows[] = {
        {"answered done, does nothing", [](OpsWorld& w) { w.answerMethod("ModifySettingsDefineState", 0); }, false},
        {"its job completes, does nothing",
         [](OpsWorld& w) { w.answerWithJob("ModifySettingsDefineState", kxsim::JobScript(), false); }, false},
        {"refused", [](OpsWorld& w) { w.answerMethod("ModifySettingsDefineState", 4); }, false},
        {"its job ends failed after deleting it",
         [&fails](OpsWorld& w) { w.answerWithJob("ModifySettingsDefineState", fails, true); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        row.answer(w);
        OpsWorld::Refusals refuse;
        refuse.refuseMetadataIds = {1};
        EXPECT_EQ(w.runWith(kxso_snapDevices, refuse), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{6});
        EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState", "Operation", "4"), 1u);
        const std::vector<std::string> pits = w.names("NETAPP_PiT", "InstanceID");
        const kxhost::DeviceRow dev = *w.cat().device(ids[0]);
        EXPECT_EQ(opstest::reportsOf(w, ids[0]).size(), 1u);
        if (row.gone) {
            EXPECT_TRUE(pits.empty());
            EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
            EXPECT_NE(dev.errorText.find("The copy was taken and taken back; nothing is recorded"), std::string::npos)
                << dev.errorText;
            EXPECT_EQ(w.logCount(ids[0], "Took back the unrecorded PiT", 2), 1u);
            continue;
        }
        ASSERT_EQ(pits.size(), 1u);
        EXPECT_EQ(dev.errorCode, 60558) << dev.errorText;
        EXPECT_EQ(dev.errorText.find("taken back; nothing is recorded"), std::string::npos) << dev.errorText;
        EXPECT_EQ(errorLines(w, ids[0], {pits[0], "could not be recorded nor taken back; it is left on the array"}), 1u);
        EXPECT_EQ(w.logCount(ids[0], "Took back the unrecorded"), 0u);
    }
}

// A revert whose restore job's end no read showed (gone, unreadable, still running at the end of the
// tries) is not reported done, whether the array rolled the volume back or not: 23 with 60541 and an
// error-level line saying so. A job seen ending before it vanished ends the revert as it showed.
TEST(OpsRemovals, RevertWhoseRestoreJobEndIsUnreadIsNotReportedDone) {
    kxsim::JobScript completesThenVanishes;
    completesThenVanishes.states = {4};
    completesThenVanishes.end = kxsim::JobEnd::VanishAfterFinal;
    std::vector<UnreadJob> jobs = unreadJobs();
    jobs.push_back({"the job completes, then vanishes", completesThenVanishes, false});
    for (const UnreadJob& job : jobs) {
        for (bool carriedOut : {true, false}) {
            SCOPED_TRACE(std::string(job.what) + (carriedOut ? ", carried out" : ", not carried out"));
            const bool seenEnding = job.script.end == kxsim::JobEnd::VanishAfterFinal;
            const bool completed = seenEnding && job.script.finalState == 7;
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.snapped());
            const std::string pit = field(w.uid(ids[0]), 9);
            w.answerWithJob("ModifySettingsDefineState", job.script, carriedOut);
            if (job.readFails) failJobReads(w);
            EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), completed ? 0 : 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{completed ? 22 : 23});
            const kxhost::DeviceRow dev = *w.cat().device(ids[0]);
            const std::size_t unknown =
                errorLines(w, ids[0], {"the revert's outcome could not be read: volume ", w.volumes()[1],
                                       "may or may not be rolled back to PiT " + pit + "; revert again"});
            EXPECT_EQ(unknown, seenEnding ? 0u : 1u);
            if (completed) {
                EXPECT_EQ(dev.errorCode, 0) << dev.errorText;
            } else if (!seenEnding) {
                EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
                EXPECT_NE(dev.errorText.find("the revert's outcome could not be read"), std::string::npos)
                    << dev.errorText;
            } else {
                EXPECT_NE(dev.errorCode, 0);
            }
        }
    }
}

}  // namespace

namespace {

// The faults at the read that finds a gone copy's container (its PiT group, or its consistency group),
// at every such read of the call (a group PiT's later devices try again).
const ExistenceFault kContainerFaults[] = {
    {"401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401, -1},
    {"CIM error", kxsim::FaultKind::CimError, kxcim::CIM_ERR_FAILED, 500, -1},
    {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, kxcim::CIM_ERR_FAILED, 500, -1},
    {"HTTP 500 until the retries run out", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 500, -1},
};

std::size_t failContainerRead(OpsWorld& w, const Mode& m, const ExistenceFault& k) {
    kxsim::Fault f;
    f.kind = k.kind;
    f.cimCode = k.cimCode;
    f.httpStatus = k.httpStatus;
    f.operation = "EnumerateInstances";
    f.paramName = "ClassName";
    f.paramText = m.group ? "CIM_ReplicationGroup" : "CIM_SystemSpecificCollection";
    f.times = k.times;
    return w.sim().inject(f);
}

}  // namespace

// Job A holds the older copy; job B's younger copy was deleted virtually (its PiT stays, recorded by
// nobody); then A's PiT is removed behind the host's back. The deletion (or reconciliation) of A finds
// its copy gone and sweeps what is left in its container, B's PiT: when the read that finds the
// container fails, a refused login included, nothing is taken for "no container": the container's
// PiTs are not checked, which an error-level line says naming the container, the device fails with
// the read's error (deletion 21, reconciliation counts it failed and keeps its status) and keeps its
// record. The next call, the provider answering, sweeps B's PiT and ends the copy.
TEST(OpsRemovals, GoneCopyWhoseContainerCannotBeReadSweepsNothing) {
    for (const Mode& m : kModes) {
        for (const ExistenceFault& k : kContainerFaults) {
            for (const char* entry : {"delete", "reconcile"}) {
                SCOPED_TRACE(std::string(m.what) + ", " + k.what + ", " + entry);
                const bool deleting = std::string(entry) == "delete";
                const opstest::BatchFn fn = deleting ? kxso_deleteSnaps : kxso_reconcileSnaps;
                OpsWorld w;
                auto a = modeJob(w, m, "A");
                ASSERT_TRUE(w.snapped("A"));
                auto b = modeJob(w, m, "B");
                ASSERT_TRUE(w.snapped("B"));
                const std::string uid = w.uid(a[0]);
                const std::string pitB = field(w.uid(b[0]), 9);
                ASSERT_EQ(w.run(kxso_deleteSnaps, "delete", "B"), 0);
                ASSERT_EQ(w.names(m.pitClass), (std::vector<std::string>{field(uid, 9), pitB}));
                removePiT(w, m.pitClass, field(uid, 9));

                const std::size_t fault = failContainerRead(w, m, k);
                EXPECT_EQ(w.run(fn, entry, "A"), 1);
                EXPECT_GE(w.sim().faultHits(fault), 1u);
                w.sim().clearFaults();
                EXPECT_EQ(w.statuses("A"), std::vector<int>(a.size(), deleting ? 21 : 5));
                EXPECT_EQ(w.names(m.pitClass), std::vector<std::string>{pitB});
                EXPECT_TRUE(recorded(w, uid));
                const std::string container = m.group ? "consistency group [" : "PiT group [";
                EXPECT_EQ(w.logCountWith(a[0], {container, "are not checked"}, 2), 1u);
                EXPECT_EQ(w.logCount(a[0], "Failed to check and delete the virtually deleted PiTs/CGPiTs.", 2), 1u);
                const std::vector<opstest::Report> reports = opstest::reportsOf(w, a[0]);
                EXPECT_EQ(reports.size(), 1u);
                if (!reports.empty()) {
                    EXPECT_EQ(reports[0].first, k.httpStatus == 401 ? 60555 : 60541) << reports[0].second;
                }

                // The provider answers again: the next call sweeps what was left.
                EXPECT_EQ(w.run(fn, entry, "A"), 0);
                EXPECT_EQ(w.statuses("A"), std::vector<int>(a.size(), deleting ? 20 : 24));
                EXPECT_EQ(w.count(m.pitClass), 0u);
                EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
                if (deleting) {
                    EXPECT_FALSE(recorded(w, uid));
                    continue;
                }
                EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "A"), 0);
                EXPECT_EQ(w.statuses("A"), std::vector<int>(a.size(), 20));
                EXPECT_FALSE(recorded(w, uid));
            }
        }
    }
}
