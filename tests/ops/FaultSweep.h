// The fault sweep shared by the sweep tests: one call rerun from one saved starting state, healthy
// first, then with one fault at each of its requests in turn, then with several faults in one run, and
// the rules every run must keep. tests/ops/SWEEP.md says the same at more length.
//
// A test builds its starting state in an OpsWorld (the swept job is kOwn, other jobs are named
// otherwise) and calls sweep::run with what the call is. The jobs that method answers of 4096 name
// are running in the saved starting state, so each run's restore brings a running job back.
//
// One fault per run, at each request index of the healthy run, each kind where it applies (kFaultKinds):
//   - at every request: a CIM error (not found), a refused login (HTTP 401), a reset mid-answer; HTTP
//     500 and CIM_ERR_FAILED (at reads they take turns, each at every other read); CIM_ERR_INVALID_CLASS
//     and an empty 200 answer (taking turns, each at every other index); HTTP 500 twice in a row (the
//     request's retry fails too; at every third index);
//   - at each extrinsic method call, answers that do not carry the method out: 4, 4097, 4096 naming a
//     job that ends failed, one the provider no longer finds when it is read (CIM_ERR_NOT_FOUND), one
//     still running when the call's tries are used up, and 4096 naming no job; and the method carried
//     out with its answer 4096 naming a job that completes, one no longer found, one still running
//     after the tries, or no job;
//   - at the methods whose doing the call relies on (HidePaths, ExposePaths, the attach: Operation 5,
//     the restore: Operation 32768, a preparation's take-back of a member: RemoveMembers), an answer
//     of done that does nothing: 0, or 4096 naming a job that completes; at HidePaths also from a
//     chosen call on, the hide tried again included;
//   - at each method whose healthy answer named an object (the attach's TargetElement, a creation's
//     SettingsState or group), the method carried out and its answer naming nothing: 0 without the
//     object, or 4096 naming a job the provider no longer finds.
// A test may sample further (Spec::sample; Spec::longCallSample in calls of more than 40 requests):
// each kind at every n-th index, the kinds taking turns.
//
// Another host, acting on the array while the answer to one of the call's requests is held
// (kxsim::Fault::meanwhile; the answer then goes out as it is, or is lost: reset mid-answer, the
// request carried out). Its actions (Actor), each where it has something to act on:
//   - attaches a view of its own to the copy's PiT (a group view to a group PiT) and maps it;
//   - maps the copy's own views (those based on its PiT, a group view's member views; a generic
//     copy's target volume) to itself as well;
//   - unmaps its views of the copy's PiT, and where it maps none, leaves a view of its own on the PiT,
//     renamed for itself and mapped to no host;
//   - names its views of the copy's PiT as the copy's own views would be named (the device's snap
//     name, by the view's source volume), and where it has none, attaches one, names it so and leaves
//     it unmapped;
//   - deletes its own PiT of the copy's source volume (another copy's PiT in the copy's PiT group or in
//     a consistency group holding a source, the oldest the array lets go);
//   - deletes the copy's own PiT (group mode: the whole group PiT) where the array lets it go (no view
//     on it, the oldest or the newest of its container);
//   - takes the first device's volume out of the copy's consistency group (or out of a group the call
//     put it in), as an administrator's RemoveMembers or another job's take-back would;
//   - adds a volume that is no source of the copy (one in no group, on the first source's array) to
//     the copy's consistency group (or to a group the call put the first device's volume in).
// In a snap the PiTs the call takes of the copy's sources count as the copy's. Each action held at
// every other index (every fourth in calls of more than 40 requests), and held then lost at every
// sixth (every twelfth), the actions taking turns (Spec::actorSample thins them further). At the
// attach besides: another host's view made while the answer names none (0, or a job no longer found);
// another host's view left renamed and unmapped while the attach's job ends failed, its answer is
// lost, its login is refused, it is refused by HTTP 500, or its outcome is unread otherwise (a job no
// longer found, a job still running after the tries, 4096 naming no job; the attach carried out or
// not); another host's view named as the copy's and left unmapped while the attach's answer is lost,
// its job is no longer found, or it is carried out and its answer names nothing. A copy's own view
// counts as another host's to the call once the call read its mappings after the other host mapped
// it; a PiT another host deleted meanwhile held the copy back when the call looked.
//
// Several faults in one run:
//   - before each method call, a refused login and a lost answer one to three requests earlier, at
//     the call's first request and halfway there (and the vanished job of a method call just before),
//     the method then refused: one request after the earlier fault by each kind of refusal (4, 4097,
//     a job that ends failed, CIM_ERR_FAILED, HTTP 500), further back by those kinds taking turns;
//   - after each method call answered 4096 by a job that ends failed, one the provider no longer finds
//     (the method carried out or not) and one carried out that completes: each fault kind at the
//     request after the job's polls (the read that settles its outcome), and two kinds, taking turns,
//     at each poll; after a job still running after the tries and 4096 naming no job (carried out or
//     not), two kinds, taking turns, at that settling read; where the polls and that read fall is taken
//     from the run of the job's answer alone;
//   - in the mappings and reverts (Spec::fullPairs): every pair i, j with j in i+1..i+8, the first a
//     lost answer, a refused login or (at a method call) a vanished or failed job, the second any kind
//     that applies at j, the kinds taking turns; elsewhere a fixed sample of such pairs (one to three
//     requests apart);
//   - a request failed twice (a lost answer or HTTP 500, then its retry with a refused login, a lost
//     answer or an empty answer);
//   - two actions of another host, both held: it maps (its own view, or the copy's) and then unmaps;
//     it attaches (a view it maps, or one it leaves unmapped) and then names its views as the copy's;
//     the first at every other index (every fourth in calls of more than 40 requests), the second one
//     to three requests later, the pairs taking turns; and after the run of a mapping action alone (at
//     every fourth index where it is tried), the unmapping (after its own view, taking turns, the
//     naming as the copy's) at the first request of the next device's step in that run: one device's
//     look and the next one's meet another array;
//   - triples in deletion, unmapping, revert and mapping: an unread answer at i (a lost answer; at a
//     method call taking turns with a job no longer found, a job still running after the tries, 4096
//     naming no job), another host's action held at j (one to three requests later, the actions
//     taking turns), any kind that applies at k (one to three requests after j, taking turns); at
//     every index (every other one in calls of more than 40 requests).
// A later fault counts its index in the run itself (the earlier fault may have added a retry), except
// at a method call of the healthy run, which it meets wherever the earlier fault moved it.
//
// Under the sanitizers (KX_SWEEP_ONE_KIND_PER_REQUEST) one kind (the second actor's actions among them)
// is tried at each method call and at every fourth read, the kinds taking turns, and fewer runs of
// several faults: one earlier fault and one kind of refusal before each method call, one kind at each
// poll and at the settling read of a job, every fourth full pair, two actions at every eighth index,
// triples at every fourth.
//
// The rules, checked on the healthy run too (each broken one is one line of the failure message):
//   - no PiT view or group view is removed while the array shows it (a group view: any of its member
//     views) mapped to any host, just before the removing request; a PiT-mode deletion may remove one
//     mapped to this host alone (this host's array host serving none of another machine's ports);
//   - no member view of a group view is detached while its group view stays (it goes only with it);
//   - no view another host maps (or this host's array host serving another machine's port too) is
//     renamed, given another Access, or named by an ExposePaths of the call;
//   - a view another host made while the call ran is detached by no call but a deletion of the copy's
//     PiT (and by a PiT-mode deletion only when the copy records no view of its own); after an attach
//     whose outcome the call cannot have (refused in any way, its answer lost or otherwise unread, or
//     its job's poll failed), none of that attach's PiT (group PiT) is renamed, given another Access,
//     exposed or recorded for a device (a view of another PiT of the batch, mapped to no host, may be
//     reused for its own device);
//   - a faulted run removes nothing the healthy run keeps (what another host removed or set free
//     aside);
//   - the call's own PiT (of its name, on its array) goes only where the healthy run removes it and
//     the device reports it (20 deleted, 24 gone), or another host deleted it, or the removing
//     request's outcome was unread, a fault met a later request (the removal read may have failed)
//     and the device says it could not tell;
//   - a device reported gone (24) has no PiT on its array; one reported deleted (20) has none unless
//     an older PiT of its container stays (a virtual deletion);
//   - a device reports 14 (not mapped) only where the array shows its view (group mode: its member
//     view) not mapped to this host, and 9 or 12 (mapped) only where it shows it mapped here;
//   - a device reports 22 (rolled back) only where the array took a restore of its volume from its PiT
//     or group PiT (on its array) in the run (the simulator counts restores per volume restored:
//     kxsim::settings::restoresOfVolume, also of a volume the group PiT no longer holds), unless the
//     sweep answered the restore as done without doing it or another host deleted the PiT; and where
//     the array restored a device's volume by a restore the provider answered with nothing faulted at
//     it or after it, the device reports 22 (the devices of one group PiT share its restore);
//   - a device reports 5 (snapped) only where its PiT (group PiT) holds a copy of its volume
//     (kxsim::aspects::holdsVolume: a group PiT holds its group's members when it was taken), unless
//     another host took the volume out of the group while the answer of the read of what the group
//     PiT holds, or of a later request, was held (the read showed it held);
//   - the mapping check agrees with the array (9/12 mapped here, 10 mapped to another host only, 14
//     mapped nowhere or gone), and a faulted run that cannot tell says 11;
//   - the devices of one group PiT agree after a mapping: the views they record are member views of
//     one group view, and none says its view is another host's (10) beside a device mapped here
//     through the copy's group view whose member views no other host mapped in the run;
//   - no PiT has more views based on it than after the healthy run (another host's views aside);
//   - a device that fails carries a host error, one that succeeds carries none (deviceFailed: success
//     is a success status this call gave the device, never one an earlier call left; reconciliation
//     by status and error), no device receives more than one host error in the call, and no status
//     says the call's work is done while the device carries an error (20, 24 or 22; 12, or 14 and 9
//     outside a mapping, where the call set it);
//   - where the sweep refused a method (any kind of refusal; a job that ends failed once the call read
//     its end), the device whose step sent the refused request (the last to log a line before it)
//     carries, when it fails, the error that failed it: not a refused login's (60555, "401") or a lost
//     answer's (the transport's text) of a read the call got past, not the error another fault of
//     the run at a read gives it alone;
//   - a volume a preparation added to a group that was on the array before it stays a member after its
//     device failed only where an error-level line names it;
//   - the generic engines' copies (Spec::generic): a faulted run removes no volume or pair the healthy
//     run keeps; a volume the call made is recorded by a device or
//     named (its Name, DeviceID or ElementName) in a host error or an error-level line of the call; a
//     preparation gives 1 only where the array holds the recorded target and its pair with the source
//     (a snapshot's pair quiesced, SyncState 9); a snap gives 5 only where the array shows the copy taken
//     (a snapshot's pair synchronised, 6; a clone's target there and its pair gone); a deletion gives 20
//     only where the array shows it done (a clone's target gone; a snapshot's pair gone);
//   - the (first) fault met the request the healthy run made at that index.
// With KX_SWEEP_REPORT set, every run's outcome and broken rule is appended to that file as
// tab-separated lines (scenario, mode, request, fault, rule, statuses, detail; a run's line ends with
// its request count); a run of several faults names each fault and its index. KX_SWEEP_TRACE=<text>
// writes out each run whose fault's name holds the text: its requests (the device whose step each was
// in, the fault each met, the CIM status answered) and each device's outcome (whether the call gave it
// its status), host errors and error-level lines.
#pragma once

