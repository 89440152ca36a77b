// The reference the lifecycle properties check the plug-in against: what the job's copy is and what the
// array holds of it, and for each call the statuses the devices must end with. The job's devices move
// together (every call is made over the whole batch), so one state serves them all; where a call stops at
// its first device the later ones keep their status.
#pragma once

#include "lifecycle/LifecycleWorld.h"

#include <set>
#include <string>
#include <vector>

namespace lifecycle {

struct Model {
    Config config{};
    int devices = 1;
    std::vector<int> statuses;  // each device's host status
    // What metadata 1 holds: nothing (never prepared, or unprepared), a prepared copy (the generic
    // engines' names their target already), or a copy taken.
    enum class Id { None, Prepared, Copy } id = Id::None;
    // The copy the identifier names is on the array: E-Series its PiT (group PiT), the generic engines
    // their target volume as a copy of the source.
    bool copy = false;
    // The snapshot engine's deletion detaches its target: the volume stays, a copy no more.
    bool detached = false;
    // A volume of the device's copy name is on the array (the generic engines make one per name).
    bool target = false;
    // The copy's view (E-Series), or the generic target's mapping: none, mapped to this host, attached
    // and mapped to no host of ours (kept).
    enum class View { None, Here, Kept } view = View::None;
    // The identifier names a view (E-Series), whether or not the array still has it.
    bool recordsView = false;
    int pits = 0;        // PiTs (group PiTs) in the copy's container, the copy's among them
    bool group = false;  // group mode: the consistency group is on the array
    // Another host: it maps the copy's view (target) too; it has a view of its own on the copy's PiT.
    bool otherMapsCopy = false;
    enum class Theirs { None, Mapped, Unmapped } theirs = Theirs::None;

    // The faulted property: whether the sequence's fault is still to come, and whether a call met it (the
    // model no longer knows the array then: only the rules are checked).
    bool faulted = false;
    bool faultLeft = false;
    bool unsure = false;
    int calls = 0;         // calls made so far
    int faultAtCall = 0;   // the call (from 0) that meets the fault, or the first after it that can
};

// What a call must show.
struct Expected {
    std::vector<int> statuses;  // each device's
    std::vector<bool> success;  // each device counted done by its entry point
    int result = 0;             // the batch result
};

// The statuses a call gives in this state, and the state after it.
Expected predict(const Model& before, Entry entry, Model& after);
// The state after another host's action (false: nothing to act on in this state).
bool actionApplies(const Model& m, Act a);
void applyAction(Model& m, Act a);
// What the array must show of the copy in this state, compared with what it shows: "" when they agree.
std::string compare(const Model& m, const CopySeen& seen);

std::string describe(const Model& m);

}  // namespace lifecycle
