#include "lifecycle/LifecycleWorld.h"

#include "host/catalogue/Catalogue.h"
#include "include/KXSOLsiAPI.h"
#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace lifecycle {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMValue;
using opstest::field;

bool eseries(const Config& c) { return c.engine == Engine::PiT || c.engine == Engine::Group; }

const char* entryName(Entry e) {
    switch (e) {
        case Entry::Prepare: return "prepare";
        case Entry::Snap: return "snap";
        case Entry::IsMapped: return "isMapped";
        case Entry::Map: return "map";
        case Entry::Unmap: return "unmap";
        case Entry::Revert: return "revert";
        case Entry::Reconcile: return "reconcile";
        case Entry::Delete: return "delete";
        case Entry::Unprepare: return "unprepare";
    }
    return "?";
}

const char* actName(Act a) {
    switch (a) {
        case Act::MapsCopysView: return "another host maps the copy's view";
        case Act::UnmapsCopysView: return "another host unmaps the copy's view";
        case Act::AttachesOwnView: return "another host attaches and maps a view of the PiT";
        case Act::LeavesOwnView: return "another host leaves an unmapped view of the PiT named as the copy's";
        case Act::RemovesOwnViews: return "another host removes its views";
        case Act::RenamesCopysView: return "another host renames the copy's view";
        case Act::RemovesCopysView: return "another host removes the copy's view";
        case Act::DeletesCopysPiT: return "another host deletes the copy's PiT";
        case Act::TakesMemberOut: return "another administrator takes the first device's volume out of its consistency group";
    }
    return "?";
}

namespace {

opstest::BatchFn fnOf(Entry e) {
    switch (e) {
        case Entry::Prepare: return kxso_prepareDevices;
        case Entry::Snap: return kxso_snapDevices;
        case Entry::IsMapped: return kxso_isMapped;
        case Entry::Map: return kxso_mapSnaps;
        case Entry::Unmap: return kxso_unmapSnaps;
        case Entry::Revert: return kxso_revertSnaps;
        case Entry::Reconcile: return kxso_reconcileSnaps;
        case Entry::Delete: return kxso_deleteSnaps;
        case Entry::Unprepare: return kxso_unprepareDevices;
    }
    return nullptr;
}

// ---- the fault kinds --------------------------------------------------------------------------

enum class JobEnds { None, Fails, Completes, NotFound, Running };
// A host callback that fails.
// (A host that finds no metadata 1 is a device without an identifier to the plug-in: no fault it can tell.)
enum class HostFault { None, RefusesMetadata, RefusesMetadataEverywhere, NoArrayRecord, CannotSelectArray };

struct FaultKind {
    const char* name;
    Places places;
    kxsim::FaultKind kind = kxsim::FaultKind::CimError;
    kxcim::CIMStatusCode code = kxcim::CIM_ERR_FAILED;
    int http = 0;
    kxcim::Uint32 value = 0;  // method answer
    JobEnds job = JobEnds::None;
    bool carriedOut = false;
    // The provider is unreachable from the faulted request on: for the rest of the call, or (extra) one
    // or two calls more.
    bool outage = false;
    // A second fault at the read that settles (or decides after) the method's outcome: extra picks its kind.
    bool settling = false;
    HostFault host = HostFault::None;
    // At reads the kind takes turns with another one of the same effect: it meets every other read (those
    // of this parity), and every method call.
    int readParity = -1;
};

using FK = kxsim::FaultKind;
const FaultKind kKinds[] = {
    {"CIM_ERR_NOT_FOUND", Places::Requests, FK::CimError, kxcim::CIM_ERR_NOT_FOUND},
    {"CIM_ERR_FAILED", Places::Requests, FK::CimError, kxcim::CIM_ERR_FAILED, 0, 0, JobEnds::None, false, false, false,
     HostFault::None, 0},
    {"HTTP 401", Places::Requests, FK::HttpStatus, kxcim::CIM_ERR_FAILED, 401},
    {"HTTP 500", Places::Requests, FK::HttpStatus, kxcim::CIM_ERR_FAILED, 500, 0, JobEnds::None, false, false, false,
     HostFault::None, 1},
    {"reset mid-answer", Places::Requests, FK::ResetMidResponse, kxcim::CIM_ERR_FAILED, 0, 0, JobEnds::None, false, false,
     false, HostFault::None, 0},
    {"empty 200 answer", Places::Requests, FK::EmptyAnswer, kxcim::CIM_ERR_FAILED, 0, 0, JobEnds::None, false, false,
     false, HostFault::None, 1},
    {"method answers 4", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4},
    {"method answers 4097", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4097},
    {"method answers 4096, its job fails", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4096, JobEnds::Fails},
    {"method answers 4096, its job is not found", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4096,
     JobEnds::NotFound},
    {"method answers 4096, its job still runs after the tries", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED,
     0, 4096, JobEnds::Running},
    {"method answers 4096 naming no job", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4096},
    {"method answers 0 and does nothing", Places::Acting, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 0},
    {"method answers 4096, its job completes, and does nothing", Places::Acting, FK::MethodAnswer, kxcim::CIM_ERR_FAILED,
     0, 4096, JobEnds::Completes},
    {"carried out, its answer names nothing", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 0,
     JobEnds::None, true},
    {"carried out, answers 4096, its job completes", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4096,
     JobEnds::Completes, true},
    {"carried out, answers 4096, its job is not found", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0,
     4096, JobEnds::NotFound, true},
    {"carried out, answers 4096, its job still runs after the tries", Places::Methods, FK::MethodAnswer,
     kxcim::CIM_ERR_FAILED, 0, 4096, JobEnds::Running, true},
    {"carried out, answers 4096 naming no job", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4096,
     JobEnds::None, true},
    {"carried out, answers 4096, its job ends failed", Places::Methods, FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0,
     4096, JobEnds::Fails, true},
    {"the provider unreachable from this request on", Places::Requests, FK::Reset, kxcim::CIM_ERR_FAILED, 0, 0,
     JobEnds::None, false, true},
    {"carried out, its answer lost, the provider unreachable from then on", Places::Methods, FK::ResetMidResponse,
     kxcim::CIM_ERR_FAILED, 0, 0, JobEnds::None, true, true},
    {"carried out, its answer lost, then the read settling it fails", Places::Methods, FK::ResetMidResponse,
     kxcim::CIM_ERR_FAILED, 0, 0, JobEnds::None, true, false, true},
    {"carried out, answers 4096, its job is not found, then the read settling it fails", Places::Methods,
     FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4096, JobEnds::NotFound, true, false, true},
    {"carried out, answers 4096, its job ends failed, then the read deciding it fails", Places::Methods,
     FK::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, 4096, JobEnds::Fails, true, false, true},
    {"method answers 4096, its job ends failed, then the read deciding it fails", Places::Methods, FK::MethodAnswer,
     kxcim::CIM_ERR_FAILED, 0, 4096, JobEnds::Fails, false, false, true},
    {"the host refuses to store metadata 1", Places::Devices, FK::CimError, kxcim::CIM_ERR_FAILED, 0, 0, JobEnds::None,
     false, false, false, HostFault::RefusesMetadata},
    {"the host refuses to store metadata 1 of every device", Places::Devices, FK::CimError, kxcim::CIM_ERR_FAILED, 0, 0,
     JobEnds::None, false, false, false, HostFault::RefusesMetadataEverywhere},
    {"the host gives no array record", Places::Devices, FK::CimError, kxcim::CIM_ERR_FAILED, 0, 0, JobEnds::None, false,
     false, false, HostFault::NoArrayRecord},
    {"the host cannot select the array", Places::Devices, FK::CimError, kxcim::CIM_ERR_FAILED, 0, 0, JobEnds::None,
     false, false, false, HostFault::CannotSelectArray},
};

// The faults met at the settling read, by the kind's second choice.
struct SettlingFault {
    const char* name;
    kxsim::FaultKind kind;
    kxcim::CIMStatusCode code;
    int http;
};
const SettlingFault kSettling[] = {
    {"CIM_ERR_NOT_FOUND", FK::CimError, kxcim::CIM_ERR_NOT_FOUND, 0},
    {"reset mid-answer", FK::ResetMidResponse, kxcim::CIM_ERR_FAILED, 0},
    {"HTTP 401", FK::HttpStatus, kxcim::CIM_ERR_FAILED, 401},
};

// ---- what the array holds ---------------------------------------------------------------------

std::string pathText(const CIMObjectPath& p) { return kxsim::Repository::localPath(p).toString().str(); }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string textOf(const CIMInstance& i, const char* property) {
    const kxcim::Uint32 at = i.findProperty(kxcim::CIMName(property));
    if (at == kxcim::PEG_NOT_FOUND || i.getProperty(at).getValue().isNull()) return std::string();
    return i.getProperty(at).getValue().toString().str();
}

CIMObjectPath refOf(const CIMInstance& i, const char* property) {
    CIMObjectPath p;
    const kxcim::Uint32 at = i.findProperty(kxcim::CIMName(property));
    if (at != kxcim::PEG_NOT_FOUND && !i.getProperty(at).getValue().isNull()) i.getProperty(at).getValue().get(p);
    return p;
}

// The array as the rules look at it. Volume ids are lower case; order: where the array listed the object
// (the order it made them in).
struct Arr {
    struct PiT {
        std::string name, container;
        std::string volume;  // the volume a PiT (not a group PiT) is a copy of
        kxcim::Uint64 age = 0;
        std::size_t order = 0;
        std::set<std::string> held;  // volumes it holds a copy of
    };
    struct View {
        bool group = false;      // a consistency-group view (its member views are views of their own)
        std::string name, id, access, pit, groupView, source;
        std::size_t order = 0;
        std::vector<std::string> members;
    };
    std::map<std::string, PiT> pits;                          // by path
    std::map<std::string, View> views;                        // by path
    std::map<std::string, std::set<std::string>> hostsOf;     // volume id -> hosts it is mapped to
    std::map<std::string, std::string> groupNames;            // consistency group path -> ElementName
    std::map<std::string, std::size_t> groupOrder;            // consistency group path -> order
    std::map<std::string, std::set<std::string>> groupMembers;  // consistency group path -> volume ids
    std::map<std::string, std::string> pitGroups;             // PiT group path -> base volume id
    std::map<std::string, std::string> volumes;               // volume id -> ElementName (no PiT views)
    std::map<std::string, std::size_t> volumeOrder;           // volume id -> order
    std::map<std::string, std::string> replicaOf;             // replica volume id -> source volume id
    std::map<std::string, int> syncOf;                        // replica volume id -> its pair's SyncState
    std::map<std::string, std::uint64_t> restores;            // "pit path|volume id" -> restores

