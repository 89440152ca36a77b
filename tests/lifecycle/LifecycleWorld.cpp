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

struct FaultKind {
    const char* name;
    kxsim::FaultKind kind;
    kxcim::CIMStatusCode code;
    int http;
    bool method;          // meets a method call (counted among the call's method calls)
    kxcim::Uint32 value;  // method answer
    JobEnds job;
    bool carriedOut;
    // Only where the call relies on the method's doing: a hide, an expose, an attach, a restore, the
    // take-back of a member.
    bool acting = false;
};

const FaultKind kKinds[] = {
    {"CIM_ERR_NOT_FOUND", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 0, false, 0, JobEnds::None, false},
    {"CIM_ERR_FAILED", kxsim::FaultKind::CimError, kxcim::CIM_ERR_FAILED, 0, false, 0, JobEnds::None, false},
    {"HTTP 401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401, false, 0, JobEnds::None, false},
    {"HTTP 500", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 500, false, 0, JobEnds::None, false},
    {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, kxcim::CIM_ERR_FAILED, 0, false, 0, JobEnds::None, false},
    {"empty 200 answer", kxsim::FaultKind::EmptyAnswer, kxcim::CIM_ERR_FAILED, 0, false, 0, JobEnds::None, false},
    {"method answers 4", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true, 4, JobEnds::None, false},
    {"method answers 4097", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true, 4097, JobEnds::None, false},
    {"method answers 4096, its job fails", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true, 4096,
     JobEnds::Fails, false},
    {"method answers 4096, its job is not found", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true, 4096,
     JobEnds::NotFound, false},
    {"method answers 4096, its job still runs after the tries", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0,
     true, 4096, JobEnds::Running, false},
    {"method answers 4096 naming no job", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true, 4096,
     JobEnds::None, false},
    {"method answers 0 and does nothing", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true, 0,
     JobEnds::None, false, true},
    {"method answers 4096, its job completes, and does nothing", kxsim::FaultKind::MethodAnswer,
     kxcim::CIM_ERR_FAILED, 0, true, 4096, JobEnds::Completes, false, true},
    {"carried out, its answer names nothing", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true, 0,
     JobEnds::None, true},
    {"carried out, answers 4096, its job completes", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true,
     4096, JobEnds::Completes, true},
    {"carried out, answers 4096, its job is not found", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true,
     4096, JobEnds::NotFound, true},
    {"carried out, answers 4096, its job still runs after the tries", kxsim::FaultKind::MethodAnswer,
     kxcim::CIM_ERR_FAILED, 0, true, 4096, JobEnds::Running, true},
    {"carried out, answers 4096 naming no job", kxsim::FaultKind::MethodAnswer, kxcim::CIM_ERR_FAILED, 0, true, 4096,
     JobEnds::None, true},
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

// The array as the rules look at it. Volume ids are lower case.
struct Arr {
    struct PiT {
        std::string name, container;
        kxcim::Uint64 age = 0;
        std::set<std::string> held;  // volumes it holds a copy of
    };
    struct View {
        bool group = false;      // a consistency-group view (its member views are views of their own)
        std::string name, id, access, pit, groupView;
        std::vector<std::string> members;
    };
    std::map<std::string, PiT> pits;                          // by path
    std::map<std::string, View> views;                        // by path
    std::map<std::string, std::set<std::string>> hostsOf;     // volume id -> hosts it is mapped to
    std::map<std::string, std::string> groupNames;            // consistency group path -> ElementName
    std::map<std::string, std::set<std::string>> groupMembers;  // consistency group path -> volume ids
    std::map<std::string, std::string> pitGroups;             // PiT group path -> base volume id
    std::map<std::string, std::string> volumes;               // volume id -> ElementName (no PiT views)
    std::map<std::string, std::string> replicaOf;             // replica volume id -> source volume id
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
    for (const char* cls : {"NETAPP_PiT", "NETAPP_ConsistencyGroupPiT"})
        for (const CIMInstance* i : r.instancesOf(ns, cls)) {
            Arr::PiT p;
            p.name = textOf(*i, "ElementName");
            p.container = pathText(kxsim::aspects::pitSourceOf(r, ns, i->getPath()));
            p.age = kxsim::aspects::ageOf(*i);
            a.pits.emplace(pathText(i->getPath()), std::move(p));
        }
    for (const CIMInstance* i : r.instancesOf(ns, "NETAPP_ConsistencyGroupPiTView")) {
        Arr::View v;
        v.group = true;
        v.name = textOf(*i, "ElementName");
        v.id = lower(textOf(*i, "InstanceID"));
        v.pit = pathText(kxsim::settings::pitOfView(r, ns, i->getPath()));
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
        for (const CIMObjectPath& v : kxsim::eseries::groupMembers(r, ns, g->getPath()))
            a.groupMembers[path].insert(lower(kxsim::keyOf(v, "DeviceID")));
    }
    for (const CIMInstance* g : r.instancesOf(ns, "NETAPP_PiTGroup"))
        a.pitGroups[pathText(g->getPath())] = lower(kxsim::keyOf(refOf(*g, "BaseVolume"), "DeviceID"));
    for (const CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
        if (v->getClassName().getString().str().find("View") != std::string::npos) continue;
        a.volumes[lower(textOf(*v, "DeviceID"))] = textOf(*v, "ElementName");
    }
    for (const CIMInstance* s : r.instancesOf(ns, "CIM_StorageSynchronized")) {
        const std::string cls = s->getClassName().getString().str();
        if (cls.find("PiTView") != std::string::npos || cls.find("CGPiTView") != std::string::npos) continue;
        a.replicaOf[lower(kxsim::keyOf(refOf(*s, "SyncedElement"), "DeviceID"))] =
            lower(kxsim::keyOf(refOf(*s, "SystemElement"), "DeviceID"));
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

}  // namespace

int faultKinds() { return static_cast<int>(std::size(kKinds)); }
const char* faultKindName(int kind) { return kKinds[kind].name; }

// ---- the world --------------------------------------------------------------------------------

struct World::Impl {
    std::shared_ptr<const opstest::OpsWorld::Saved> start;
    std::map<std::string, std::vector<std::string>> sourcesOf;  // job -> its source volume ids (lower)
    std::set<std::string> othersViews;    // views another host made (paths)
    std::set<std::string> othersMapping;  // the copy's volumes another host maps (ids)
    int otherPhase = 0;                   // the second job: 0 nothing, 1 its copy mapped
    std::string thisHost, otherHost, otherInitiator;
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
    m_I->othersViews.clear();
    m_I->othersMapping.clear();
    m_I->otherPhase = 0;
}

CopySeen World::seen() {
    CopySeen s;
    Arr a;
    m_W->sim().withRepository([&](kxsim::Repository& r) { a = capture(r, m_W->nameSpace()); });
    const std::vector<kxhost::DeviceRow> rows = m_W->cat().devices(m_Job);
    s.viewExists = s.mappedHere = !rows.empty();
    std::set<std::string> containers;
    for (const kxhost::DeviceRow& d : rows) {
        const std::string uid = m_W->uid(d.id);
        const std::string view = lower(field(uid, 7));
        if (eseries(m_Config)) {
            std::string path;
            if (const Arr::PiT* p = a.pitNamed(field(uid, 9), &path)) {
                s.pit = true;
                containers.insert(p->container);
                int views = 0;
                for (const auto& [vp, v] : a.views)
                    if (v.pit == path && (v.group || v.groupView.empty())) ++views;
                s.views = std::max(s.views, views);
            }
            if (usable(field(uid, 10)) && m_Config.engine == Engine::Group)
                for (const auto& [gp, name] : a.groupNames)
                    if (name == field(uid, 10)) s.group = true;
        } else if (usable(view) && a.volumes.count(view) != 0) {
            s.pit = true;
        }
        const bool exists = usable(view) && (a.viewById(view) != nullptr || a.volumes.count(view) != 0);
        s.viewExists = s.viewExists && exists;
        const std::set<std::string>& hosts = a.hostsOf[view];
        s.mappedHere = s.mappedHere && exists && hosts.count(m_I->thisHost) != 0;
    }
    for (const std::string& c : containers) {
        int n = 0;
        for (const auto& [p, pit] : a.pits) n += pit.container == c ? 1 : 0;
        s.pits = std::max(s.pits, n);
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

CallOutcome World::call(Entry entry, const std::optional<FaultPick>& fault) {
    opstest::OpsWorld& w = *m_W;
    const std::string& ns = w.nameSpace();
    const bool trace = std::getenv("KX_LIFECYCLE_TRACE") != nullptr;
    CallOutcome out;
    actAs(w, true);
    const opstest::BatchFn fn = fnOf(entry);
    // Failures the host's per-call check adds become the call's broken rules.
    auto runChecked = [&](std::vector<std::string>& broken) {
        ::testing::TestPartResultArray failures;
        int rc = 0;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            rc = w.run(fn, entryName(entry), m_Job);
        }
        for (int k = 0; k < failures.size(); ++k) broken.push_back(failures.GetTestPartResult(k).message());
        return rc;
    };

    // The fault: where it falls is taken from the call's healthy run from the same state.
    std::optional<kxsim::Fault> planted;
    bool fakedRestore = false;
    if (fault) {
        const FaultKind& k = kKinds[fault->kind];
        const auto saved = w.save();
        std::vector<std::string> ignored;
        w.sim().clearRequests();
        runChecked(ignored);
        const std::vector<kxsim::RecordedRequest> healthy = w.sim().requests();
        w.restore(*saved);
        actAs(w, true);
        std::vector<std::size_t> at;  // indices (from 0) of the requests the kind may meet
        const auto acting = [](const kxsim::RecordedRequest& r) {
            if (r.intrinsic) return false;
            if (r.operation == "HidePaths" || r.operation == "ExposePaths" || r.operation == "RemoveMembers") return true;
            const kxsim::RecordedParam* op = r.param("Operation");
            return (r.operation == "ModifySettingsDefineState" || r.operation == "ModifyListSettingsDefineState") &&
                   op != nullptr && (op->text == "5" || op->text == "32768");
        };
        for (std::size_t i = 0; i < healthy.size(); ++i)
            if ((!k.method || !healthy[i].intrinsic) && (!k.acting || acting(healthy[i]))) at.push_back(i);
        if (!at.empty()) {
            const std::size_t pick = at[static_cast<std::size_t>(fault->position) * at.size() / 1000];
            kxsim::Fault f;
            f.kind = k.kind;
            f.cimCode = k.code;
            f.httpStatus = k.http;
            f.times = 1;
            f.callNumber = static_cast<unsigned>(pick + 1);
            if (k.method) {
                unsigned nth = 0;
                for (std::size_t i = 0; i <= pick; ++i) nth += healthy[i].intrinsic ? 0 : 1;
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
            planted = f;
            // A restore answered done that did nothing shows in nothing the plug-in can read.
            const kxsim::RecordedParam* op = healthy[pick].param("Operation");
            fakedRestore = k.method && !k.carriedOut && (k.value == 0 || k.job == JobEnds::Completes) &&
                           op != nullptr && (op->text == "32768" || healthy[pick].operation == "ModifySynchronization");
            out.fault = std::string(k.name) + " at request " + std::to_string(pick + 1) + " of " +
                        std::to_string(healthy.size()) + " (" + healthy[pick].operation +
                        (healthy[pick].className.empty() ? "" : " " + healthy[pick].className) + ")";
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
    for (const kxhost::DeviceRow& d : w.cat().devices(m_Job))
        devs.push_back({d.id, w.uid(d.id), w.cat().logLines(d.id).size()});

    if (planted) w.sim().inject(*planted);
    w.sim().clearRequests();
    out.result = runChecked(out.broken);
    w.sim().clearFaults();
    const std::vector<kxsim::RecordedRequest> requests = w.sim().requests();

    // After.
    Arr after;
    w.sim().withRepository([&](kxsim::Repository& r) { after = capture(r, ns); });
    const std::vector<kxhost::DeviceRow> rows = w.cat().devices(m_Job);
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
    for (std::size_t k = 0; k < rows.size() && k < devs.size(); ++k) {
        const std::vector<kxhost::LogLine> lines = w.cat().logLines(rows[k].id);
        for (std::size_t l = devs[k].logLines; l < lines.size(); ++l)
            if (lines[l].level >= 2) said += lower(lines[l].text) + "\n";
        for (const auto& e : out.errors[k]) said += lower(e.second) + "\n";
    }
    auto named = [&](std::initializer_list<std::string> names) {
        for (const std::string& n : names)
            if (!n.empty() && said.find(lower(n)) != std::string::npos) return true;
        return false;
    };

    // What the job's records name, before and after.
    const std::set<std::string> src(m_I->sourcesOf[m_Job].begin(), m_I->sourcesOf[m_Job].end());
    auto recorded = [&](const std::vector<std::string>& uids) {
        std::set<std::string> names;
        for (const std::string& uid : uids)
            for (int f : {7, 9, 10})
                if (usable(field(uid, f))) names.insert(lower(field(uid, f)));
        return names;
    };
    std::vector<std::string> uidsBefore, uidsAfter;
    for (const DeviceBefore& d : devs) uidsBefore.push_back(d.uid);
    for (const std::string& c : copiesBefore) uidsBefore.push_back(c);
    for (const kxhost::DeviceRow& d : rows) uidsAfter.push_back(w.uid(d.id));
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
                         bool wasThere, std::initializer_list<std::string> names) {
            bool recNow = false, recThen = false;
            for (const std::string& k : keys) {
                recNow = recNow || recAfter.count(lower(k)) != 0;
                recThen = recThen || recBefore.count(lower(k)) != 0;
            }
            if (recNow || (wasThere && (!recThen || replacesRecord))) return;
            if (!named(names)) out.broken.push_back(what + " left on the array, recorded and named nowhere: " + path);
        };
        for (const auto& [path, p] : after.pits) {
            if (!pitOfVolumes(p, src)) continue;
            check("PiT", path, {p.name}, before.pits.count(path) != 0, {p.name, path});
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
            check("view", path, keys, before.views.count(path) != 0, {v.id, v.name, groupName, v.groupView});
        }
        for (const auto& [path, members] : after.groupMembers) {
            bool ours = false;
            for (const std::string& m : members) ours = ours || src.count(m) != 0;
            if (!ours) continue;
            const std::string& name = after.groupNames.at(path);
            check("consistency group", path, {name, path}, before.groupNames.count(path) != 0, {name, path});
        }
        for (const auto& [replica, source] : after.replicaOf) {
            if (src.count(source) == 0) continue;
            check("target volume", replica, {replica}, before.volumes.count(replica) != 0,
                  {replica, after.volumes.count(replica) ? after.volumes.at(replica) : std::string()});
        }
    }

    // A status the call gave is one the array does not contradict.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!out.statusSet[k]) continue;
        const int s = rows[k].status;
        const std::string uid = w.uid(rows[k].id);
        const std::string source = k < m_I->sourcesOf[m_Job].size() ? m_I->sourcesOf[m_Job][k] : "";
        const std::string view = lower(field(uid, 7));
        std::string pitPath;
        const Arr::PiT* pit = eseries(m_Config) ? after.pitNamed(field(uid, 9), &pitPath) : nullptr;
        const bool targetThere = usable(view) && after.volumes.count(view) != 0;
        const std::set<std::string> hosts = after.hostsOf.count(view) ? after.hostsOf.at(view) : std::set<std::string>();
        const bool here = hosts.count(m_I->thisHost) != 0;
        std::string wrong;
        switch (s) {
            case 1:
                if (m_Config.engine == Engine::PiT) {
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
                }
                break;
            case 5:
                if (eseries(m_Config) ? (pit == nullptr || pit->held.count(source) == 0) : !targetThere)
                    wrong = "snapped without a copy of its volume on the array";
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
        if (!wrong.empty()) out.broken.push_back("device " + std::to_string(k + 1) + ": " + wrong);
    }

    if (trace) {
        std::cerr << "  " << entryName(entry) << (out.fault.empty() ? "" : " [" + out.fault + "]") << " -> "
                  << out.result << ":";
        for (std::size_t k = 0; k < rows.size(); ++k) {
            std::cerr << " " << out.statuses[k] << (out.statusSet[k] ? "" : "(kept)");
            for (const auto& e : out.errors[k]) std::cerr << " {" << e.first << " " << e.second << "}";
        }
        std::cerr << "\n";
        for (const std::string& b : out.broken) std::cerr << "    BROKEN: " << b << "\n";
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
        // A view of its own it left unmapped that the copy took (mapping reuses one) is the copy's now.
        for (const std::string& uid : uids)
            for (const auto& [path, v] : arr.views)
                if (!v.group && usable(field(uid, 7)) && v.id == lower(field(uid, 7))) {
                    m_I->othersViews.erase(path);
                    m_I->othersViews.erase(v.groupView);
                }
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
