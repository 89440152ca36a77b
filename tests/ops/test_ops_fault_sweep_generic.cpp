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

#include <cstdlib>
#include <iostream>
#include <map>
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


// --- the calls after a faulted one ---
//
// A fault does not end with its call: each call above is rerun with one fault at each of its requests in
// turn (a CIM error, a refused login and an answer lost at a read; at a method call besides: the answer
// lost with the method carried out or not, a refusal, 4096 naming a job that the provider no longer finds
// with the method carried out or not, and one that ends failed), and then the rest of its cycle and the
// next one follow without faults (snap faulted: map, unmap, delete, prepare, snap, delete). After each call
// the array must show what the statuses say (prepared: the target and its pair; snapped: the snapshot's
// pair synchronised, the clone's target without its pair; mapped, unmapped; deleted: nothing of the copy
// left), the other job's copy is as it was (its volume, its pair's state, its mapping), every device a
// call fails carries one error and each it succeeds none (OpsWorld), and after the last deletion no volume
// of the copy's name is left unless the copy's device was told of one (60558). A copy whose snap the host
// was not told done (its last preparation or snap ended otherwise) is neither mapped nor rolled back from.

std::vector<Call> followUp(Call c) {
    using C = Call;
    switch (c) {
        case C::Prepare: return {C::Snap, C::Map, C::Unmap, C::DeleteOldest, C::Prepare, C::Snap, C::DeleteOldest};
        case C::Snap: return {C::Map, C::Unmap, C::DeleteOldest, C::Prepare, C::Snap, C::DeleteOldest};
        case C::Map: return {C::Unmap, C::Map, C::Unmap, C::DeleteOldest, C::Prepare, C::Snap, C::DeleteOldest};
        case C::Unmap:
        case C::Revert: return {C::Map, C::Unmap, C::DeleteOldest, C::Prepare, C::Snap, C::DeleteOldest};
        default: return {C::DeleteOldest, C::Prepare, C::Snap, C::DeleteOldest};
    }
}

// What the array shows of one volume (by its Name): there, mapped to a host, and its pair's state as the
// copy of another volume (-1: none).
struct VolumeShown {
    bool there = false;
    bool mapped = false;
    int pairState = -1;
};

VolumeShown shownOf(OpsWorld& w, const std::string& name) {
    VolumeShown out;
    if (name.empty() || name == "null") return out;
    out.mapped = opstest::contains(w.mappedVolumes(), name);
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume"))
            out.there = out.there || sweep::textOf(*v, "Name") == name;
        // A pair names its copy by path (the simulated array's DeviceID is its Name), also once the volume
        // itself is gone.
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "CIM_StorageSynchronized"))
            if (sweep::textOf(*p, "SyncedElement").find("DeviceID=\"" + name + "\"") != std::string::npos)
                out.pairState = std::atoi(sweep::textOf(*p, "SyncState").c_str());
    });
    return out;
}

std::size_t volumesNamed(OpsWorld& w, const std::string& elementName) {
    std::size_t n = 0;
    for (const std::string& e : w.names("CIM_StorageVolume")) n += e == elementName ? 1 : 0;
    return n;
}

struct FaultAt {
    std::string name;
    kxsim::Fault fault;
};

