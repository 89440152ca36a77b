// The fault sweep over the generic engines' copies: a snapshot replica (copy type 4) and a clone (a
// new volume attached to its source), prepared, snapped, mapped, unmapped, reverted and deleted, each
// call rerun with one fault on each of its requests in turn (every job end kind at every method call),
// then with several faults in one run (ops/FaultSweep.h). Beside the rules of every sweep, the generic
// rules hold: a volume the call made is recorded or named, and a success status is one the array shows
// (the pair's state, the clone's target, the copy gone).
#include "include/KXSOLsiAPI.h"
#include "ops/FaultSweep.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using opstest::BatchFn;
using opstest::OpsWorld;
using sweep::actAs;
using sweep::Call;
using sweep::callName;
using sweep::kOwn;
using sweep::ran;

enum class Engine { Snapshot, Clone };

// The calls are short (at most some 30 requests): each scenario is one test of a few seconds.
struct Scenario {
    Call call;
    Engine engine;
};

std::string scenarioName(const Scenario& s) {
    return std::string(callName(s.call)) + "_" + (s.engine == Engine::Snapshot ? "Snapshot" : "Clone");
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << scenarioName(s); }

std::vector<Scenario> allScenarios() {
    std::vector<Scenario> out;
    for (Engine e : {Engine::Snapshot, Engine::Clone})
        for (Call c : {Call::Prepare, Call::Snap, Call::Map, Call::Unmap, Call::Revert, Call::DeleteOldest})
            out.push_back({c, e});
    return out;
}

// The own job's copy of the fixture's second volume, brought to the state the call starts from,
// beside another job's copy of the same volume (snapped and mapped), which nothing of the call may
// touch. The catalogue is left acting as the own job.
::testing::AssertionResult setUp(OpsWorld& w, const Scenario& s) {
    // The LSI clone engine (17) refuses to revert before asking the array: a revert is swept on another (18).
    w.useEngine(s.call == Call::Revert ? 18 : 17, s.engine == Engine::Snapshot ? 1 : 2);
    const std::string volume = w.volumes()[1];
    w.addSources({volume}, kOwn);
    w.addSources({volume}, "otherA");
    ::testing::AssertionResult ok = ::testing::AssertionSuccess();
    auto step = [&](const std::string& job, BatchFn fn, const char* entry) {
        if (!ok) return;
        actAs(w, job);
        ok = ran(w, fn, entry, job, 0);
    };
    step("otherA", kxso_prepareDevices, "prepare");
    step("otherA", kxso_snapDevices, "snap");
    step("otherA", kxso_mapSnaps, "map");
    if (s.call != Call::Prepare) step(kOwn, kxso_prepareDevices, "prepare");
    if (s.call != Call::Prepare && s.call != Call::Snap) step(kOwn, kxso_snapDevices, "snap");
    if (s.call == Call::Unmap) step(kOwn, kxso_mapSnaps, "map");
    actAs(w, kOwn);
    return ok;
}

// The healthy run's status. The simulated array restores a snapshot from its pair; a clone, detached from
// its source when it was taken, has no pair to restore from: its revert is refused (23) and swept so.
int healthyStatus(Call c, Engine e) {
    switch (c) {
        case Call::Prepare: return 1;
        case Call::Snap: return 5;
        case Call::Map: return 12;
        case Call::Unmap: return 14;
        case Call::Revert: return e == Engine::Snapshot ? 22 : 23;
        case Call::DeleteOldest: return 20;
        default: return 0;
    }
}

class FaultSweepGeneric : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweepGeneric, EachRequestFailed) {
    const Scenario s = GetParam();
    opstest::WorldOptions options;
    options.memoryFiles = true;
    options.keptLogLevel = 2;  // the rules read error lines only
    options.rememberConfig = true;
    options.snapshotReplicas = true;
    OpsWorld w(options);
    ASSERT_TRUE(setUp(w, s));
    sweep::Spec spec;
    spec.scenario = scenarioName(s);
    spec.entry = sweep::entryOf(s.call);
    spec.generic = true;
    // Every pair of faults within eight requests in the mappings and the reverts.
    spec.fullPairs = s.call == Call::Map || s.call == Call::Revert;
    spec.healthy.statuses = std::vector<int>(w.cat().devices(kOwn).size(), healthyStatus(s.call, s.engine));
    sweep::run(w, spec);
}

INSTANTIATE_TEST_SUITE_P(Generic, FaultSweepGeneric, ::testing::ValuesIn(allScenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return scenarioName(p.param); });

}  // namespace
