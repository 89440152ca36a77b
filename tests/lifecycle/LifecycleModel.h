// The reference the lifecycle properties check the plug-in against: what the host records of each device
// of the job and what the array holds of the job's copies (State), and for each call the statuses, results
// and host errors the devices must end with and the state after it (predict). The array shows a State
// too (World::observe): after every call the two must be the same (same() compares them object by object,
// in the order the array made them), and after a call that met a fault the model takes what the array
// shows and goes on from there.
#pragma once

#include "lifecycle/LifecycleWorld.h"

#include <set>
#include <string>
#include <vector>

namespace lifecycle {

// What a call must show.
struct Expected {
    std::vector<int> statuses;  // each device's (of the call's devices, in order)
    std::vector<bool> success;  // each device counted done by its entry point (carries no host error)
    std::vector<int> errors;    // each failed device's host error number (-1: any number)
    std::vector<std::string> texts;  // a part each failed device's error text holds ("" none asked)
    int result = 0;             // the batch result
};

struct Model {
    Config config{};
    State s;
    int nextId = 1000000;  // ids of objects the model makes
    // The faulted property: whether the sequence's fault is still to come.
    bool faultLeft = false;
    int calls = 0;        // calls made so far
    int faultAtCall = 0;  // the call (from 0) that meets the fault, or the first after it that can
    // The provider stays unreachable for this many more calls (a fault's outage).
    int unreachableCalls = 0;
    int devices() const { return static_cast<int>(s.dev.size()); }
};

// The statuses a call over these devices (indices into the job, in order; empty: all of them) gives in
// this state, and the state after it. unreachable: the provider takes no connection during the call.
Expected predict(const Model& before, Entry entry, const std::vector<int>& part, bool unreachable, Model& after);
// The state after another host's action (false: nothing to act on in this state).
bool actionApplies(const Model& m, Act a);
void applyAction(Model& m, Act a);

// The aspects of a state.
enum Aspect : unsigned { kStatuses = 1, kRecords = 2, kGroups = 4, kPiTs = 8, kViews = 16, kTargets = 32, kAll = 63 };

// The two states alike ("" when they are; else what differs, one line per thing); aspects: what of them
// (all by default).
std::string same(const State& model, const State& array, unsigned aspects = ~0u);
// After a call that met a fault: what the entry point cannot change (the array's objects it does not
// make or remove, records it does not write) is as it was ("" when it is; else what changed).
std::string unchangedBeyond(Entry entry, const State& before, const State& after);
// A state in words, as same() compares them.
std::string describe(const State& s);

}  // namespace lifecycle