// The faults tried at one request of the healthy run (the callNumber-th of its kind).
std::vector<FaultAt> faultsAt(const kxsim::RecordedRequest& r, unsigned callNumber,
                              const std::map<std::string, kxcim::CIMObjectPath>& jobs) {
    std::vector<FaultAt> out;
    auto base = [&]() {
        kxsim::Fault f;
        if (r.intrinsic) {
            f.operation = r.operation;
        } else {
            f.method = r.operation;
        }
        f.className = r.className;
        f.callNumber = callNumber;
        return f;
    };
    {
        kxsim::Fault f = base();
        f.kind = kxsim::FaultKind::CimError;
        f.cimCode = kxcim::CIM_ERR_FAILED;
        out.push_back({"CIM_ERR_FAILED", f});
    }
    {
        kxsim::Fault f = base();
        f.kind = kxsim::FaultKind::ResetMidResponse;
        out.push_back({r.intrinsic ? "answer lost" : "carried out, answer lost", f});
    }
    if (r.intrinsic) {
        kxsim::Fault f = base();
        f.kind = kxsim::FaultKind::HttpStatus;
        f.httpStatus = 401;
        out.push_back({"HTTP 401", f});
        return out;
    }
    {
        kxsim::Fault f = base();
        f.kind = kxsim::FaultKind::Reset;
        out.push_back({"not carried out, answer lost", f});
    }
    for (const auto& [what, job] : jobs) {
        for (bool carriedOut : {true, false}) {
            if (what == "ends failed" && carriedOut) continue;
            kxsim::Fault f = base();
            f.kind = kxsim::FaultKind::MethodAnswer;
            f.carriedOut = carriedOut;
            f.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
            f.outParams.push_back(kxcim::CIMParamValue("Job", kxcim::CIMValue(job)));
            out.push_back({std::string(carriedOut ? "carried out, " : "not carried out, ") + "4096, its job " + what, f});
        }
    }
    return out;
}

// The runs of a scenario in two shards, by the request's index (even, odd), so that no entry takes
// long.
struct SequenceShard {
    Scenario scenario;
    unsigned shard;
};
constexpr unsigned kSequenceShards = 2;

std::string sequenceShardName(const SequenceShard& s) {
    return scenarioName(s.scenario) + "_Shard" + std::to_string(s.shard + 1) + "of" + std::to_string(kSequenceShards);
}

void PrintTo(const SequenceShard& s, std::ostream* os) { *os << sequenceShardName(s); }

std::vector<SequenceShard> sequenceShards() {
    std::vector<SequenceShard> out;
    for (const Scenario& s : allScenarios())
        for (unsigned k = 0; k < kSequenceShards; ++k) out.push_back({s, k});
    return out;
}

class FaultSweepGenericSequence : public ::testing::TestWithParam<SequenceShard> {};