#include "ops/OpsWorld.h"

#include "host/catalogue/Catalogue.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

using opstest::BatchFn;
using opstest::OpsWorld;

// The entry points a sweep reruns.
enum class EntryKind { Delete, Reconcile, Unmap, Revert, Map, Prepare, Snap, IsMapped };

struct Entry {
    EntryKind kind;
    BatchFn fn;
    const char* name;
    int removedStatus;  // the status that reports the copy's PiT removed (0: the call removes none)
    int failedStatus;   // the status of a device whose call failed
};
Entry entryOf(EntryKind kind);

// The calls the sweep tests sweep: each runs one entry point over the job's devices.
enum class Call {
    DeleteOldest,          // the own copy, the oldest of its container
    DeleteYounger,         // the own copy, with an older one before it
    DeleteUnrecordedView,  // the oldest copy, with a view on its PiT that the copy does not record
    Delete,                // a batch over several copies or arrays
    ReconcileRecorded,
    ReconcileRemoved,
    UnmapKeep,             // with the view kept
    Unmap,
    Revert,
    Map,                   // takes back a PiT view it attached and could not record
    IsMapped,
    Prepare,               // takes back what a failed creation named
    PrepareAtLimit,        // the first source at the array's limit of groups per volume
    Snap,                  // takes back what a failed creation named
};
// The call's part of a test's name.
const char* callName(Call c);
Entry entryOf(Call c);