    const View* viewById(const std::string& id) const {
        for (const auto& [path, v] : views)
            if (!v.group && v.id == lower(id)) return &v;
        return nullptr;
    }
    const PiT* pitNamed(const std::string& name, std::string* path = nullptr) const {
        for (const auto& [p, o] : pits)
            if (o.name == name) {
                if (path) *path = p;
                return &o;
            }
        return nullptr;
    }
};

Arr capture(kxsim::Repository& r, const std::string& ns) {
    Arr a;
    std::size_t order = 0;
    for (const char* cls : {"NETAPP_PiT", "NETAPP_ConsistencyGroupPiT"})
        for (const CIMInstance* i : r.instancesOf(ns, cls)) {
            Arr::PiT p;
            p.name = textOf(*i, "ElementName");
            const CIMObjectPath source = kxsim::aspects::pitSourceOf(r, ns, i->getPath());
            p.container = pathText(source);
            p.volume = lower(kxsim::keyOf(source, "DeviceID"));
            p.age = kxsim::aspects::ageOf(*i);
            p.order = ++order;
            a.pits.emplace(pathText(i->getPath()), std::move(p));
        }
    auto sourceOf = [&](const CIMObjectPath& view) {
        for (const CIMInstance* s : r.referencesTo(ns, view, "NETAPP_PiTViewSynchronized", "SyncedElement"))
            return lower(kxsim::keyOf(refOf(*s, "SystemElement"), "DeviceID"));
        return std::string();
    };
    for (const CIMInstance* i : r.instancesOf(ns, "NETAPP_ConsistencyGroupPiTView")) {
        Arr::View v;
        v.group = true;
        v.name = textOf(*i, "ElementName");
        v.id = lower(textOf(*i, "InstanceID"));
        v.pit = pathText(kxsim::settings::pitOfView(r, ns, i->getPath()));
        v.order = ++order;
        for (const CIMObjectPath& m : kxsim::eseries::memberViews(r, ns, i->getPath())) v.members.push_back(pathText(m));
        a.views.emplace(pathText(i->getPath()), std::move(v));
    }
    std::map<std::string, std::string> groupViewOf;
    for (const auto& [path, v] : a.views)
        for (const std::string& m : v.members) groupViewOf[m] = path;
    for (const CIMInstance* i : r.instancesOf(ns, "NETAPP_PiTView")) {
        Arr::View v;
        v.name = textOf(*i, "ElementName");
        v.id = lower(textOf(*i, "DeviceID"));
        v.access = textOf(*i, "Access");
        v.source = sourceOf(i->getPath());
        v.order = ++order;
        const std::string path = pathText(i->getPath());
        auto g = groupViewOf.find(path);
        if (g != groupViewOf.end()) {
            v.groupView = g->second;
            v.pit = a.views[g->second].pit;
        } else {
            v.pit = pathText(kxsim::settings::pitOfView(r, ns, i->getPath()));
        }
        a.views.emplace(path, std::move(v));
    }
    for (const CIMInstance* m : r.instancesOf(ns, "CIM_ProtocolControllerForUnit")) {
        const CIMInstance* c = r.find(ns, refOf(*m, "Antecedent"));
        a.hostsOf[lower(kxsim::keyOf(refOf(*m, "Dependent"), "DeviceID"))].insert(c ? textOf(*c, "ElementName") : "?");
    }
    for (const CIMInstance* g : r.instancesOf(ns, "NETAPP_ConsistencyGroup")) {
        const std::string path = pathText(g->getPath());
        a.groupNames[path] = textOf(*g, "ElementName");
        a.groupOrder[path] = ++order;
        a.groupMembers[path];
        for (const CIMObjectPath& v : kxsim::eseries::groupMembers(r, ns, g->getPath()))
            a.groupMembers[path].insert(lower(kxsim::keyOf(v, "DeviceID")));
    }
    for (const CIMInstance* g : r.instancesOf(ns, "NETAPP_PiTGroup"))
        a.pitGroups[pathText(g->getPath())] = lower(kxsim::keyOf(refOf(*g, "BaseVolume"), "DeviceID"));
    for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
        if (v->getClassName().getString().str().find("View") != std::string::npos) continue;
        const std::string id = lower(textOf(*v, "DeviceID"));
        a.volumes[id] = textOf(*v, "ElementName");
        a.volumeOrder[id] = ++order;
    }
    for (const CIMInstance* s : r.instancesOf(ns, "CIM_StorageSynchronized")) {
        const std::string cls = s->getClassName().getString().str();
        if (cls.find("PiTView") != std::string::npos || cls.find("CGPiTView") != std::string::npos) continue;
        const std::string replica = lower(kxsim::keyOf(refOf(*s, "SyncedElement"), "DeviceID"));
        a.replicaOf[replica] = lower(kxsim::keyOf(refOf(*s, "SystemElement"), "DeviceID"));
        const std::string state = textOf(*s, "SyncState");
        a.syncOf[replica] = state.empty() ? -1 : std::atoi(state.c_str());
    }
    for (auto& [path, p] : a.pits) {
        const CIMObjectPath pit{kxcim::String(path.c_str())};
        for (const auto& [id, name] : a.volumes)
            if (kxsim::aspects::holdsVolume(r, ns, pit, id)) {
                p.held.insert(id);
                a.restores[path + "|" + id] = kxsim::settings::restoresOfVolume(r, ns, pit, id);
            }
    }
    return a;
}

// Whether a PiT (by its container) holds a copy of one of the volumes.
bool pitOfVolumes(const Arr::PiT& p, const std::set<std::string>& volumes) {
    for (const std::string& v : p.held)
        if (volumes.count(v) != 0) return true;
    return false;
}

std::string joinSet(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& x : s) out += (out.empty() ? "" : ",") + x;
    return out;
}

bool usable(const std::string& f) { return !f.empty() && f != "null"; }

// The view an E-Series identifier records, lower case: its id (field 7), else the DeviceID of the PiT
// view path it records alone (field 8: an attach answered done naming a view whose id could not be read).
std::string recordedView(const std::string& uid) {
    const std::string id = lower(field(uid, 7));
    if (usable(id)) return id;
    const std::string path = field(uid, 8);
    const std::string key = "DeviceID=\"";
    const std::size_t at = path.find(key);
    if (path.find("NETAPP_PiTView") == std::string::npos || at == std::string::npos) return "";
    const std::size_t end = path.find('"', at + key.size());
    return end == std::string::npos ? "" : lower(path.substr(at + key.size(), end - at - key.size()));
}

}  // namespace

namespace {
std::vector<std::size_t> placesIn(const FaultKind& k, const std::vector<kxsim::RecordedRequest>& run);
}  // namespace

int faultKinds() { return static_cast<int>(std::size(kKinds)); }
const char* faultKindName(int kind) { return kKinds[kind].name; }
Places placesOf(int kind) { return kKinds[kind].places; }
int extrasOf(int kind) {
    if (kKinds[kind].outage) return 3;
    if (kKinds[kind].settling) return static_cast<int>(std::size(kSettling));
    return 1;
}
bool outageKind(int kind) { return kKinds[kind].outage; }

int placeCount(int kind, const std::vector<kxsim::RecordedRequest>& healthy, int devices) {
    const FaultKind& k = kKinds[kind];
    if (k.host == HostFault::RefusesMetadataEverywhere) return 1;
    if (k.host != HostFault::None) return devices;
    return static_cast<int>(placesIn(k, healthy).size());
}

// ---- the world --------------------------------------------------------------------------------

struct World::Impl {
    std::shared_ptr<const opstest::OpsWorld::Saved> start;
    std::map<std::string, std::vector<std::string>> sourcesOf;  // job -> its source volume ids (lower)
    std::set<std::string> othersViews;    // views another host made (paths)
    std::set<std::string> othersMapping;  // the copy's volumes another host maps (ids)
    int otherPhase = 0;                   // the second job: 0 nothing, 1 its copy mapped
    std::string thisHost, otherHost, otherInitiator;
    // The ids observe gives the array's objects, by kind and key.
    std::map<std::string, int> ids;
    int nextId = 1;
    // Calls after the current one that the provider stays unreachable for.
    int outageLeft = 0;
    // Where the read settling a faulted method call falls, by the faulted request and kind, from runs with
    // the first fault alone after the latest healthyRun (its place, npos none, and how it is said).
    std::map<std::pair<std::size_t, int>, std::pair<std::size_t, std::string>> settling;

    int idOf(const std::string& key) {
        auto [it, added] = ids.try_emplace(key, nextId);
        if (added) ++nextId;
        return it->second;
    }
};

