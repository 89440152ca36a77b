// Every call that can remove something, rerun with one fault on each of its requests in turn
// (ops/FaultSweep.h: the fault kinds and the rules every run must keep).
//
// Each scenario is set up once: the job's copy (in PiT-group or consistency-group mode) beside other
// jobs' recorded copies, one of them mapped, and for deletion and reconciliation once more beside an
// older copy of another control host or an older PiT that a failed snap left. Preparation and snap
// are swept too, for what a failed creation takes back. The call runs healthy from the saved
// starting state, and its requests make the table: for each request index and each fault kind the
// call runs again from the same state with that one fault on that request, then with pairs of faults
// (every close pair in the mappings and reverts), two actions of another host, and triples (an unread
// answer, another host's action, a fault) in deletion, unmapping, revert and mapping; another host
// also acts on the array while answers in turn are held. A faulted run may remove less than the
// healthy one, never more, and never what it does not report (tests/ops/SWEEP.md).
#include "include/KXSOLsiAPI.h"
#include "ops/FaultSweep.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "host/objects/HostObjects.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "sim/AspectMethods.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

using opstest::BatchFn;
using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::modeJob;
using opstest::OpsWorld;
using sweep::actAs;
using sweep::Call;
using sweep::callName;
using sweep::kOwn;
using sweep::ran;
using sweep::textOf;

// ---- the scenarios -------------------------------------------------------------------------------

enum class Beside { OtherJobs, OtherControlHost, FailedSnap };

struct Scenario {
    Call call;
    bool group;
    Beside beside;
    unsigned shard = 0;  // a long call's requests are shared among tests (sweep::Spec::shards)
    unsigned shards = 1;
};

const char* besideName(Beside b) {
    switch (b) {
        case Beside::OtherJobs: return "OtherJobs";
        case Beside::OtherControlHost: return "OtherControlHostsOlderCopy";
        case Beside::FailedSnap: return "FailedSnapsOlderPiT";
    }
    return "?";
}

std::string scenarioName(const Scenario& s) {
    return std::string(callName(s.call)) + "_" + (s.group ? "ConsistencyGroup" : "PiTGroup") + "_" + besideName(s.beside) +
           (s.shards > 1 ? "_Shard" + std::to_string(s.shard + 1) + "of" + std::to_string(s.shards) : std::string());
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << scenarioName(s); }

std::vector<Scenario> allScenarios() {
    std::vector<Scenario> out;
    for (bool group : {false, true}) {
        for (Call c : {Call::DeleteOldest, Call::DeleteYounger, Call::ReconcileRecorded, Call::ReconcileRemoved})
            for (Beside b : {Beside::OtherJobs, Beside::OtherControlHost, Beside::FailedSnap}) out.push_back({c, group, b});
        for (Call c : {Call::DeleteUnrecordedView, Call::UnmapKeep, Call::Unmap, Call::Revert, Call::Map, Call::Prepare,
                       Call::Snap})
            out.push_back({c, group, Beside::OtherJobs});
    }
    out.push_back({Call::PrepareAtLimit, true, Beside::OtherJobs});
    // The longest sweeps run as several tests, each well inside a test's time: the two-device group's
    // unmapping makes over 100 requests, its unmapping with the view kept and its mapping (every close
    // pair of faults) over 50.
    const auto shardsOf = [](const Scenario& s) -> unsigned {
        if (!s.group) return s.call == Call::Map || s.call == Call::Unmap ? 2 : 1;
        switch (s.call) {
            case Call::Unmap: return 6;
            case Call::UnmapKeep:
            case Call::Map: return 4;
            case Call::PrepareAtLimit:
            case Call::DeleteUnrecordedView: return 3;
            case Call::DeleteOldest:
            case Call::DeleteYounger: return 2;
            default: return 1;
        }
    };
    std::vector<Scenario> split;
    for (const Scenario& s : out) {
        const unsigned shards = shardsOf(s);
        for (unsigned k = 0; k < shards; ++k) split.push_back({s.call, s.group, s.beside, k, shards});
    }
    return split;
}

using opstest::removePiT;