TEST_P(FaultSweepGenericSequence, FaultFollowedToTheEndOfTheCycle) {
    const Scenario s = GetParam().scenario;
    const unsigned shard = GetParam().shard;
    opstest::WorldOptions options;
    options.memoryFiles = true;
    options.keptLogLevel = 2;
    options.rememberConfig = true;
    options.snapshotReplicas = true;
    OpsWorld w(options);
    ASSERT_TRUE(setUp(w, s));
    const std::int64_t own = w.cat().devices(kOwn)[0].id;
    const std::string snapName = w.cat().device(own)->snapName;
    const std::string other = opstest::field(w.uid(w.cat().devices("otherA")[0].id), 7);
    const VolumeShown otherBefore = shownOf(w, other);
    ASSERT_TRUE(otherBefore.there && otherBefore.mapped);
    std::map<std::string, kxcim::CIMObjectPath> jobs;
    w.sim().withRepository([&](kxsim::Repository& r) {
        kxsim::JobScript gone;
        gone.states = {};
        gone.end = kxsim::JobEnd::VanishInsteadOfFinal;
        jobs["no longer found"] = r.startJob(w.nameSpace(), "NETAPP_ConcreteJob", gone);
        kxsim::JobScript fails;
        fails.states = {4};
        fails.finalState = 10;
        jobs["ends failed"] = r.startJob(w.nameSpace(), "NETAPP_ConcreteJob", fails);
    });
    const auto saved = w.save();
    const sweep::Entry entry = sweep::entryOf(s.call);

    // The healthy run's requests.
    w.sim().clearRequests();
    // The clone's revert is refused in its healthy run (the simulated array does not restore a detached clone).
    ASSERT_TRUE(ran(w, entry.fn, entry.name, kOwn, healthyStatus(s.call, s.engine) == 23 ? 1 : 0));
    const std::vector<kxsim::RecordedRequest> healthy = w.sim().requests();
    const std::vector<Call> next = followUp(s.call);

    std::vector<std::string> broken;
    std::size_t runs = 0;
    std::map<std::string, unsigned> seen;
    for (std::size_t i = 0; i < healthy.size(); ++i) {
        const kxsim::RecordedRequest& r = healthy[i];
        const unsigned callNumber = ++seen[r.operation + " " + r.className];
        if (i % kSequenceShards != shard) continue;
        std::vector<FaultAt> kinds = faultsAt(r, callNumber, jobs);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Sanitized runs are slower: one kind per request, the kinds taking turns.
        kinds = {kinds[i % kinds.size()]};
#endif
        for (const FaultAt& fa : kinds) {
            ++runs;
            w.restore(*saved);
            actAs(w, kOwn);
            const std::string where = "request " + std::to_string(i + 1) + " (" + r.operation + " " + r.className +
                                      "), " + fa.name;
            std::string trail;
            bool toldOfLeftover = false;
            // The host was told the job's copy taken: its snap ended 5, and no preparation or deletion since.
            bool taken = s.call != Call::Prepare && s.call != Call::Snap;
            auto judge = [&](Call c, int result) {
                const kxhost::DeviceRow row = *w.cat().device(own);
                const bool takenBefore = taken;
                if (c == Call::Prepare || c == Call::DeleteOldest) taken = false;
                if (c == Call::Snap) taken = row.status == 5;
                trail += std::string(trail.empty() ? "" : ", ") + sweep::entryOf(c).name + " " +
                         std::to_string(result) + "/" + std::to_string(row.status) +
                         (row.errorCode != 0 ? "(" + std::to_string(row.errorCode) + ")" : "");
                for (const opstest::Report& e : opstest::reportsOf(w, own)) toldOfLeftover |= e.first == 60558;
                const std::string target = opstest::field(w.uid(own), 7);
                const VolumeShown t = shownOf(w, target);
                std::string wrong;
                const bool snapshot = s.engine == Engine::Snapshot;
                switch (c) {
                    case Call::Prepare:
                        if (row.status == 1 && (!t.there || t.pairState < 0)) wrong = "prepared without its target and pair";
                        break;
                    case Call::Snap:
                        if (row.status == 5 && (!t.there || (snapshot ? t.pairState != 6 : t.pairState >= 0)))
                            wrong = "snapped where the array shows no copy taken";
                        break;
                    case Call::Map:
                        if (row.status == 12 && !(t.there && t.mapped)) wrong = "mapped where the copy is not";
                        if ((row.status == 12 || row.status == 9) && !takenBefore)
                            wrong = "mapped a copy whose snap did not complete";
                        break;
                    case Call::Revert:
                        if (row.status == 22 && !takenBefore) wrong = "rolled back from a copy whose snap did not complete";
                        break;
                    case Call::Unmap:
                        if (row.status == 14 && t.mapped) wrong = "unmapped where the copy stays mapped";
                        break;
                    case Call::DeleteOldest:
                        if (row.status == 20 && (t.there || t.pairState >= 0)) wrong = "deleted where the copy stays";
                        break;
                    default: break;
                }
                const VolumeShown o = shownOf(w, other);
                if (!o.there || !o.mapped || o.pairState != otherBefore.pairState)
                    wrong += std::string(wrong.empty() ? "" : "; ") + "the other job's copy changed";
                if (!wrong.empty()) broken.push_back(where + ": " + trail + ": " + wrong);
            };
            kxsim::Fault f = fa.fault;
            w.sim().inject(f);
            judge(s.call, w.run(entry.fn, entry.name, kOwn));
            w.sim().clearFaults();
            for (Call c : next) {
                const sweep::Entry e = sweep::entryOf(c);
                judge(c, w.run(e.fn, e.name, kOwn));
            }
            if (!toldOfLeftover && w.cat().device(own)->status == 20 && volumesNamed(w, snapName) != 0)
                broken.push_back(where + ": " + trail + ": a volume of the copy's name is left, named to no one");
        }
    }
    for (const std::string& b : broken) ADD_FAILURE() << sequenceShardName(GetParam()) << ", " << b;
    std::cout << sequenceShardName(GetParam()) << ": " << runs << " faulted runs followed to the end of the cycle\n";
}

INSTANTIATE_TEST_SUITE_P(Generic, FaultSweepGenericSequence, ::testing::ValuesIn(sequenceShards()),
                         [](const ::testing::TestParamInfo<SequenceShard>& p) { return sequenceShardName(p.param); });

}  // namespace