struct World::Mark {
    std::shared_ptr<const opstest::OpsWorld::Saved> saved;
    std::set<std::string> othersViews, othersMapping;
    int otherPhase = 0;
    std::map<std::string, int> ids;
    int nextId = 1;
    int devices = 0;
    std::string job;
};

namespace {

// The job's identity (host value 18) names its consistency groups: the two jobs must not share it.
void actAs(opstest::OpsWorld& w, bool own) {
    w.cat().setSetting("value.18", own ? "41" : "42");
    w.cat().setSetting(kxhost::keys::kControlHostId, "1");
}

void useEngine(opstest::OpsWorld& w, int engineId, int capabilities) {
    w.cat().putEngine(kxhost::EngineRecord{engineId, "LSI", capabilities});
    w.cat().setSetting(kxhost::keys::kEngineId, std::to_string(engineId));
    kxhost::ArrayRecord a = *w.cat().array(w.arrayId());
    a.engineId = engineId;
    w.cat().putArray(a);
}

bool isGroupPath(const std::string& f) { return f.find("ConsistencyGroup.InstanceID") != std::string::npos; }

// The count a consistency group's name starts with (a hexadecimal digit).
int countOf(const std::string& name) {
    if (name.empty()) return 0;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
}

}  // namespace

World::World(const Config& config) : m_Config(config), m_I(std::make_unique<Impl>()) {
    opstest::WorldOptions o;
    // The jobs' volumes: copies of the fixture's first (100 GiB, in its large pool), so that every copy
    // the generic engines make has room.
    o.extraVolumes = 8;
    o.memoryFiles = true;
    o.keptLogLevel = std::getenv("KX_LIFECYCLE_TRACE") ? 0 : 2;
    o.rememberConfig = true;
    o.snapshotReplicas = !eseries(config);
    m_W = std::make_unique<opstest::OpsWorld>(o);
    opstest::OpsWorld& w = *m_W;
    if (config.engine == Engine::Group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    // Preparation device by device: a run (and where its fault falls) is the same each time it is made.
    w.registry().set("~Vellomarch", "LSI_SNAP_NO_PARALLEL", "1");
    // The clone engine is the LSI clone engine (17), whose copies are never rolled back; the snapshot
    // engine another (18), whose copies are.
    if (config.engine == Engine::Snapshot) useEngine(w, 18, 1);
    if (config.engine == Engine::Clone) useEngine(w, 17, 2);
    const unsigned flags = config.keepView ? 0x1000u : 0u;
    const std::vector<std::string>& v = w.volumes();
    const std::vector<std::pair<std::string, std::vector<std::string>>> jobs = {
        {"own1", {v[8]}}, {"own2", {v[9], v[10]}}, {"own3", {v[11], v[12], v[13]}}, {"other", {v[14], v[15]}}};
    for (const auto& [job, volumes] : jobs) {
        w.addSources(volumes, job, job == "other" ? 0u : flags);
        for (const std::string& id : volumes) m_I->sourcesOf[job].push_back(lower(id));
    }
    m_I->thisHost = w.fixture().hostNames.at(0);
    m_I->otherHost = w.fixture().hostNames.at(1);
    m_I->otherInitiator = w.fixture().initiators.at(2);
    m_I->start = w.save();
}

World::~World() = default;

void World::start(int devices) {
    m_Devices = devices;
    m_Job = "own" + std::to_string(devices);
    m_W->restore(*m_I->start);
    m_W->clearRefusals();
    m_I->othersViews.clear();
    m_I->othersMapping.clear();
    m_I->otherPhase = 0;
    m_I->ids.clear();
    m_I->nextId = 1;
    m_I->outageLeft = 0;
}

bool World::unreachable() const { return m_I->outageLeft > 0; }

void World::beginOutage(int calls) {
    if (calls <= 0) return;
    m_I->outageLeft = calls;
    m_W->sim().beginOutage();
}

std::string World::fingerprint() {
    opstest::OpsWorld& w = *m_W;
    std::ostringstream o;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const CIMInstance* i : r.allInstances(w.nameSpace())) {
            const std::string cls = i->getClassName().getString().str();
            if (cls.find("Job") != std::string::npos) continue;
            o << pathText(i->getPath());
            for (kxcim::Uint32 k = 0; k < i->getPropertyCount(); ++k) {
                const kxcim::CIMProperty& prop = i->getProperty(k);
                o << "|" << prop.getName().getString().str() << "=" << prop.getValue().toString().str();
            }
            o << "\n";
        }
        for (const auto& [name, n] : r.counters()) o << name << "#" << n << "\n";
    });
    for (const kxhost::DeviceRow& d : w.cat().devices(m_Job))
        o << "device " << d.id << " " << d.status << " " << w.uid(d.id) << "\n";
    for (const kxhost::RecordedCopy& c : w.cat().recordedCopies()) o << "copy " << c.deviceId << " " << c.text << "\n";
    for (const std::string& v : m_I->othersViews) o << "others " << v << "\n";
    for (const std::string& v : m_I->othersMapping) o << "mapping " << v << "\n";
    o << "phase " << m_I->otherPhase << " outage " << m_I->outageLeft << "\n";
    return o.str();
}

std::shared_ptr<const World::Mark> World::mark() {
    auto m = std::make_shared<Mark>();
    m->saved = m_W->save();
    m->othersViews = m_I->othersViews;
    m->othersMapping = m_I->othersMapping;
    m->otherPhase = m_I->otherPhase;
    m->ids = m_I->ids;
    m->nextId = m_I->nextId;
    m->devices = m_Devices;
    m->job = m_Job;
    return m;
}

void World::back(const Mark& m) {
    m_W->restore(*m.saved);
    m_W->clearRefusals();
    m_I->othersViews = m.othersViews;
    m_I->othersMapping = m.othersMapping;
    m_I->otherPhase = m.otherPhase;
    m_I->ids = m.ids;
    m_I->nextId = m.nextId;
    m_I->outageLeft = 0;
    m_Devices = m.devices;
    m_Job = m.job;
}

State World::observe() {
    opstest::OpsWorld& w = *m_W;
    Arr a;
    w.sim().withRepository([&](kxsim::Repository& r) { a = capture(r, w.nameSpace()); });
    const std::vector<kxhost::DeviceRow> rows = w.cat().devices(m_Job);
    const std::vector<std::string>& src = m_I->sourcesOf[m_Job];
    auto devOf = [&](const std::string& volume) {
        for (std::size_t k = 0; k < src.size(); ++k)
            if (src[k] == volume) return static_cast<int>(k);
        return -1;
    };
    auto hostsOf = [&](const std::string& id) {
        unsigned h = 0;
        auto it = a.hostsOf.find(id);
        if (it == a.hostsOf.end()) return h;
        for (const std::string& host : it->second) h |= host == m_I->thisHost ? kHere : kThere;
        return h;
    };
    const std::vector<kxhost::RecordedCopy> copies = w.cat().recordedCopies();
    State s;
    if (eseries(m_Config)) {
        // The consistency groups of the job: all but the other job's (one holding a volume of its), emptied
        // ones too.
        std::set<std::string> groups;
        const std::vector<std::string>& others = m_I->sourcesOf["other"];
        for (const auto& [path, members] : a.groupMembers) {
            bool theirs = false;
            for (const std::string& v : members)
                theirs = theirs || std::find(others.begin(), others.end(), v) != others.end();
            if (!theirs) groups.insert(path);
        }
        for (std::size_t k = 0; k < rows.size(); ++k) {
            State::Dev d;
            d.status = rows[k].status;
            const std::string uid = w.uid(rows[k].id);
            if (!uid.empty()) {
                const std::string f9 = field(uid, 9), f10 = field(uid, 10), f7 = field(uid, 7);
                if (f9.empty() || isGroupPath(f9)) {
                    d.id = State::Id::Prepared;
                    d.groupPath = !f9.empty();
                } else {
                    d.id = State::Id::Copy;
                    d.pit = m_I->idOf("pit:" + f9);
                }
                if (usable(f10) && f10.size() >= 2) {
                    d.group = countOf(f10);
                    for (const auto& [path, name] : a.groupNames)
                        if (name == f10) groups.insert(path);
                }
                if (usable(f7)) d.view = m_I->idOf("view:" + lower(f7));
            }
            for (const kxhost::RecordedCopy& c : copies)
                if (c.deviceId == rows[k].id && usable(field(c.text, 9)))
                    d.copies.push_back(m_I->idOf("pit:" + field(c.text, 9)));
            s.dev.push_back(d);
        }
        // PiTs of the job's containers, oldest first.
        std::vector<std::pair<std::pair<kxcim::Uint64, std::size_t>, std::string>> pits;
        for (const auto& [path, p] : a.pits) {
            if (a.groupNames.count(p.container) != 0) {
                if (groups.count(p.container) == 0 && !pitOfVolumes(p, std::set<std::string>(src.begin(), src.end())))
                    continue;
                groups.insert(p.container);
            } else if (devOf(p.volume) < 0) {
                continue;
            }
            pits.push_back({{p.age, p.order}, path});
        }
        std::sort(pits.begin(), pits.end());
        std::set<std::string> pitPaths;
        for (const auto& [key, path] : pits) {
            const Arr::PiT& p = a.pits.at(path);
            State::PiT o;
            o.id = m_I->idOf("pit:" + p.name);
            o.container = a.groupNames.count(p.container) != 0 ? m_I->idOf("group:" + p.container) : -1 - devOf(p.volume);
            for (const std::string& v : p.held)
                if (devOf(v) >= 0) o.holds.insert(devOf(v));
            s.pits.push_back(o);
            pitPaths.insert(path);
        }
        std::vector<std::pair<std::size_t, std::string>> views;
        for (const auto& [path, v] : a.views)
            if (v.groupView.empty() && pitPaths.count(v.pit) != 0) views.push_back({v.order, path});
        std::sort(views.begin(), views.end());
        for (const auto& [order, path] : views) {
            const Arr::View& v = a.views.at(path);
            State::View o;
            o.group = v.group;
            o.id = m_I->idOf((v.group ? "gview:" : "view:") + (v.group ? path : v.id));
            o.pit = m_I->idOf("pit:" + a.pits.at(v.pit).name);
            o.others = m_I->othersViews.count(path) != 0;
            const std::vector<std::string> members = v.group ? v.members : std::vector<std::string>{path};
            for (const std::string& m : members) {
                auto mv = a.views.find(m);
                if (mv == a.views.end()) continue;
                State::Member x;
                x.dev = devOf(mv->second.source);
                x.id = m_I->idOf("view:" + mv->second.id);
                x.hosts = hostsOf(mv->second.id);
                o.members.push_back(x);
            }
            s.views.push_back(o);
        }
        std::vector<std::pair<std::size_t, std::string>> byOrder;
        for (const std::string& g : groups)
            if (a.groupOrder.count(g) != 0) byOrder.push_back({a.groupOrder.at(g), g});
        std::sort(byOrder.begin(), byOrder.end());
        for (const auto& [order, path] : byOrder) {
            State::Group g;
            g.id = m_I->idOf("group:" + path);
            g.name = countOf(a.groupNames[path]);
            for (const std::string& v : a.groupMembers[path])
                if (devOf(v) >= 0) g.members.insert(devOf(v));
            s.groups.push_back(g);
        }
        return s;
    }
    // The generic engines: the target volume each device records, and every volume of a device's copy
    // name or paired with a device's source.
    std::map<std::string, int> targetDev;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        State::Dev d;
        d.status = rows[k].status;
        const std::string uid = w.uid(rows[k].id);
        if (!uid.empty()) {
            d.id = State::Id::Copy;
            const std::string f7 = lower(field(uid, 7));
            if (usable(f7)) {
                d.view = m_I->idOf("vol:" + f7);
                targetDev.emplace(f7, static_cast<int>(k));
            }
        }
        s.dev.push_back(d);
        for (const auto& [id, name] : a.volumes)
            if (name == rows[k].snapName) targetDev.emplace(id, static_cast<int>(k));
    }
    for (const auto& [replica, source] : a.replicaOf)
        if (devOf(source) >= 0) targetDev.emplace(replica, devOf(source));
    std::vector<std::pair<std::size_t, std::string>> byOrder;
    for (const auto& [id, dev] : targetDev)
        if (a.volumeOrder.count(id) != 0) byOrder.push_back({a.volumeOrder.at(id), id});
    std::sort(byOrder.begin(), byOrder.end());
    for (const auto& [order, id] : byOrder) {
        State::Target t;
        t.id = m_I->idOf("vol:" + id);
        t.dev = targetDev.at(id);
        auto pair = a.replicaOf.find(id);
        t.sync = pair != a.replicaOf.end() && devOf(pair->second) == t.dev ? a.syncOf.at(id) : 0;
        t.hosts = hostsOf(id);
        s.targets.push_back(t);
    }
    return s;
}