// Whether a device's call failed: it does not end with a success status of the call that the call gave
// it (statusSet: the call gave the device the status it ends with; a status an earlier call left is no
// success of this one). Reconciliation, which keeps 5 both for a copy found and for one it could not
// check: a device carrying a host error failed, one at 5 without one failed when its copy's PiT is not
// on the array (copyShown: it is, or another host removed it while the call ran). healthy: the same
// device after the healthy run (null when judging the healthy run itself); a device whose status is
// the healthy run's, where that one failed, failed too.
bool deviceFailed(const Entry& entry, const kxhost::DeviceRow& device, bool statusSet, const kxhost::DeviceRow* healthy,
                  bool healthyFailed, bool copyShown);

// The job whose call is swept.
extern const char* const kOwn;
// The name "backup-host-01" the array gives this host (its view's ElementName).
extern const char* const kThisHost;

// Each job has its own identity (host value 18), which names its consistency groups. The own job's
// identity is shared by the jobs named "own..." (the same job's other copies and batches) and by
// "foreign" (the same job run from another control host).
int identityOf(const std::string& job);
void actAs(OpsWorld& w, const std::string& job, int controlHost = 1);
::testing::AssertionResult ran(OpsWorld& w, BatchFn fn, const char* entry, const std::string& job, int want = 0);
// A property's value as text ("" when absent or null).
std::string textOf(const kxcim::CIMInstance& i, const char* property);

