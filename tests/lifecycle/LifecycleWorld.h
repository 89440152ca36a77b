// The world the lifecycle properties drive: one OpsWorld (simulator and test host in one process) set up
// once per configuration, put back to its starting state before each sequence. It runs the entry points
// over the job under test (one provider fault on request when asked), acts as another host on the copy's
// objects, runs a second job's cycle on other volumes of the same array, and checks after each call the
// rules every run keeps whatever the model expects.
#pragma once

#include "ops/OpsWorld.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lifecycle {

// How the job takes its copies.
enum class Engine { PiT, Group, Snapshot, Clone };

struct Config {
    const char* name;
    Engine engine;
    bool keepView;   // the devices carry SNAP_FLAG_KEEP_PIT_VIEW
    int minDevices;  // a consistency group needs two
};
bool eseries(const Config& c);

// The entry points a sequence calls on the job.
enum class Entry { Prepare, Snap, IsMapped, Map, Unmap, Revert, Reconcile, Delete, Unprepare };
const char* entryName(Entry e);

// Another host's administrator acting on the array between two calls.
enum class Act {
    MapsCopysView,     // maps the copy's view (a group copy's member views; a generic copy's target) to itself
    UnmapsCopysView,   // takes that mapping away again
    AttachesOwnView,   // attaches a view of its own to the copy's PiT (group PiT) and maps it
    LeavesOwnView,     // attaches a view of its own to the PiT, named as the copy's, and leaves it unmapped
    RemovesOwnViews,   // unmaps and detaches the views of its own
    RenamesCopysView,  // gives the copy's view another name
    RemovesCopysView,  // detaches the copy's view (mapped to no host)
    DeletesCopysPiT,   // deletes the copy's PiT (group PiT), which has no view
};
const char* actName(Act a);

// One provider fault at one request of one call.
struct FaultPick {
    int kind = 0;        // index into the kinds (faultKindName)
    int position = 0;    // 0..999: where among the call's requests (or method calls) it falls
};
int faultKinds();
const char* faultKindName(int kind);

// What one call showed.
struct CallOutcome {
    int result = 0;
    std::vector<int> statuses;            // the job's devices, in order
    std::vector<bool> statusSet;          // whether the call set each device's status
    std::vector<std::vector<std::pair<int, std::string>>> errors;  // host errors the call gave each device
    std::vector<std::string> broken;      // rules the call broke (each one line)
    std::string fault;                    // the fault met, "" when none
};

// The copy's objects as the array shows them after a call.
struct CopySeen {
    int pits = 0;                         // PiTs (group PiTs) in the copy's containers, per container
    bool pit = false;                     // the recorded PiT (generic: the target volume) is on the array
    int views = 0;                        // views based on the recorded PiT (group views in group mode)
    bool viewExists = false;              // every device's recorded view is on the array
    bool mappedHere = false;              // every device's recorded view is mapped to this host
    bool group = false;                   // the consistency group the devices record is on the array
};

class World {
public:
    explicit World(const Config& config);
    ~World();

    const Config& config() const { return m_Config; }
    // A new sequence over a job of this many devices: the starting state back.
    void start(int devices);
    int devices() const { return m_Devices; }

    // Runs an entry point over the job (with the fault, when given) and checks the rules every call keeps.
    CallOutcome call(Entry entry, const std::optional<FaultPick>& fault = std::nullopt);
    // Another host acts; answers whether it found something to act on.
    bool act(Act a);
    // The second job's step: it takes, maps, then unmaps and deletes a copy of its own; each answers 0.
    // Answers the failure, "" when it went as it should.
    std::string otherJobStep();

    CopySeen seen();
    opstest::OpsWorld& ops() { return *m_W; }
    // The job's and the other job's names.
    const std::string& job() const { return m_Job; }

private:
    struct Impl;
    Config m_Config;
    int m_Devices = 0;
    std::string m_Job;
    std::unique_ptr<opstest::OpsWorld> m_W;
    std::unique_ptr<Impl> m_I;
};

}  // namespace lifecycle