namespace {

// What one device holds of the job, for the rules.
struct DeviceBefore {
    std::int64_t id;
    std::string uid;
    std::size_t logLines;
};

// The second job's objects and records, as one text: the rules compare it before and after a call.
std::string otherJobPrint(opstest::OpsWorld& w, const Arr& a, const std::vector<std::string>& sources) {
    const std::set<std::string> src(sources.begin(), sources.end());
    std::ostringstream o;
    std::set<std::string> pits;
    for (const auto& [path, p] : a.pits)
        if (pitOfVolumes(p, src)) {
            pits.insert(path);
            o << "pit " << p.name << "\n";
        }
    for (const auto& [path, v] : a.views)
        if (pits.count(v.pit) != 0) {
            o << "view " << path << " " << v.name << " " << v.access << " " << joinSet(a.hostsOf.count(v.id) ? a.hostsOf.at(v.id) : std::set<std::string>()) << "\n";
        }
    for (const auto& [path, members] : a.groupMembers)
        for (const std::string& m : members)
            if (src.count(m) != 0) o << "group " << a.groupNames.at(path) << " " << joinSet(members) << "\n";
    for (const auto& [path, base] : a.pitGroups)
        if (src.count(base) != 0) o << "pit group " << path << "\n";
    for (const auto& [replica, source] : a.replicaOf)
        if (src.count(source) != 0) {
            o << "replica " << replica << " " << joinSet(a.hostsOf.count(replica) ? a.hostsOf.at(replica) : std::set<std::string>())
              << "\n";
        }
    for (const kxhost::DeviceRow& d : w.cat().devices("other")) o << "device " << d.status << " " << w.uid(d.id) << "\n";
    return o.str();
}

// The views another host holds a part in (made by it, or the copy's own it maps too), as the rules
// protect them: name, Access and the other host's mappings.
std::map<std::string, std::string> othersPrint(const Arr& a, const std::set<std::string>& othersViews,
                                                const std::set<std::string>& othersMapping, const std::string& thisHost) {
    std::map<std::string, std::string> out;
    auto hostsBut = [&](const std::string& id) {
        std::set<std::string> h = a.hostsOf.count(id) ? a.hostsOf.at(id) : std::set<std::string>();
        h.erase(thisHost);
        return joinSet(h);
    };
    // A view of its own that it maps to no host is left for any host to take (mapping reuses a view
    // mapped to no host); one it maps is its own.
    for (const auto& [path, v] : a.views) {
        const bool members = v.group && std::any_of(v.members.begin(), v.members.end(), [&](const std::string& m) {
                                 return a.views.count(m) != 0 && !hostsBut(a.views.at(m).id).empty();
                             });
        if ((othersViews.count(path) != 0 || othersMapping.count(v.id) != 0) && (members || !hostsBut(v.id).empty()))
            out[path] = v.name + " access " + v.access + " mapped to " + hostsBut(v.id);
    }
    for (const std::string& id : othersMapping)
        if (a.volumes.count(id) != 0) out[id] = a.volumes.at(id) + " mapped to " + hostsBut(id);
    return out;
}

}  // namespace

namespace {

// The requests a fault kind may meet, by their place in the run (from 0).
std::vector<std::size_t> placesIn(const FaultKind& k, const std::vector<kxsim::RecordedRequest>& run) {
    const auto acting = [](const kxsim::RecordedRequest& r) {
        if (r.intrinsic) return false;
        if (r.operation == "HidePaths" || r.operation == "ExposePaths" || r.operation == "RemoveMembers") return true;
        const kxsim::RecordedParam* op = r.param("Operation");
        return (r.operation == "ModifySettingsDefineState" || r.operation == "ModifyListSettingsDefineState") &&
               op != nullptr && (op->text == "5" || op->text == "32768");
    };
    std::vector<std::size_t> at;
    int reads = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (k.places == Places::Methods && run[i].intrinsic) continue;
        if (k.places == Places::Acting && !acting(run[i])) continue;
        if (k.readParity >= 0 && run[i].intrinsic && reads++ % 2 != k.readParity) continue;
        at.push_back(i);
    }
    return at;
}

bool jobPoll(const kxsim::RecordedRequest& r) {
    return r.operation == "GetInstance" && r.className.find("Job") != std::string::npos;
}

}  // namespace

Healthy World::healthyRun(Entry entry, const std::vector<int>& part) {
    opstest::OpsWorld& w = *m_W;
    m_I->settling.clear();
    const auto saved = w.save();
    const std::set<std::string> others = m_I->othersViews;
    actAs(w, true);
    w.sim().clearRequests();
    runQuietly(entry, part);
    Healthy h;
    h.requests = w.sim().requests();
    h.after = observe();
    w.restore(*saved);
    m_I->othersViews = others;
    return h;
}

int World::runQuietly(Entry entry, const std::vector<int>& part, std::vector<std::string>* broken) {
    opstest::OpsWorld& w = *m_W;
    actAs(w, true);
    ::testing::TestPartResultArray failures;
    int rc = 0;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        if (part.empty()) {
            rc = w.run(fnOf(entry), entryName(entry), m_Job);
        } else {
            std::vector<std::size_t> idx(part.begin(), part.end());
            rc = w.runPart(fnOf(entry), entryName(entry), m_Job, idx);
        }
    }
    if (broken != nullptr)
        for (int k = 0; k < failures.size(); ++k) broken->push_back(failures.GetTestPartResult(k).message());
    return rc;
}