// What the healthy run must show; unset: not checked (the rules still are).
struct Expectation {
    std::optional<std::vector<int>> statuses;  // the own devices', in job order
    std::optional<int> ownPiTs;                // own PiTs (or group PiTs) left on the array
    // Objects of a kind on the array afterwards ("PiT", "group PiT", "PiT group", "consistency
    // group", "PiT view", "group view", "mapping").
    std::vector<std::pair<std::string, int>> kinds;
    // Methods the healthy run calls (true) or does not call (false).
    std::vector<std::pair<std::string, bool>> methods;
    // The consistency groups hold the same volumes after the healthy run as before it.
    bool membersAsBefore = false;
};

struct Spec {
    std::string scenario;
    bool group = false;  // consistency-group mode
    Entry entry{};
    Expectation healthy;
    // Faults of every run, the healthy one too (after the swept fault, which decides when both match).
    std::vector<kxsim::Fault> permanent;
    // A long call's request indices shared among tests: this one sweeps the shard-th of `shards`
    // consecutive ranges, each holding about the same number of runs.
    unsigned shard = 0;
    unsigned shards = 1;
    // Every pair of faults i, j with j in i+1..i+8 (else a fixed sample of such pairs).
    bool fullPairs = false;
    // Each fault kind at every sample-th request index only, the kinds taking turns (each index meets
    // its share of them): for arrangements whose call another sweep covers at every index already.
    unsigned sample = 1;
    // The same in calls of more than 40 requests (whichever samples more).
    unsigned longCallSample = 1;
    // The second actor's actions (held, and held then lost) at every actorSample-th index only, taking
    // turns.
    unsigned actorSample = 1;
    // The host objects refuse so in every run, the healthy one too (e.g. no initiator detected).
    std::optional<OpsWorld::Refusals> refusals;
    // The call's host check fails: its healthy run may send no request (then only it is judged).
    bool hostCheckFails = false;
    // The copy is a generic engine's (a snapshot or a clone replica and its pair with the source): the
    // generic rules hold as well (see the header comment).
    bool generic = false;
};

// Sweeps the call over the world's current state, acting as kOwn; a broken rule fails the test.
void run(OpsWorld& w, const Spec& spec);

}  // namespace sweep
