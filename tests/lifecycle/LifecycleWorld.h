// The world the lifecycle properties drive: one OpsWorld (simulator and test host in one process) set up
// once per configuration, put back to its starting state before each sequence. It runs the entry points
// over the job under test or part of it (with a fault when asked: a provider fault at one of its
// requests, an outage, a host callback that fails), acts as another host on the copy's objects, runs a
// second job's cycle on other volumes of the same array, checks after each call the rules every run keeps
// whatever the model expects, and shows what the host records and the array holds of the job (observe).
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
    TakesMemberOut,    // takes the first device's volume out of its consistency group (RemoveMembers)
};
const char* actName(Act a);

// One fault of one call: a provider fault at one of its requests (or method calls), a second one at the
// read that settles an unread method outcome, an outage from a request on, or a host-side refusal.
struct FaultPick {
    int kind = 0;      // index into the kinds (faultKindName)
    int position = 0;  // 0..999: where among the call's places for the kind (requests, method calls,
                       // devices) it falls
    int at = -1;       // >= 0: the place itself (position is not used)
    int extra = 0;     // the kind's second choice: how many more calls an outage lasts (0..2), the kind
                       // of the fault at the settling read
};
int faultKinds();
const char* faultKindName(int kind);
// The places of a kind in a call (given its healthy run): requests, method calls or devices.
enum class Places { Requests, Methods, Acting, Devices };
Places placesOf(int kind);
// How many second choices the kind has (1: none).
int extrasOf(int kind);
// The places of a kind in a call over this many devices, given the call's healthy run.
int placeCount(int kind, const std::vector<kxsim::RecordedRequest>& healthy, int devices);
// Kinds whose fault makes the provider unreachable (for the rest of the call, or the calls extra says).
bool outageKind(int kind);

// The mappings of a view or volume: to this host, to another host.
enum : unsigned { kHere = 1, kThere = 2 };

// What the host records of the job's devices and what the array holds of their copies, as the model
// keeps it and as the array shows it. Objects are known by ids (the model's own for what it makes, the
// world's for what the array shows); same() compares states by the objects' places, not their ids.
struct State {
    enum class Id { None, Prepared, Copy };
    struct Dev {
        int status = 0;
        Id id = Id::None;  // what metadata 1 holds
        int pit = -1;      // E-Series copy: the PiT (group PiT) it records, on the array or not
        int group = -1;    // the name (its leading count) of the consistency group its identifier names (-1 none)
        bool groupPath = false;  // prepared in group mode with the group's path in the PiT's place
        int view = -1;     // the view it records: E-Series its PiT view (group mode its member view), on the
                           // array or not; the generic engines their target volume
        std::vector<int> copies;  // the PiTs the host database records of the device (E-Series)
    };
    std::vector<Dev> dev;
    // E-Series: PiTs and group PiTs of the job's volumes, oldest first; a container is a consistency group
    // (its id) or a device's PiT group (-1 - the device).
    struct PiT {
        int id = 0;
        int container = 0;
        std::set<int> holds;  // the devices whose volume it holds a copy of
    };
    std::vector<PiT> pits;
    // Views of those PiTs (a group view: a member view of each volume it holds), in the order attached.
    struct Member {
        int dev = 0;
        int id = 0;
        unsigned hosts = 0;
    };
    struct View {
        int id = 0;
        int pit = 0;
        bool group = false;
        bool others = false;  // another host made it
        std::vector<Member> members;
    };
    std::vector<View> views;
    // Consistency groups holding a volume of the job, or named by a device.
    struct Group {
        int id = 0;
        int name = 0;  // groups are named by a count and the job's part: the count
        std::set<int> members;
    };
    std::vector<Group> groups;
    // The generic engines: volumes of the devices' copy names, with the state of their pair with the
    // device's source (0: no pair) and their mappings.
    struct Target {
        int id = 0;
        int dev = 0;
        int sync = 0;
        unsigned hosts = 0;
    };
    std::vector<Target> targets;
};

// A call's healthy run from a state: its requests, and what the host records and the array holds after it.
struct Healthy {
    std::vector<kxsim::RecordedRequest> requests;
    State after;
};

// What one call showed.
struct CallOutcome {
    int result = 0;
    std::vector<int> statuses;            // the call's devices, in order
    std::vector<bool> statusSet;          // whether the call set each device's status
    std::vector<std::vector<std::pair<int, std::string>>> errors;  // host errors the call gave each device
    std::vector<std::string> broken;      // rules the call broke (each one line)
    std::string fault;                    // the fault met, "" when none
    int places = 0;                       // the fault kind's places in the call (0: none, nothing faulted)
    // A faulted call: what the host records and the array holds before it, after it, and after the call's
    // healthy run from the same state (observe's ids throughout).
    std::optional<State> before, after, healthyAfter;
    // The fault met a removal (a PiT's deletion, a view's detach, a hide, a target's return to its pool)
    // and the removal was carried out, nothing else faulted: a read settles it as the healthy run's.
    bool settledRemoval = false;
};

class World {
public:
    explicit World(const Config& config);
    ~World();

    const Config& config() const { return m_Config; }
    // A new sequence over a job of this many devices: the starting state back.
    void start(int devices);
    int devices() const { return m_Devices; }

    // Runs an entry point over the job's devices (part: these of them, in order; empty: all), with the
    // fault when given, and checks the rules every call keeps. A fault whose outage outlasts the call
    // keeps the provider unreachable for the calls it says.
    // healthy: the call's healthy run from this state, when known (else it is made to place the fault).
    CallOutcome call(Entry entry, const std::vector<int>& part = {}, const std::optional<FaultPick>& fault = std::nullopt,
                     const Healthy* healthy = nullptr);
    // The call's healthy run from this state (the state stays as it is).
    Healthy healthyRun(Entry entry, const std::vector<int>& part = {});
    // Another host acts; answers whether it found something to act on.
    bool act(Act a);
    // The second job's step: it takes, maps, then unmaps and deletes a copy of its own; each answers 0.
    // Answers the failure, "" when it went as it should.
    std::string otherJobStep();
    // Whether the provider is unreachable now (an outage lasting beyond its call).
    bool unreachable() const;
    // The provider unreachable from now on, for the next this many calls.
    void beginOutage(int calls);

    // What the host records and the array holds of the job, ids kept from one call to the next.
    State observe();

    // What later calls can read of the world, as one text: every object of the array (the provider's jobs
    // aside) with its properties, the job's records, the other host's bookkeeping. Two worlds of one text
    // answer every later call alike.
    std::string fingerprint();

    // The whole world as it is now (array, host records, the other host's and job's bookkeeping, ids),
    // and putting it back.
    struct Mark;
    std::shared_ptr<const Mark> mark();
    void back(const Mark& m);

    opstest::OpsWorld& ops() { return *m_W; }
    const std::string& job() const { return m_Job; }

private:
    // Runs the call with the world's checks, their failures kept in broken (else dropped).
    int runQuietly(Entry entry, const std::vector<int>& part, std::vector<std::string>* broken = nullptr);
    struct Impl;
    Config m_Config;
    int m_Devices = 0;
    std::string m_Job;
    std::unique_ptr<opstest::OpsWorld> m_W;
    std::unique_ptr<Impl> m_I;
};

}  // namespace lifecycle
