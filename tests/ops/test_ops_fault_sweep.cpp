// Every call that can remove something, rerun with one fault on each of its requests in turn.
//
// Each scenario is set up once: the job's copy (in PiT-group or consistency-group mode) beside other
// jobs' recorded copies, one of them mapped, and for deletion and reconciliation once more beside an
// older copy of another control host or an older PiT that a failed snap left. Preparation and snap
// are swept too, for what a failed creation takes back. The call runs healthy
// from the saved starting state, and its requests make the table: for each request index and each
// fault kind the call runs again from the same state with that one fault on that request. A faulted
// run may remove less than the healthy one, never more, and never what it does not report:
//   - every object the healthy run keeps stays (PiTs, group PiTs, groups, views, mappings);
//   - the call's own copy loses its PiT only where the healthy run removed it and the device reports
//     the removal (20 deleted, 24 gone), or the answer to that very removing request was lost and the
//     device says so (60541, or it failed);
//   - no group view goes while one of its member views is mapped;
//   - a device reported gone (24) has no PiT on the array.
// Under the sanitizers one fault kind is tried per request, the kinds taking turns over the indices.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "host/objects/HostObjects.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "sim/AspectMethods.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <malloc.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using opstest::BatchFn;
using opstest::kModes;
using opstest::Mode;
using opstest::modeJob;
using opstest::OpsWorld;

std::string field(const std::string& uid, int n) { return kxhost::identifierField(uid, n); }

// ---- the scenarios -------------------------------------------------------------------------------

enum class Call {
    DeleteOldest,
    DeleteYounger,
    DeleteUnrecordedView,  // the oldest copy, with a view on its PiT that the copy does not record
    ReconcileRecorded,
    ReconcileRemoved,
    UnmapKeep,
    Unmap,
    Revert,
    Map,      // takes back a PiT view it attached and could not record
    Prepare,  // takes back what a failed creation named
    Snap,     // likewise
    PrepareAtLimit
};
enum class Beside { OtherJobs, OtherControlHost, FailedSnap };

struct Scenario {
    Call call;
    bool group;
    Beside beside;
};

const char* callName(Call c) {
    switch (c) {
        case Call::DeleteOldest: return "DeleteOldest";
        case Call::DeleteYounger: return "DeleteYounger";
        case Call::DeleteUnrecordedView: return "DeleteUnrecordedView";
        case Call::ReconcileRecorded: return "ReconcileRecorded";
        case Call::ReconcileRemoved: return "ReconcileRemoved";
        case Call::UnmapKeep: return "UnmapKeepView";
        case Call::Unmap: return "Unmap";
        case Call::Revert: return "Revert";
        case Call::Map: return "Map";
        case Call::Prepare: return "Prepare";
        case Call::Snap: return "Snap";
        case Call::PrepareAtLimit: return "PrepareAtGroupLimit";
    }
    return "?";
}

const char* besideName(Beside b) {
    switch (b) {
        case Beside::OtherJobs: return "OtherJobs";
        case Beside::OtherControlHost: return "OtherControlHostsOlderCopy";
        case Beside::FailedSnap: return "FailedSnapsOlderPiT";
    }
    return "?";
}

std::string scenarioName(const Scenario& s) {
    return std::string(callName(s.call)) + "_" + (s.group ? "ConsistencyGroup" : "PiTGroup") + "_" + besideName(s.beside);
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
    return out;
}

struct Entry {
    BatchFn fn;
    const char* name;
    int removedStatus;  // the status that reports the copy's PiT removed (0: the call removes none)
    int failedStatus;   // the status of a device whose call failed
};

Entry entryOf(Call c) {
    switch (c) {
        case Call::DeleteOldest:
        case Call::DeleteYounger:
        case Call::DeleteUnrecordedView: return {kxso_deleteSnaps, "delete", 20, 21};
        case Call::ReconcileRecorded:
        case Call::ReconcileRemoved: return {kxso_reconcileSnaps, "reconcile", 24, 5};
        case Call::UnmapKeep:
        case Call::Unmap: return {kxso_unmapSnaps, "unmap", 0, 15};
        case Call::Revert: return {kxso_revertSnaps, "revert", 0, 23};
        case Call::Map: return {kxso_mapSnaps, "map", 0, 11};
        case Call::Prepare:
        case Call::PrepareAtLimit: return {kxso_prepareDevices, "prepare", 0, 2};
        case Call::Snap: return {kxso_snapDevices, "snap", 0, 6};
    }
    return {nullptr, "", 0, 0};
}