// Builds the scenario's starting state; the catalogue is left acting as the own job.
::testing::AssertionResult setUp(OpsWorld& w, const Scenario& s) {
    const Mode& m = kModes[s.group ? 1 : 0];
    const unsigned ownFlags = s.call == Call::UnmapKeep ? SNAP_FLAG_KEEP_PIT_VIEW : 0;
    modeJob(w, m, kOwn, ownFlags);
    if (s.call != Call::PrepareAtLimit)
        for (const char* j : {"otherA", "otherB"}) modeJob(w, m, j);
    ::testing::AssertionResult ok = ::testing::AssertionSuccess();
    auto step = [&](const std::string& job, BatchFn fn, const char* entry, int want = 0, int controlHost = 1) {
        if (!ok) return;
        actAs(w, job, controlHost);
        ok = ran(w, fn, entry, job, want);
    };
    auto snap = [&](const std::string& job, int controlHost = 1) {
        step(job, kxso_prepareDevices, "prepare", 0, controlHost);
        step(job, kxso_snapDevices, "snap", 0, controlHost);
    };
    // The older copy that is not this control host's records.
    if (s.beside == Beside::OtherControlHost) {
        modeJob(w, m, "foreign");
        snap("foreign", 2);
    } else if (s.beside == Beside::FailedSnap) {
        // The own job's earlier snap loses the provider right after the creating call; the host then
        // deletes what it holds of that cycle, and the PiT stays on the array, recorded nowhere.
        step(kOwn, kxso_prepareDevices, "prepare");
        if (!ok) return ok;
        w.outageAfter("CreateSynchronizationAspect");
        step(kOwn, kxso_snapDevices, "snap", 1);
        w.endOutage();
        step(kOwn, kxso_deleteSnaps, "delete", -1);
        ok = ::testing::AssertionSuccess();
        if (w.count(m.pitClass) != 1) return ::testing::AssertionFailure() << w.count(m.pitClass) << " PiTs after the failed snap";
    }
    if (s.call == Call::PrepareAtLimit) {
        // The first source is in four groups, none holding exactly the batch's sources: two other
        // jobs' copies (one mapped), a third job's prepared group, and a group an earlier preparation
        // of the own job left when the provider went away after the first member joined.
        const std::vector<std::string>& v = w.volumes();
        const std::pair<const char*, std::string> others[] = {{"otherA", v[3]}, {"otherB", v[4]}, {"otherC", v[5]}};
        // (A group with exactly the batch's sources would be adopted by the batch, not counted.)
        for (const auto& [job, second] : others) w.addSources({v[1], second}, job);
        snap("otherA");
        snap("otherB");
        step("otherB", kxso_mapSnaps, "map");
        step("otherC", kxso_prepareDevices, "prepare");
        if (!ok) return ok;
        actAs(w, kOwn);
        w.outageAfter("AddMembers");
        step(kOwn, kxso_prepareDevices, "prepare", 1);
        w.endOutage();
        if (ok && w.count("NETAPP_ConsistencyGroup") != 4)
            ok = ::testing::AssertionFailure() << w.count("NETAPP_ConsistencyGroup") << " groups at the limit";
        actAs(w, kOwn);
        return ok;
    }
    if (s.call == Call::Prepare || s.call == Call::Snap) {
        // Other jobs' copies of the same sources (one mapped) in the containers the call creates in or
        // adopts; the own job is fresh, or prepared only.
        snap("otherA");
        snap("otherB");
        step("otherB", kxso_mapSnaps, "map");
        if (s.call == Call::Snap) step(kOwn, kxso_prepareDevices, "prepare");
        actAs(w, kOwn);
        return ok;
    }
    if (s.call == Call::DeleteYounger) snap("otherA");
    snap(kOwn);
    if (ok && s.call == Call::DeleteUnrecordedView) {
        // A view based on the own PiT that its record does not name (fields 7 and 8 "null").
        const std::string pitName = field(w.uid(w.cat().devices(kOwn)[0].id), 9);
        w.sim().withRepository([&](kxsim::Repository& r) {
            for (const kxcim::CIMInstance* i : r.instancesOf(w.nameSpace(), m.pitClass)) {
                if (textOf(*i, "ElementName") != pitName) continue;
                if (m.group)
                    kxsim::eseries::addGroupPiTViewOf(r, w.nameSpace(), i->getPath());
                else
                    kxsim::settings::addPiTView(r, w.nameSpace(), i->getPath());
            }
        });
    }
    if (s.call == Call::UnmapKeep || s.call == Call::Unmap) step(kOwn, kxso_mapSnaps, "map");
    if (s.call != Call::DeleteYounger) snap("otherA");
    snap("otherB");
    step("otherB", kxso_mapSnaps, "map");
    if (!ok) return ok;
    if (s.call == Call::ReconcileRemoved) {
        actAs(w, kOwn);
        removePiT(w, m.pitClass, field(w.uid(w.cat().devices(kOwn)[0].id), 9));
    }
    actAs(w, kOwn);
    return ok;
}

// The healthy run's outcome each scenario is built to show.
struct Healthy {
    int status;       // every own device's status
    bool ownPiTGone;  // no PiT of the own copy is on the array afterwards
};

Healthy healthyOf(const Scenario& s) {
    switch (s.call) {
        case Call::DeleteOldest: return {20, s.beside == Beside::OtherJobs};
        case Call::DeleteYounger: return {20, false};
        case Call::DeleteUnrecordedView: return {20, true};
        case Call::ReconcileRecorded: return {5, false};
        case Call::ReconcileRemoved: return {24, true};
        case Call::UnmapKeep:
        case Call::Unmap: return {14, false};
        case Call::Revert: return {22, false};
        case Call::Map: return {12, false};
        case Call::Prepare:
        case Call::PrepareAtLimit: return {1, true};  // no copy taken yet
        case Call::Snap: return {5, true};            // nor one recorded before the call
        case Call::Delete:
        case Call::IsMapped: break;  // no scenario here sweeps them
    }
    return {0, false};
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EachRequestFailed) {
    const Scenario s = GetParam();
    opstest::WorldOptions options;
    options.memoryFiles = true;
    options.keptLogLevel = 2;  // the rules read error lines only
    options.rememberConfig = true;
    OpsWorld w(options);
    ASSERT_TRUE(setUp(w, s));
    sweep::Spec spec;
    spec.scenario = scenarioName(s);
    spec.group = s.group;
    spec.entry = sweep::entryOf(s.call);
    spec.shard = s.shard;
    spec.shards = s.shards;
    // Every pair of faults within eight requests in the mappings and the reverts.
    spec.fullPairs = s.call == Call::Map || s.call == Call::Revert;
    const Healthy want = healthyOf(s);
    spec.healthy.statuses = std::vector<int>(w.cat().devices(kOwn).size(), want.status);
    spec.healthy.ownPiTs = want.ownPiTGone ? 0 : 1;
    sweep::run(w, spec);
}

INSTANTIATE_TEST_SUITE_P(Removals, FaultSweep, ::testing::ValuesIn(allScenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return scenarioName(p.param); });

}  // namespace