CallOutcome World::call(Entry entry, const std::vector<int>& part, const std::optional<FaultPick>& fault,
                        const Healthy* given) {
    opstest::OpsWorld& w = *m_W;
    const std::string& ns = w.nameSpace();
    const bool trace = std::getenv("KX_LIFECYCLE_TRACE") != nullptr;
    CallOutcome out;
    actAs(w, true);
    const std::vector<kxhost::DeviceRow> allRows = w.cat().devices(m_Job);
    std::vector<int> idx = part;
    if (idx.empty())
        for (std::size_t k = 0; k < allRows.size(); ++k) idx.push_back(static_cast<int>(k));
    // The provider is still unreachable from an earlier call's outage.
    const bool down = m_I->outageLeft > 0;

    // The fault: where it falls is taken from the call's healthy run from the same state.
    std::vector<kxsim::Fault> planted;
    std::optional<opstest::OpsWorld::Refusals> refusals;
    bool fakedRestore = false;
    bool outage = false;
    // What the faulted request was, for the host errors the decisions fix.
    std::string faultedOp;
    std::optional<Healthy> made;
    const Healthy* healthy = nullptr;
    bool fromFirstRequest = false;  // the fault met the call's first request
    bool afterRestore = false;      // a read the fault failed follows the call's (group PiT's) restore
    std::string faultedRead;        // that read: operation and class
    int refusedCode = 0;  // a method refused by this return code (not carried out)
    int hostDevice = -1;  // the device (of the call) a host kind's refusal meets
    if (fault) {
        const FaultKind& k = kKinds[fault->kind];
        if (given == nullptr) made = healthyRun(entry, part);
        healthy = given != nullptr ? given : &*made;
        out.healthyAfter = healthy->after;
        out.before = observe();
        if (k.host != HostFault::None) {
            const int places = k.host == HostFault::RefusesMetadataEverywhere ? 1 : static_cast<int>(idx.size());
            out.places = places;
            const int pick = fault->at >= 0 ? fault->at : fault->position * places / 1000;
            if (pick < places) {
                opstest::OpsWorld::Refusals r;
                opstest::DeviceRefusals& d = r.devices[pick];
                switch (k.host) {
                    case HostFault::RefusesMetadata: d.setMetadataIds = {1}; break;
                    case HostFault::RefusesMetadataEverywhere: r.refuseMetadataIds = {1}; break;
                    case HostFault::NoArrayRecord: d.arrayInfo = true; break;
                    case HostFault::CannotSelectArray: d.selectArray = true; break;
                    case HostFault::None: break;
                }
                refusals = r;
                hostDevice = pick;
                out.fault = std::string(k.name) +
                            (k.host == HostFault::RefusesMetadataEverywhere ? "" : " (device " + std::to_string(pick + 1) + ")");
            }
        } else {
            const std::vector<kxsim::RecordedRequest>& run = healthy->requests;
            const std::vector<std::size_t> at = placesIn(k, run);
            out.places = static_cast<int>(at.size());
            const std::size_t place = fault->at >= 0 ? static_cast<std::size_t>(fault->at)
                                                     : static_cast<std::size_t>(fault->position) * at.size() / 1000;
            if (place < at.size()) {
                const std::size_t pick = at[place];
                kxsim::Fault f;
                f.kind = k.kind;
                f.cimCode = k.code;
                f.httpStatus = k.http;
                f.times = 1;
                f.callNumber = static_cast<unsigned>(pick + 1);
                f.outage = k.outage;
                outage = k.outage;
                if (k.kind == FK::MethodAnswer) {
                    unsigned nth = 0;
                    for (std::size_t i = 0; i <= pick; ++i) nth += run[i].intrinsic ? 0 : 1;
                    f.callNumber = nth;
                    f.returnValue = CIMValue(k.value);
                    f.carriedOut = k.carriedOut;
                    if (k.job != JobEnds::None) {
                        kxsim::JobScript script;
                        script.states = {4};
                        if (k.job == JobEnds::Fails) {
                            script.finalState = 10;
                            script.errorDescription = "The operation failed";
                        }
                        if (k.job == JobEnds::NotFound) {
                            script.states = {};
                            script.end = kxsim::JobEnd::VanishInsteadOfFinal;
                        }
                        if (k.job == JobEnds::Running) script.neverEnds = true;
                        CIMObjectPath job;
                        w.sim().withRepository([&](kxsim::Repository& r) { job = r.startJob(ns, "NETAPP_ConcreteJob", script); });
                        f.outParams.push_back(kxcim::CIMParamValue(kxcim::String("Job"), CIMValue(job)));
                    }
                }
                planted.push_back(f);
                // A restore answered done that did nothing shows in nothing the plug-in can read.
                const kxsim::RecordedParam* op = run[pick].param("Operation");
                faultedOp = run[pick].operation + (op != nullptr ? " " + op->text : std::string());
                fromFirstRequest = pick == 0;
                const kxsim::RecordedParam* assoc = run[pick].param("AssocClass");
                if (run[pick].intrinsic && k.kind != FK::MethodAnswer && assoc != nullptr &&
                    assoc->text.find("ConsistencyGroupPiTMember") != std::string::npos)
                    for (std::size_t i = 0; i < pick; ++i) {
                        const kxsim::RecordedParam* o = run[i].param("Operation");
                        if (run[i].operation == "ModifySettingsDefineState" && o != nullptr && o->text == "32768") {
                            afterRestore = true;
                            faultedRead = run[pick].operation + " " + run[pick].className;
                        }
                    }
                // A removal carried out, its outcome unread or failed, nothing else faulted: the read that
                // follows settles it.
                const bool removal = faultedOp == "ModifySettingsDefineState 4" ||
                                     faultedOp == "ModifyReplicaSynchronization 19" || faultedOp == "HidePaths" ||
                                     faultedOp == "ReturnToStoragePool";
                out.settledRemoval = removal && !run[pick].intrinsic && !k.settling && !k.outage &&
                                     (k.carriedOut || k.kind == FK::ResetMidResponse || k.kind == FK::EmptyAnswer);
                if (k.kind == FK::MethodAnswer && !k.carriedOut && k.job == JobEnds::None && k.value != 0 &&
                    k.value != 4096)
                    refusedCode = static_cast<int>(k.value);
                fakedRestore = k.kind == FK::MethodAnswer && !k.carriedOut &&
                               (k.value == 0 || k.job == JobEnds::Completes) && op != nullptr &&
                               (op->text == "32768" || run[pick].operation == "ModifySynchronization");
                out.fault = std::string(k.name) + " at request " + std::to_string(pick + 1) + " of " +
                            std::to_string(run.size()) + " (" + run[pick].operation +
                            (run[pick].className.empty() ? "" : " " + run[pick].className) + ")";
                if (k.outage) out.fault += fault->extra > 0 ? ", and for " + std::to_string(fault->extra) + " call(s) more" : "";
                if (k.settling) {
                    // The read that settles the method's outcome, from a run with the first fault alone (the
                    // run is the healthy one up to the faulted method call).
                    auto known = given != nullptr ? m_I->settling.find({pick, fault->kind}) : m_I->settling.end();
                    std::pair<std::size_t, std::string> read{std::string::npos, std::string()};
                    if (known != m_I->settling.end()) {
                        read = known->second;
                    } else {
                        const auto saved = w.save();
                        // The first fault's job is in the saved state: the run starts it anew.
                        w.sim().inject(f);
                        w.sim().clearRequests();
                        runQuietly(entry, part);
                        w.sim().clearFaults();
                        const std::vector<kxsim::RecordedRequest> first = w.sim().requests();
                        w.restore(*saved);
                        std::size_t at = pick + 1;
                        while (at < first.size() && (jobPoll(first[at]) || !first[at].intrinsic)) ++at;
                        if (at < first.size())
                            read = {at, first[at].operation + (first[at].className.empty() ? "" : " " + first[at].className)};
                        if (given != nullptr) m_I->settling[{pick, fault->kind}] = read;
                    }
                    if (read.first != std::string::npos) {
                        const SettlingFault& s = kSettling[fault->extra % std::size(kSettling)];
                        kxsim::Fault g;
                        g.kind = s.kind;
                        g.cimCode = s.code;
                        g.httpStatus = s.http;
                        g.times = 1;
                        g.callNumber = static_cast<unsigned>(read.first + 1);
                        planted.push_back(g);
                        out.fault += ", then " + std::string(s.name) + " at request " + std::to_string(read.first + 1) +
                                     " (" + read.second + ")";
                    }
                }
            }
        }
    }

    // Before: what the rules compare.
    Arr before;
    w.sim().withRepository([&](kxsim::Repository& r) { before = capture(r, ns); });
    const std::string otherBefore = otherJobPrint(w, before, m_I->sourcesOf["other"]);
    const auto othersBefore = othersPrint(before, m_I->othersViews, m_I->othersMapping, m_I->thisHost);
    std::vector<std::string> copiesBefore;
    for (const kxhost::RecordedCopy& c : w.cat().recordedCopies()) copiesBefore.push_back(c.text);
    std::vector<DeviceBefore> devs;
    for (const kxhost::DeviceRow& d : allRows) devs.push_back({d.id, w.uid(d.id), w.cat().logLines(d.id).size()});

    for (const kxsim::Fault& f : planted) w.sim().inject(f);
    if (refusals) w.setRefusals(*refusals);
    w.sim().clearRequests();
    out.result = runQuietly(entry, part, &out.broken);
    w.sim().clearFaults();
    w.clearRefusals();
    const std::vector<kxsim::RecordedRequest> requests = w.sim().requests();
    if (down && --m_I->outageLeft == 0) w.sim().release();
    if (outage) {
        if (fault->extra > 0)
            m_I->outageLeft = fault->extra;
        else
            w.sim().release();
    }

    // After.
    Arr after;
    w.sim().withRepository([&](kxsim::Repository& r) { after = capture(r, ns); });
    const std::vector<kxhost::DeviceRow> jobRows = w.cat().devices(m_Job);
    std::vector<kxhost::DeviceRow> rows;
    for (int k : idx) rows.push_back(jobRows.at(static_cast<std::size_t>(k)));
    const std::vector<opstest::HostCall> calls = w.calls();
    out.statusSet.assign(rows.size(), false);
    out.errors.assign(rows.size(), {});
    for (const opstest::HostCall& c : calls) {
        if (c.device < 0 || static_cast<std::size_t>(c.device) >= rows.size()) continue;
        if (c.op == "setStatus") out.statusSet[c.device] = true;
        if (c.op == "reportError" && c.args.size() == 2 && c.args[0] != "0")
            out.errors[c.device].emplace_back(std::atoi(c.args[0].c_str()), c.args[1]);
    }
    for (const kxhost::DeviceRow& d : rows) out.statuses.push_back(d.status);

    // The host errors the decisions fix for the fault met.
    std::vector<bool> preparedBefore;
    for (int k : idx) preparedBefore.push_back(allRows.at(static_cast<std::size_t>(k)).status == 1);
    if (fault) {
        const FaultKind& k = kKinds[fault->kind];
        for (std::size_t p = 0; p < rows.size(); ++p)
            for (const auto& [number, text] : out.errors[p]) {
                std::string wrong;
                // A provider that cannot be reached (from the call's first request on) is no answer that
                // something is not found.
                if (k.outage && fromFirstRequest && number == 60542)
                    wrong = "60542 (not found) where the provider could not be reached";
                // A code without a row of the error table: a restore's 60513 (the restore's failure report), an
                // E-Series attach's, detach's or creation's 60541.
                const bool restore = faultedOp == "ModifySettingsDefineState 32768" ||
                                     (entry == Entry::Revert && faultedOp.rfind("ModifySynchronization", 0) == 0);
                if (refusedCode == 4097 && restore && lower(text).find("restore") != std::string::npos &&
                    number != 60513)
                    wrong = std::to_string(number) + " where a restore refused by a code without a row gives 60513";
                if (refusedCode == 4097 && eseries(m_Config) &&
                    (faultedOp == "ModifySettingsDefineState 5" || faultedOp == "ModifyReplicaSynchronization 19" ||
                     faultedOp.rfind("Create", 0) == 0) &&
                    number != 60541 && number != 60558)
                    wrong = std::to_string(number) + " where " + faultedOp + " refused by a code without a row gives 60541";
                // A prepared snap device without its array record: 62005.
                if (k.host == HostFault::NoArrayRecord && entry == Entry::Snap && static_cast<int>(p) == hostDevice &&
                    preparedBefore[p] && number != 62005)
                    wrong = std::to_string(number) + " where a snap device without its array record gives 62005";
                if (!wrong.empty())
                    out.broken.push_back("device " + std::to_string(idx[p] + 1) + " carries " + wrong + ": " + text);
            }
        // A group revert whose read of what the group PiT holds after its restore failed (and was not made
        // again): no device is counted rolled back.
        if (afterRestore && m_Config.engine == Engine::Group) {
            bool again = false;
            for (std::size_t i = 0; i + 1 < requests.size(); ++i)
                if (!requests[i].fault.empty())
                    for (std::size_t j = i + 1; j < requests.size(); ++j)
                        again = again || requests[j].operation + " " + requests[j].className == faultedRead;
            for (std::size_t p = 0; p < rows.size() && !again; ++p)
                if (out.statusSet[p] && rows[p].status == 22)
                    out.broken.push_back("device " + std::to_string(idx[p] + 1) +
                                         ": rolled back (22) although the read after the restore failed (" + faultedRead + ")");
        }
        // The other devices of a snap go on past a prepared one without its array record (a group's later
        // devices fail with its first device, not attempted).
        if (k.host == HostFault::NoArrayRecord && entry == Entry::Snap && hostDevice >= 0 &&
            preparedBefore[static_cast<std::size_t>(hostDevice)] && !(m_Config.engine == Engine::Group && hostDevice == 0))
            for (std::size_t p = static_cast<std::size_t>(hostDevice) + 1; p < rows.size(); ++p)
                for (const auto& e : out.errors[p])
                    if (e.second.find("Not attempted") != std::string::npos)
                        out.broken.push_back("device " + std::to_string(idx[p] + 1) +
                                             ": the snap did not go on past a device without its array record");
    }

    // Nothing of the second job touched.
    const std::string otherAfter = otherJobPrint(w, after, m_I->sourcesOf["other"]);
    if (otherAfter != otherBefore)
        out.broken.push_back("the other job's objects or records changed:\nbefore:\n" + otherBefore + "after:\n" + otherAfter);
    // Nothing another host maps is renamed, given another Access, unmapped from it or detached.
    const auto othersAfter = othersPrint(after, m_I->othersViews, m_I->othersMapping, m_I->thisHost);
    for (const auto& [path, print] : othersBefore) {
        auto now = othersAfter.find(path);
        if (now == othersAfter.end()) {
            out.broken.push_back("another host's mapped view went or was unmapped from it: " + path + " (" + print + ")");
        } else if (now->second != print) {
            out.broken.push_back("another host's view changed: " + path + " from " + print + " to " + now->second);
        }
    }

    // The texts the call said at error level, and its host errors.
    std::string said;
    for (std::size_t k = 0; k < jobRows.size() && k < devs.size(); ++k) {
        const std::vector<kxhost::LogLine> lines = w.cat().logLines(jobRows[k].id);
        for (std::size_t l = devs[k].logLines; l < lines.size(); ++l)
            if (lines[l].level >= 2) said += lower(lines[l].text) + "\n";
    }
    for (const auto& errors : out.errors)
        for (const auto& e : errors) said += lower(e.second) + "\n";
    auto named = [&](std::initializer_list<std::string> names) {
        for (const std::string& n : names)
            if (!n.empty() && said.find(lower(n)) != std::string::npos) return true;
        return false;
    };
    // The source volumes of the devices the call told with 60558 that a copy may be left unrecorded (the
    // provider may not have answered the look that would name it).
    std::set<std::string> mayBeLeft;
    for (std::size_t k = 0; k < out.errors.size(); ++k)
        for (const auto& e : out.errors[k])
            if (e.first == 60558 && static_cast<std::size_t>(idx[k]) < m_I->sourcesOf[m_Job].size())
                mayBeLeft.insert(m_I->sourcesOf[m_Job][static_cast<std::size_t>(idx[k])]);
    auto toldOf = [&](const std::set<std::string>& volumes) {
        for (const std::string& v : volumes)
            if (mayBeLeft.count(v) != 0) return true;
        return false;
    };
    // Whether a device of the call whose volume is among these carries an error other than 60541 (one met
    // before a 60558 could be reported).
    auto earlierError = [&](const std::set<std::string>& volumes) {
        for (std::size_t k = 0; k < out.errors.size(); ++k) {
            const std::size_t at = static_cast<std::size_t>(idx[k]);
            if (at >= m_I->sourcesOf[m_Job].size() || volumes.count(m_I->sourcesOf[m_Job][at]) == 0) continue;
            for (const auto& e : out.errors[k])
                if (e.first != 60541) return true;
        }
        return false;
    };

    // What the job's records name, before and after.
    const std::set<std::string> src(m_I->sourcesOf[m_Job].begin(), m_I->sourcesOf[m_Job].end());
    auto recorded = [&](const std::vector<std::string>& uids) {
        std::set<std::string> names;
        for (const std::string& uid : uids) {
            for (int f : {7, 9, 10})
                if (usable(field(uid, f))) names.insert(lower(field(uid, f)));
            if (eseries(m_Config) && usable(recordedView(uid))) names.insert(recordedView(uid));
        }
        return names;
    };
    std::vector<std::string> uidsBefore, uidsAfter;
    for (const DeviceBefore& d : devs) uidsBefore.push_back(d.uid);
    for (const std::string& c : copiesBefore) uidsBefore.push_back(c);
    for (const kxhost::DeviceRow& d : jobRows) uidsAfter.push_back(w.uid(d.id));
    // The copies the host database records count as recorded too (an earlier copy of a device prepared again).
    for (const kxhost::RecordedCopy& c : w.cat().recordedCopies()) uidsAfter.push_back(c.text);
    const std::set<std::string> recBefore = recorded(uidsBefore), recAfter = recorded(uidsAfter);

    // Nothing an earlier call recorded (a view, a PiT) is sent to the array where the array no longer has it.
    {
        std::set<std::string> gone;
        for (const std::string& uid : uidsBefore) {
            const std::string v = lower(field(uid, 7));
            if (usable(v) && before.viewById(v) == nullptr && before.volumes.count(v) == 0) gone.insert(v);
            const std::string p = field(uid, 9);
            if (usable(p) && p.find('=') == std::string::npos && before.pitNamed(p) == nullptr) gone.insert(lower(p));
        }
        for (const kxsim::RecordedRequest& r : requests) {
            if (r.intrinsic) continue;
            for (const kxsim::RecordedParam& prm : r.params) {
                const std::string text = lower(prm.text);
                for (const std::string& g : gone)
                    if (text.find("\"" + g + "\"") != std::string::npos)
                        out.broken.push_back(r.operation + " sent " + prm.name + " naming " + g +
                                             ", which an earlier call recorded and the array no longer has");
            }
        }
    }

    // Every object of the job the call made, or stopped recording, is recorded or named at error level.
    // (Preparing and unpreparing a device replace or clear its identifier: what it named is the host's
    // to look after.)
    const bool replacesRecord = entry == Entry::Prepare || entry == Entry::Unprepare;
    {
        auto check = [&](const std::string& what, const std::string& path, const std::vector<std::string>& keys,
                         bool wasThere, std::initializer_list<std::string> names, const std::set<std::string>& of) {
            bool recNow = false, recThen = false;
            for (const std::string& k : keys) {
                recNow = recNow || recAfter.count(lower(k)) != 0;
                recThen = recThen || recBefore.count(lower(k)) != 0;
            }
            if (recNow || (wasThere && (!recThen || replacesRecord))) return;
            // A copy or view the call made (new since before it) is the call's: a device it concerns says 60558,
            // unless that device carries an error met before (a refused login, say), the 60558 then said at
            // error level naming it. A group the call made, or an object the call stopped recording, is
            // named at error level at least.
            if (!wasThere && what != "consistency group" && !toldOf(of) && !(named(names) && earlierError(of)))
                out.broken.push_back(what + " the call made left on the array, recorded nowhere, without 60558 on a "
                                            "device it concerns: " + path);
            else if (!named(names) && !toldOf(of))
                out.broken.push_back(what + " left on the array, recorded and named nowhere: " + path);
        };
        for (const auto& [path, p] : after.pits) {
            if (!pitOfVolumes(p, src)) continue;
            check("PiT", path, {p.name}, before.pits.count(path) != 0, {p.name, path}, p.held);
        }
        for (const auto& [path, v] : after.views) {
            if (v.group || after.pits.count(v.pit) == 0 || !pitOfVolumes(after.pits.at(v.pit), src)) continue;
            if (m_I->othersViews.count(path) != 0 || m_I->othersViews.count(v.groupView) != 0) continue;
            const std::string groupName = v.groupView.empty() ? "" : after.views.at(v.groupView).name;
            // A member view mapped to no host is a part of its group view, which is detached whole: it is
            // recorded through any member view of that group view a device records (group unmap detaches the
            // group view holding the recorded member view once every member view reads unmapped, deletion
            // checks every group view of the group PiT). Attaching a group view makes a member view for each
            // volume of the group PiT, also for a device whose own snap or map did not complete. A member
            // view mapped to a host stays its own: it holds the group view back.
            std::vector<std::string> keys{v.id};
            const bool mapped = after.hostsOf.count(v.id) != 0 && !after.hostsOf.at(v.id).empty();
            if (!v.groupView.empty() && !mapped)
                for (const std::string& m : after.views.at(v.groupView).members)
                    if (after.views.count(m) != 0) keys.push_back(after.views.at(m).id);
            check("view", path, keys, before.views.count(path) != 0, {v.id, v.name, groupName, v.groupView},
                  after.pits.at(v.pit).held);
        }
        for (const auto& [path, members] : after.groupMembers) {
            bool ours = false;
            for (const std::string& m : members) ours = ours || src.count(m) != 0;
            if (!ours) continue;
            const std::string& name = after.groupNames.at(path);
            check("consistency group", path, {name, path}, before.groupNames.count(path) != 0, {name, path}, members);
        }
        for (const auto& [replica, source] : after.replicaOf) {
            if (src.count(source) == 0) continue;
            check("target volume", replica, {replica}, before.volumes.count(replica) != 0,
                  {replica, after.volumes.count(replica) ? after.volumes.at(replica) : std::string()}, {source});
        }
    }

    // A status the call gave is one the array does not contradict.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!out.statusSet[k]) continue;
        const int s = rows[k].status;
        const std::string uid = w.uid(rows[k].id);
        const std::size_t at = static_cast<std::size_t>(idx[k]);
        const std::string source = at < m_I->sourcesOf[m_Job].size() ? m_I->sourcesOf[m_Job][at] : "";
        const std::string view = lower(field(uid, 7));
        std::string pitPath;
        const Arr::PiT* pit = eseries(m_Config) ? after.pitNamed(field(uid, 9), &pitPath) : nullptr;
        const bool targetThere = usable(view) && after.volumes.count(view) != 0;
        // The generic copy's pair with its source: its state, 0 when there is none.
        const int pair = targetThere && after.replicaOf.count(view) != 0 && after.replicaOf.at(view) == source
                             ? after.syncOf.at(view)
                             : 0;
        const std::set<std::string> hosts = after.hostsOf.count(view) ? after.hostsOf.at(view) : std::set<std::string>();
        const bool here = hosts.count(m_I->thisHost) != 0;
        std::string wrong;
        switch (s) {
            case 1:
                if (m_Config.engine == Engine::PiT || (m_Config.engine == Engine::Group && !usable(field(uid, 10)))) {
                    bool group = false;
                    for (const auto& [g, base] : after.pitGroups) group = group || base == source;
                    if (!group) wrong = "prepared without a PiT group of its volume";
                } else if (m_Config.engine == Engine::Group) {
                    bool member = false;
                    for (const auto& [g, name] : after.groupNames)
                        member = member || (name == field(uid, 10) && after.groupMembers[g].count(source) != 0);
                    if (!member) wrong = "prepared without its volume in the consistency group it records";
                } else if (!targetThere) {
                    wrong = "prepared without its target volume";
                } else if (m_Config.engine == Engine::Snapshot && pair != 9) {
                    wrong = "prepared without its snapshot's pair quiesced (its state " + std::to_string(pair) + ")";
                } else if (m_Config.engine == Engine::Clone && pair == 0) {
                    wrong = "prepared without its clone's pair with the source";
                }
                break;
            case 5:
                if (eseries(m_Config) ? (pit == nullptr || pit->held.count(source) == 0) : !targetThere)
                    wrong = "snapped without a copy of its volume on the array";
                else if (m_Config.engine == Engine::Snapshot && pair != 6)
                    wrong = "snapped without its snapshot's pair synchronised (its state " + std::to_string(pair) + ")";
                else if (m_Config.engine == Engine::Clone && pair != 0)
                    wrong = "snapped while its clone is still paired with the source (state " + std::to_string(pair) + ")";
                break;
            case 9:
            case 12:
                if (!here) wrong = "mapped (" + std::to_string(s) + ") while its view is not mapped to this host";
                break;
            case 7:
            case 14:
                if (here) wrong = "not mapped (" + std::to_string(s) + ") while its view is mapped to this host";
                // The mapping check's 14 is mapped to no host (unmapping's: no more to this one).
                else if (entry == Entry::IsMapped && !hosts.empty())
                    wrong = "not mapped (" + std::to_string(s) + ") while its view is mapped to " + joinSet(hosts);
                break;
            case 10: {
                // Its view, or a view of its PiT, mapped to another host, and not to this one.
                const auto byOthers = [&](const std::string& id) {
                    const auto h = after.hostsOf.find(id);
                    if (h == after.hostsOf.end()) return false;
                    return std::any_of(h->second.begin(), h->second.end(),
                                       [&](const std::string& host) { return host != m_I->thisHost; });
                };
                bool others = usable(view) && byOthers(view);
                for (const auto& [vp, v] : after.views)
                    others = others || (!v.group && !pitPath.empty() && v.pit == pitPath && byOthers(v.id));
                if (!others || here) wrong = "mapped to another host (10) where no other host maps its view, or this one does";
                break;
            }
            case 20:
                if (eseries(m_Config) && pit != nullptr) {
                    bool older = false;
                    for (const auto& [p, o] : after.pits) older = older || (o.container == pit->container && o.age < pit->age);
                    if (!older) wrong = "deleted while its PiT stays, the oldest of its container";
                }
                // A snapshot or clone deleted leaves nothing of the copy: its target volume is gone.
                if (!eseries(m_Config) && targetThere) wrong = "deleted while its target volume stays";
                break;
            case 24:
                if (eseries(m_Config) ? pit != nullptr : targetThere) wrong = "gone while its copy is on the array";
                break;
            case 22: {
                const std::string key = pitPath + "|" + source;
                const std::uint64_t then = before.restores.count(key) ? before.restores.at(key) : 0;
                const std::uint64_t now = after.restores.count(key) ? after.restores.at(key) : 0;
                if (eseries(m_Config) && now <= then && !fakedRestore) wrong = "rolled back without a restore of its volume";
                break;
            }
            default: break;
        }
        if (!wrong.empty()) out.broken.push_back("device " + std::to_string(idx[k] + 1) + ": " + wrong);
    }

    // A view of its own another host left unmapped that the copy took (mapping reuses one) is the copy's now.
    for (const kxhost::DeviceRow& d : jobRows) {
        const std::string v = lower(field(w.uid(d.id), 7));
        for (const auto& [path, view] : after.views)
            if (!view.group && usable(v) && view.id == v) {
                m_I->othersViews.erase(path);
                m_I->othersViews.erase(view.groupView);
            }
    }
    if (out.before) out.after = observe();

    if (trace) {
        std::cerr << "  " << entryName(entry);
        if (!part.empty()) {
            std::cerr << " (devices";
            for (int k : part) std::cerr << " " << k + 1;
            std::cerr << ")";
        }
        std::cerr << (out.fault.empty() ? "" : " [" + out.fault + "]") << (down ? " [provider unreachable]" : "")
                  << " -> " << out.result << ":";
        for (std::size_t k = 0; k < rows.size(); ++k) {
            std::cerr << " " << out.statuses[k] << (out.statusSet[k] ? "" : "(kept)");
            for (const auto& e : out.errors[k]) std::cerr << " {" << e.first << " " << e.second << "}";
        }
        std::cerr << "\n";
        for (const std::string& b : out.broken) std::cerr << "    BROKEN: " << b << "\n";
        if (std::strcmp(std::getenv("KX_LIFECYCLE_TRACE"), "2") == 0)
            for (std::size_t k = 0; k < jobRows.size() && k < devs.size(); ++k) {
                const std::vector<kxhost::LogLine> lines = w.cat().logLines(jobRows[k].id);
                for (std::size_t l = devs[k].logLines; l < lines.size(); ++l)
                    if (lines[l].level >= 2) std::cerr << "    device " << k + 1 << " says: " << lines[l].text << "\n";
            }
    }
    return out;
}