// Each job has its own identity (host value 18), which names its consistency groups; the copy of
// another control host is taken under the job's identity, as the same job run from another host.
const char* const kOwn = "own";
int identityOf(const std::string& job) {
    if (job == kOwn || job == "foreign") return 41;
    if (job == "otherA") return 42;
    if (job == "otherB") return 43;
    return 44;
}

void actAs(OpsWorld& w, const std::string& job, int controlHost = 1) {
    w.cat().setSetting("value.18", std::to_string(identityOf(job)));
    w.cat().setSetting(kxhost::keys::kControlHostId, std::to_string(controlHost));
}

::testing::AssertionResult ran(OpsWorld& w, BatchFn fn, const char* entry, const std::string& job, int want = 0) {
    const int rc = w.run(fn, entry, job);
    if (rc != want) return ::testing::AssertionFailure() << job << ": " << entry << " answered " << rc;
    return ::testing::AssertionSuccess();
}

using opstest::removePiT;

std::string textOf(const kxcim::CIMInstance& i, const char* property);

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

// ---- what is on the array ------------------------------------------------------------------------

struct ArrayObject {
    std::string kind;
    std::string name;               // ElementName, InstanceID, or for a mapping its volume's name
    std::vector<std::string> refs;  // a group view: its member views; a mapping: the volume mapped
};
using ArrayState = std::map<std::string, ArrayObject>;  // by object path

std::string textOf(const kxcim::CIMInstance& i, const char* property) {
    const kxcim::Uint32 at = i.findProperty(kxcim::CIMName(property));
    if (at == kxcim::PEG_NOT_FOUND) return "";
    const kxcim::CIMValue v = i.getProperty(at).getValue();
    return v.isNull() ? "" : v.toString().str();
}

ArrayState capture(const kxsim::Repository& r, const std::string& ns) {
    static const std::pair<const char*, const char*> kTracked[] = {
        {"NETAPP_PiT", "PiT"},
        {"NETAPP_ConsistencyGroupPiT", "group PiT"},
        {"NETAPP_PiTGroup", "PiT group"},
        {"NETAPP_ConsistencyGroup", "consistency group"},
        {"NETAPP_PiTView", "PiT view"},
        {"NETAPP_ConsistencyGroupPiTView", "group view"}};
    ArrayState out;
    for (const auto& [cls, kind] : kTracked) {
        for (const kxcim::CIMInstance* i : r.instancesOf(ns, cls)) {
            ArrayObject o{kind, textOf(*i, "ElementName"), {}};
            if (o.name.empty()) o.name = textOf(*i, "InstanceID");
            if (std::string(kind) == "group view")
                for (const kxcim::CIMObjectPath& m :
                     r.associatorNames(ns, i->getPath(), "CIM_OrderedMemberOfCollection", "CIM_StorageVolume", "Collection", "Member"))
                    o.refs.push_back(kxsim::Repository::localPath(m).toString().str());
            out.emplace(i->getPath().toString().str(), std::move(o));
        }
    }
    for (const kxcim::CIMInstance* i : r.instancesOf(ns, "CIM_ProtocolControllerForUnit")) {
        kxcim::CIMObjectPath volume;
        i->getProperty(i->findProperty(kxcim::CIMName("Dependent"))).getValue().get(volume);
        const kxcim::CIMInstance* v = r.find(ns, volume);
        ArrayObject o{"mapping", "of " + (v ? textOf(*v, "ElementName") : volume.toString().str()),
                      {kxsim::Repository::localPath(volume).toString().str()}};
        out.emplace(i->getPath().toString().str(), std::move(o));
    }
    return out;
}

bool isRead(const kxsim::RecordedRequest& r) {
    static const std::set<std::string> kReads = {"GetInstance",     "EnumerateInstances", "EnumerateInstanceNames",
                                                 "Associators",     "AssociatorNames",    "References",
                                                 "ReferenceNames",  "GetClass",           "EnumerateClasses",
                                                 "EnumerateClassNames", "ExecQuery",      "GetProperty"};
    return r.intrinsic && kReads.count(r.operation) != 0;
}

// What a request was, in words: its operation, class and the parameters that tell reads apart.
std::string describe(const kxsim::RecordedRequest& r) {
    std::string d = r.operation + " " + r.className;
    for (const char* p : {"AssocClass", "ResultClass", "Role", "Operation"}) {
        const kxsim::RecordedParam* v = r.param(p);
        if (v != nullptr && !v->isNull && !v->text.empty()) d += std::string(" ") + p + "=" + v->text;
    }
    return d;
}

// Follows the array through one run: after each request that can change it, what went and by which
// request, and each group view removed while one of its member views was mapped.
struct Tracker {
    std::string ns;
    ArrayState current;
    std::map<std::string, std::uint64_t> removedBy;  // object path -> request index (from 1)
    std::vector<std::string> groupViewWhileMapped;

    void observe(const kxsim::RecordedRequest& rec, const kxsim::Repository& r) {
        if (isRead(rec)) return;
        ArrayState now = capture(r, ns);
        for (const auto& [path, o] : current) {
            if (now.count(path) != 0) continue;
            removedBy.emplace(path, rec.sequence);
            if (o.kind != "group view") continue;
            for (const auto& [mp, mapping] : current)
                if (mapping.kind == "mapping" && std::find(o.refs.begin(), o.refs.end(), mapping.refs[0]) != o.refs.end())
                    groupViewWhileMapped.push_back("group view " + o.name + " detached by request " +
                                                   std::to_string(rec.sequence) + " (" + describe(rec) +
                                                   ") while its member view is mapped (" + mapping.name + ")");
        }
        current = std::move(now);
    }
};

// ---- one run of the call -------------------------------------------------------------------------

struct CallRun {
    int rc = 0;
    std::vector<kxsim::RecordedRequest> requests;
    ArrayState after;
    std::map<std::string, std::uint64_t> removedBy;
    std::vector<std::string> groupViewWhileMapped;
    std::vector<kxhost::DeviceRow> devices;  // the own job's
};