bool World::act(Act a) {
    opstest::OpsWorld& w = *m_W;
    const std::string& ns = w.nameSpace();
    std::vector<std::string> uids;
    std::vector<std::string> snapNames;
    for (const kxhost::DeviceRow& d : w.cat().devices(m_Job)) {
        uids.push_back(w.uid(d.id));
        snapNames.push_back(d.snapName);
    }
    bool acted = false;
    w.sim().withRepository([&](kxsim::Repository& r) {
        const Arr arr = capture(r, ns);
        // The copy's recorded views (a generic copy's target) on the array, and its PiT.
        std::vector<std::string> views;
        for (const std::string& uid : uids) {
            const std::string v = lower(field(uid, 7));
            if (usable(v) && (arr.viewById(v) != nullptr || arr.volumes.count(v) != 0) &&
                std::find(views.begin(), views.end(), v) == views.end())
                views.push_back(v);
        }
        // The copy's PiTs: each device's in PiT-group mode, the group PiT in consistency-group mode.
        std::vector<std::string> pits;
        for (const std::string& uid : uids) {
            std::string path;
            if (eseries(m_Config) && arr.pitNamed(field(uid, 9), &path) != nullptr &&
                std::find(pits.begin(), pits.end(), path) == pits.end())
                pits.push_back(path);
        }
        auto upper = [](std::string s) {
            for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return s;
        };
        auto mappedAnywhere = [&](const std::string& id) { return arr.hostsOf.count(id) && !arr.hostsOf.at(id).empty(); };
        switch (a) {
            case Act::MapsCopysView:
                // The array's own masking maps a volume to one host: the other host's view serves it as well.
                for (const std::string& v : views)
                    if (m_I->othersMapping.count(v) == 0) {
                        opstest::actor::exposeAlso(r, ns, upper(v), m_I->otherHost);
                        m_I->othersMapping.insert(v);
                        acted = true;
                    }
                break;
            case Act::UnmapsCopysView:
                for (const std::string& v : m_I->othersMapping) {
                    opstest::actor::hideFrom(r, ns, upper(v), m_I->otherHost);
                    acted = true;
                }
                m_I->othersMapping.clear();
                break;
            case Act::AttachesOwnView:
            case Act::LeavesOwnView: {
                std::set<std::string> was;
                for (const auto& [path, v] : arr.views) was.insert(path);
                for (const std::string& pitPath : pits) {
                    const CIMObjectPath pitRef{kxcim::String(pitPath.c_str())};
                    if (a == Act::AttachesOwnView)
                        opstest::actor::attachAndMap(r, ns, pitRef, m_I->otherInitiator);
                    else
                        opstest::actor::attachUnmapped(r, ns, pitRef);
                    acted = true;
                }
                const Arr now = capture(r, ns);
                for (const auto& [path, v] : now.views)
                    if (was.count(path) == 0) m_I->othersViews.insert(path);
                if (a == Act::LeavesOwnView) {
                    // Named as the copy's own views are: the device's snap name, by the view's source.
                    for (const auto& [path, v] : now.views) {
                        if (was.count(path) != 0 || v.group) continue;
                        const CIMInstance* view = r.find(ns, CIMObjectPath(kxcim::String(path.c_str())));
                        if (view == nullptr) continue;
                        CIMObjectPath source;
                        for (const CIMInstance* s : r.referencesTo(ns, view->getPath(), "NETAPP_PiTViewSynchronized", "SyncedElement"))
                            source = refOf(*s, "SystemElement");
                        const std::string id = lower(kxsim::keyOf(source, "DeviceID"));
                        const std::vector<std::string>& src = m_I->sourcesOf[m_Job];
                        for (std::size_t k = 0; k < src.size() && k < snapNames.size(); ++k)
                            if (src[k] == id || (src.size() == 1 && id.empty()))
                                r.setProperty(ns, view->getPath(), "ElementName", CIMValue(kxcim::String(snapNames[k].c_str())));
                    }
                }
                break;
            }
            case Act::RemovesOwnViews:
                for (const std::string& path : m_I->othersViews) {
                    auto v = arr.views.find(path);
                    if (v == arr.views.end()) continue;
                    if (!v->second.groupView.empty()) continue;  // goes with its group view
                    const std::vector<std::string> data =
                        v->second.group ? v->second.members : std::vector<std::string>{path};
                    for (const std::string& d : data)
                        if (arr.views.count(d)) opstest::actor::hideFrom(r, ns, upper(arr.views.at(d).id), m_I->otherHost);
                    kxsim::settings::detachView(r, ns, CIMObjectPath(kxcim::String(path.c_str())));
                    acted = true;
                }
                m_I->othersViews.clear();
                break;
            case Act::RenamesCopysView:
                for (const std::string& v : views)
                    for (const auto& [path, view] : arr.views)
                        if (!view.group && view.id == v) {
                            r.setProperty(ns, CIMObjectPath(kxcim::String(path.c_str())), "ElementName",
                                          CIMValue(kxcim::String(("renamed by " + m_I->otherHost).c_str())));
                            acted = true;
                        }
                break;
            case Act::RemovesCopysView: {
                std::set<std::string> gone;
                for (const std::string& v : views)
                    for (const auto& [path, view] : arr.views) {
                        if (view.group || view.id != v) continue;
                        const std::string target = view.groupView.empty() ? path : view.groupView;
                        bool mapped = false;
                        const std::vector<std::string> data =
                            view.groupView.empty() ? std::vector<std::string>{path} : arr.views.at(view.groupView).members;
                        for (const std::string& d : data) mapped = mapped || mappedAnywhere(arr.views.at(d).id);
                        if (!mapped) gone.insert(target);
                    }
                for (const std::string& g : gone) kxsim::settings::detachView(r, ns, CIMObjectPath(kxcim::String(g.c_str())));
                acted = !gone.empty();
                break;
            }
            case Act::TakesMemberOut: {
                const std::string& volume = m_I->sourcesOf[m_Job].front();
                bool member = false;
                for (const auto& [g, members] : arr.groupMembers) member = member || members.count(volume) != 0;
                if (member && opstest::actor::takeOutOfGroups(r, ns, upper(volume)) == 0) acted = true;
                break;
            }
            case Act::DeletesCopysPiT:
                for (const std::string& pitPath : pits) {
                    bool viewed = false;
                    for (const auto& [path, v] : arr.views) viewed = viewed || v.pit == pitPath;
                    if (!viewed && kxsim::aspects::removePiT(r, ns, CIMObjectPath(kxcim::String(pitPath.c_str()))))
                        acted = true;
                }
                break;
        }
    });
    if (std::getenv("KX_LIFECYCLE_TRACE"))
        std::cerr << "  " << actName(a) << (acted ? "" : " (nothing to act on)") << "\n";
    return acted;
}

std::string World::otherJobStep() {
    opstest::OpsWorld& w = *m_W;
    actAs(w, false);
    const std::vector<std::pair<opstest::BatchFn, const char*>> steps =
        m_I->otherPhase == 0
            ? std::vector<std::pair<opstest::BatchFn, const char*>>{{kxso_prepareDevices, "prepare"},
                                                                   {kxso_snapDevices, "snap"},
                                                                   {kxso_mapSnaps, "map"}}
            : std::vector<std::pair<opstest::BatchFn, const char*>>{{kxso_unmapSnaps, "unmap"},
                                                                   {kxso_deleteSnaps, "delete"}};
    std::string failed;
    for (const auto& [fn, name] : steps) {
        ::testing::TestPartResultArray failures;
        int rc = 0;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            rc = w.run(fn, name, "other");
        }
        if (rc != 0 || failures.size() != 0) {
            failed = std::string("the other job's ") + name + " answered " + std::to_string(rc);
            for (int k = 0; k < failures.size(); ++k) failed += std::string("\n") + failures.GetTestPartResult(k).message();
            break;
        }
    }
    if (failed.empty() && m_I->otherPhase == 1 && m_Config.engine == Engine::Snapshot) {
        // The snapshot engine's deletion detaches its volume and leaves it: the administrator returns it to
        // its pool, so that the job can take copies of those names again.
        std::vector<std::string> targets;
        for (const kxhost::DeviceRow& d : w.cat().devices("other")) targets.push_back(field(w.uid(d.id), 7));
        w.sim().withRepository([&](kxsim::Repository& r) {
            for (const std::string& id : targets)
                for (const CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
                    if (textOf(*v, "DeviceID") != id) continue;
                    const CIMObjectPath volume = v->getPath();
                    for (const CIMInstance* s : r.instancesOf(w.nameSpace(), "CIM_StorageConfigurationService")) {
                        if (kxsim::keyOf(s->getPath(), "SystemName") != kxsim::keyOf(volume, "SystemName")) continue;
                        const kxsim::MethodHandler* h =
                            r.findMethodHandler(w.nameSpace(), s->getClassName().getString().str(), "ReturnToStoragePool");
                        if (h == nullptr) break;
                        kxsim::MethodCall c;
                        c.nameSpace = w.nameSpace();
                        c.target = kxsim::Repository::localPath(s->getPath());
                        c.method = "ReturnToStoragePool";
                        c.in.push_back(kxcim::CIMParamValue("TheElement", CIMValue(kxsim::Repository::localPath(volume))));
                        (*h)(r, c);
                        break;
                    }
                    break;
                }
        });
    }
    m_I->otherPhase = 1 - m_I->otherPhase;
    actAs(w, true);
    if (std::getenv("KX_LIFECYCLE_TRACE"))
        std::cerr << "  the other job " << (m_I->otherPhase == 1 ? "takes and maps a copy" : "unmaps and deletes its copy")
                  << (failed.empty() ? "" : ": " + failed) << "\n";
    return failed;
}

}  // namespace lifecycle