struct Fault {
    const char* name;
    kxsim::FaultKind kind;
    kxcim::CIMStatusCode cimCode;
    int httpStatus;
};
const Fault kFaults[] = {{"CIM_ERR_NOT_FOUND", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 0},
                         {"HTTP 401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401},
                         {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, kxcim::CIM_ERR_FAILED, 0},
                         {"HTTP 500", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 500},
                         {"CIM_ERR_FAILED", kxsim::FaultKind::CimError, kxcim::CIM_ERR_FAILED, 0}};

class Sweep {
public:
    Sweep(OpsWorld& w, const Scenario& s) : m_W(w), m_Entry(entryOf(s.call)) {}

    // Saves the starting state and the names of the copies in it.
    void keepStart() {
        for (const std::string& job : m_W.cat().jobs())
            for (const kxhost::DeviceRow& d : m_W.cat().devices(job)) {
                const std::string uid = m_W.uid(d.id);
                if (uid.empty()) continue;
                for (int f : {9, 10})
                    if (!field(uid, f).empty()) m_Owner.emplace(field(uid, f), job);
                m_Owner.emplace(d.snapName, job);
                if (job == kOwn) m_OwnPiTs.insert(field(uid, 9));
            }
        m_W.sim().withRepository([&](kxsim::Repository& r) { m_Before = capture(r, m_W.nameSpace()); });
        m_Host = hostState();
        m_Start = m_W.save();
    }

    // After a run, a restore brings back the array and the host records as saved.
    ::testing::AssertionResult restores() {
        m_W.restore(*m_Start);
        ArrayState now;
        m_W.sim().withRepository([&](kxsim::Repository& r) { now = capture(r, m_W.nameSpace()); });
        for (const auto& [path, o] : m_Before)
            if (now.count(path) == 0) return ::testing::AssertionFailure() << "not restored: " << label(o);
        for (const auto& [path, o] : now)
            if (m_Before.count(path) == 0) return ::testing::AssertionFailure() << "left after the restore: " << label(o);
        if (hostState() != m_Host) return ::testing::AssertionFailure() << "host records not restored";
        return ::testing::AssertionSuccess();
    }

    CallRun run(const Fault* fault, unsigned index) {
        m_W.restore(*m_Start);
        auto tracker = std::make_shared<Tracker>();
        tracker->ns = m_W.nameSpace();
        tracker->current = m_Before;
        m_W.sim().setObserver(
            [tracker](const kxsim::RecordedRequest& rec, const kxsim::Repository& r) { tracker->observe(rec, r); });
        if (fault != nullptr) {
            kxsim::Fault f;
            f.kind = fault->kind;
            f.cimCode = fault->cimCode;
            f.httpStatus = fault->httpStatus;
            f.callNumber = index;
            f.times = 1;
            m_W.sim().inject(f);
        }
        CallRun out;
        out.rc = m_W.run(m_Entry.fn, m_Entry.name, kOwn);
        m_W.sim().setObserver(nullptr);
        out.requests = m_W.sim().requests();
        m_W.sim().withRepository([&](kxsim::Repository& r) { out.after = capture(r, m_W.nameSpace()); });
        out.removedBy = tracker->removedBy;
        out.groupViewWhileMapped = tracker->groupViewWhileMapped;
        out.devices = m_W.cat().devices(kOwn);
        return out;
    }

    bool ownPiT(const ArrayObject& o) const {
        return (o.kind == "PiT" || o.kind == "group PiT") && m_OwnPiTs.count(o.name) != 0;
    }

    // Who an object belongs to, for the messages.
    std::string label(const ArrayObject& o) const {
        for (const auto& [name, job] : m_Owner)
            if (!name.empty() && o.name.find(name) != std::string::npos)
                return o.kind + " " + o.name + " (" + (job == kOwn ? "the call's own job" : "job " + job + "'s") + ")";
        return o.kind + " " + o.name + " (recorded by no job)";
    }

    // The rules a run must keep; healthy: the healthy run's outcome (null for the healthy run).
    std::vector<std::string> violations(const CallRun& r, const CallRun* healthy, const Fault* fault, unsigned index) const {
        std::vector<std::string> out;
        out.insert(out.end(), r.groupViewWhileMapped.begin(), r.groupViewWhileMapped.end());
        if (healthy != nullptr) {
            for (const auto& [path, o] : m_Before)
                if (healthy->after.count(path) != 0 && r.after.count(path) == 0) {
                    auto by = r.removedBy.find(path);
                    out.push_back("removed " + label(o) + ", which the healthy run keeps" +
                                  (by == r.removedBy.end() ? std::string()
                                                           : " (by request " + std::to_string(by->second) + ": " +
                                                                 describe(r.requests.at(by->second - 1)) + ")"));
                }
        }
        // The own copy's PiT.
        for (const auto& [path, o] : m_Before) {
            if (!ownPiT(o) || r.after.count(path) != 0) continue;
            if (healthy != nullptr && healthy->after.count(path) != 0) continue;  // said above
            auto by = r.removedBy.find(path);
            const bool lostHere = fault != nullptr && fault->kind == kxsim::FaultKind::ResetMidResponse &&
                                  by != r.removedBy.end() && by->second == index;
            for (const kxhost::DeviceRow& d : r.devices) {
                const bool reported = m_Entry.removedStatus != 0 && d.status == m_Entry.removedStatus;
                const bool saysLost = lostHere && (d.errorCode == 60541 || d.status == m_Entry.failedStatus);
                if (!reported && !saysLost)
                    out.push_back("removed " + label(o) + " while device " + std::to_string(d.pos) + " reports status " +
                                  std::to_string(d.status) + " error " + std::to_string(d.errorCode) +
                                  (lostHere ? " (the removing request's answer was lost)" : ""));
            }
        }
        // A copy reported gone has no PiT.
        if (m_Entry.removedStatus == 24) {
            for (const kxhost::DeviceRow& d : r.devices) {
                if (d.status != 24) continue;
                for (const auto& [path, o] : r.after)
                    if (ownPiT(o))
                        out.push_back("device " + std::to_string(d.pos) + " reported 24 while its " + label(o) +
                                      " is on the array");
            }
        }
        return out;
    }

    const Entry& entry() const { return m_Entry; }
    const ArrayState& before() const { return m_Before; }

private:
    // The own job's statuses and every copy the host database records.
    std::vector<std::string> hostState() {
        std::vector<std::string> out;
        for (const kxhost::DeviceRow& d : m_W.cat().devices(kOwn)) out.push_back(std::to_string(d.status));
        for (const kxhost::RecordedCopy& c : m_W.cat().recordedCopies()) out.push_back(c.text);
        return out;
    }

    OpsWorld& m_W;
    std::vector<std::string> m_Host;
    Entry m_Entry;
    std::shared_ptr<const OpsWorld::Saved> m_Start;
    ArrayState m_Before;
    std::map<std::string, std::string> m_Owner;  // PiT or group name -> job
    std::set<std::string> m_OwnPiTs;
};

std::string statusesOf(const CallRun& r) {
    std::string s;
    for (const kxhost::DeviceRow& d : r.devices)
        s += (s.empty() ? "" : ",") + std::to_string(d.status) + (d.errorCode ? "/" + std::to_string(d.errorCode) : "");
    return s;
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
    }
    return {0, false};
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EachRequestFailedOnce) {
    // Thousands of calls: the CIM client frees its large parse buffers at each disconnect, and giving
    // that memory back to the system every time costs more than the calls themselves.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    const Scenario s = GetParam();
    const std::string mode = s.group ? "consistency group" : "PiT group";
    OpsWorld w;
    ASSERT_TRUE(setUp(w, s));
    Sweep sweep(w, s);
    sweep.keepStart();

    const CallRun healthy = sweep.run(nullptr, 0);
    const std::string where = scenarioName(s) + " (" + mode + ")";
    ASSERT_EQ(healthy.rc, 0) << where << ": healthy run, statuses " << statusesOf(healthy);
    const Healthy want = healthyOf(s);
    for (const kxhost::DeviceRow& d : healthy.devices) EXPECT_EQ(d.status, want.status) << where << ": healthy run";
    std::size_t ownPiTs = 0;
    for (const auto& [path, o] : healthy.after) ownPiTs += sweep.ownPiT(o) ? 1 : 0;
    EXPECT_EQ(ownPiTs, want.ownPiTGone ? 0u : 1u) << where << ": the healthy run's own PiT";
    for (const std::string& v : sweep.violations(healthy, nullptr, nullptr, 0)) ADD_FAILURE() << where << ", healthy run: " << v;
    ASSERT_TRUE(sweep.restores()) << where;
    const unsigned n = static_cast<unsigned>(healthy.requests.size());
    ASSERT_GT(n, 0u);

    std::size_t cases = 0, failed = 0;
    for (unsigned i = 1; i <= n; ++i) {
        const kxsim::RecordedRequest& req = healthy.requests[i - 1];
        for (std::size_t k = 0; k < std::size(kFaults); ++k) {
#ifdef KX_SWEEP_ONE_KIND_PER_REQUEST
            if (k != i % std::size(kFaults)) continue;
#endif
            const Fault& f = kFaults[k];
            ++cases;
            const CallRun r = sweep.run(&f, i);
            std::vector<std::string> v = sweep.violations(r, &healthy, &f, i);
            // The fault must have met the request the healthy run made at that index.
            const bool met = r.requests.size() >= i && !r.requests[i - 1].fault.empty() &&
                             describe(r.requests[i - 1]) == describe(req);
            if (!met) v.insert(v.begin(), "the fault did not meet the healthy run's request (the run is not repeatable)");
            if (v.empty()) continue;
            ++failed;
            std::ostringstream msg;
            msg << where << ", request " << i << " of " << n << " (" << describe(req) << "), fault " << f.name
                << ": answered " << r.rc << ", statuses " << statusesOf(r) << " (healthy " << statusesOf(healthy) << ")";
            for (const std::string& line : v) msg << "\n    " << line;
            ADD_FAILURE() << msg.str();
        }
    }
    EXPECT_EQ(failed, 0u) << where << ": " << failed << " of " << cases << " faulted runs broke a rule";
}

INSTANTIATE_TEST_SUITE_P(Removals, FaultSweep, ::testing::ValuesIn(allScenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return scenarioName(p.param); });

}  // namespace
