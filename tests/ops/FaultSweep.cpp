#include "ops/FaultSweep.h"

#include "host/cli/HostSession.h"
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

using opstest::field;

const char* const kOwn = "own";
const char* const kThisHost = "backup-host-01";

Entry entryOf(EntryKind kind) {
    switch (kind) {
        case EntryKind::Delete: return {kind, kxso_deleteSnaps, "delete", 20, 21};
        case EntryKind::Reconcile: return {kind, kxso_reconcileSnaps, "reconcile", 24, 5};
        case EntryKind::Unmap: return {kind, kxso_unmapSnaps, "unmap", 0, 15};
        case EntryKind::Revert: return {kind, kxso_revertSnaps, "revert", 0, 23};
        case EntryKind::Map: return {kind, kxso_mapSnaps, "map", 0, 11};
        case EntryKind::Prepare: return {kind, kxso_prepareDevices, "prepare", 0, 2};
        case EntryKind::Snap: return {kind, kxso_snapDevices, "snap", 0, 6};
        case EntryKind::IsMapped: return {kind, kxso_isMapped, "isMapped", 0, 11};
    }
    return {kind, nullptr, "", 0, 0};
}

const char* callName(Call c) {
    switch (c) {
        case Call::DeleteOldest: return "DeleteOldest";
        case Call::DeleteYounger: return "DeleteYounger";
        case Call::DeleteUnrecordedView: return "DeleteUnrecordedView";
        case Call::Delete: return "Delete";
        case Call::ReconcileRecorded: return "ReconcileRecorded";
        case Call::ReconcileRemoved: return "ReconcileRemoved";
        case Call::UnmapKeep: return "UnmapKeepView";
        case Call::Unmap: return "Unmap";
        case Call::Revert: return "Revert";
        case Call::Map: return "Map";
        case Call::IsMapped: return "IsMapped";
        case Call::Prepare: return "Prepare";
        case Call::PrepareAtLimit: return "PrepareAtGroupLimit";
        case Call::Snap: return "Snap";
    }
    return "?";
}

Entry entryOf(Call c) {
    switch (c) {
        case Call::DeleteOldest:
        case Call::DeleteYounger:
        case Call::DeleteUnrecordedView:
        case Call::Delete: return entryOf(EntryKind::Delete);
        case Call::ReconcileRecorded:
        case Call::ReconcileRemoved: return entryOf(EntryKind::Reconcile);
        case Call::UnmapKeep:
        case Call::Unmap: return entryOf(EntryKind::Unmap);
        case Call::Revert: return entryOf(EntryKind::Revert);
        case Call::Map: return entryOf(EntryKind::Map);
        case Call::IsMapped: return entryOf(EntryKind::IsMapped);
        case Call::Prepare:
        case Call::PrepareAtLimit: return entryOf(EntryKind::Prepare);
        case Call::Snap: return entryOf(EntryKind::Snap);
    }
    return entryOf(EntryKind::Delete);
}

// The status that says an entry point's work on a device is done (0: none single, the mapping check).
static int successStatus(EntryKind kind) {
    switch (kind) {
        case EntryKind::Delete: return 20;
        case EntryKind::Unmap: return 14;
        case EntryKind::Revert: return 22;
        case EntryKind::Map: return 12;
        case EntryKind::Prepare: return 1;
        case EntryKind::Snap: return 5;
        case EntryKind::Reconcile:
        case EntryKind::IsMapped: return 0;
    }
    return 0;
}

bool deviceFailed(const Entry& entry, const kxhost::DeviceRow& d, bool statusSet, const kxhost::DeviceRow* healthy,
                  bool healthyFailed, bool copyShown) {
    if (healthy != nullptr && d.status == healthy->status && healthyFailed) return true;
    switch (entry.kind) {
        case EntryKind::Delete: return d.status != 20 || !statusSet;
        case EntryKind::Unmap: return d.status != 14 || !statusSet;
        case EntryKind::Revert: return d.status != 22 || !statusSet;
        case EntryKind::Map: return d.status != 12 || !statusSet;
        case EntryKind::Prepare: return d.status != 1 || !statusSet;
        case EntryKind::Snap: return d.status != 5 || !statusSet;
        case EntryKind::IsMapped:
            return !statusSet || (d.status != 7 && d.status != 9 && d.status != 10 && d.status != 12 && d.status != 14);
        case EntryKind::Reconcile:
            // Reconciliation keeps 5 both for a copy found and for one it could not check: the one it
            // could not check (or whose gone copy's clean-up failed) carries the error that says so; a
            // copy found has its PiT on the array; a gone one (24) was given that status by the call.
            if (d.errorCode != 0) return true;
            if (d.status == 24) return !statusSet;
            return d.status != 5 || !copyShown;
    }
    return true;
}

int identityOf(const std::string& job) {
    if (job.rfind(kOwn, 0) == 0 || job == "foreign") return 41;
    if (job == "otherA") return 42;
    if (job == "otherB") return 43;
    return 44;
}

void actAs(OpsWorld& w, const std::string& job, int controlHost) {
    w.cat().setSetting("value.18", std::to_string(identityOf(job)));
    w.cat().setSetting(kxhost::keys::kControlHostId, std::to_string(controlHost));
}

::testing::AssertionResult ran(OpsWorld& w, BatchFn fn, const char* entry, const std::string& job, int want) {
    const int rc = w.run(fn, entry, job);
    if (rc != want) {
        std::string statuses;
        for (int s : w.statuses(job)) statuses += " " + std::to_string(s);
        return ::testing::AssertionFailure() << job << ": " << entry << " answered " << rc << ", statuses" << statuses;
    }
    return ::testing::AssertionSuccess();
}

std::string textOf(const kxcim::CIMInstance& i, const char* property) {
    const kxcim::Uint32 at = i.findProperty(kxcim::CIMName(property));
    if (at == kxcim::PEG_NOT_FOUND) return "";
    const kxcim::CIMValue v = i.getProperty(at).getValue();
    return v.isNull() ? "" : v.toString().str();
}

namespace {

std::string pathText(const kxcim::CIMObjectPath& p) { return kxsim::Repository::localPath(p).toString().str(); }

kxcim::CIMObjectPath refOf(const kxcim::CIMInstance& i, const char* property) {
    kxcim::CIMObjectPath p;
    const kxcim::Uint32 at = i.findProperty(kxcim::CIMName(property));
    if (at != kxcim::PEG_NOT_FOUND) i.getProperty(at).getValue().get(p);
    return p;
}

// ---- what is on the array ------------------------------------------------------------------------

struct ArrayObject {
    std::string kind;
    std::string name;               // ElementName, InstanceID, or for a mapping its volume's name
    std::vector<std::string> refs;  // group view: its member views; mapping: the volume; view basis: PiT, view
    std::string host;               // mapping: the host (its view's ElementName)
    std::string volumeId;           // mapping: the volume's DeviceID; PiT view: its own
    std::string container;          // PiT, group PiT: the source volume or group it is a PiT of
    std::uint64_t age = 0;          // PiT, group PiT: the key the array orders its container by
    std::string access;             // PiT view: its Access
    std::uint64_t restores = 0;     // PiT, group PiT: the restores from it the array accepted
    // PiT, group PiT: the volumes (DeviceIDs, lower case) it holds a copy of, and for each the restores
    // of that volume from it.
    std::map<std::string, std::uint64_t> held;
    // PiT, group PiT: every volume (lower case) the array restored from it, with how often: one it no
    // longer holds too (taken out of the group after its restore).
    std::map<std::string, std::uint64_t> restoredOf;
};
using ArrayState = std::map<std::string, ArrayObject>;  // by object path (without host and namespace)

// What each class of the namespace is to a capture (by class name), worked out at its first
// instance: the classes do not change while a test runs.
using ClassRoles = std::map<std::string, std::vector<bool>>;

ArrayState capture(const kxsim::Repository& r, const std::string& ns, ClassRoles& rolesOf) {
    static const std::pair<const char*, const char*> kTracked[] = {
        {"NETAPP_PiT", "PiT"},
        {"NETAPP_ConsistencyGroupPiT", "group PiT"},
        {"NETAPP_PiTGroup", "PiT group"},
        {"NETAPP_ConsistencyGroup", "consistency group"},
        {"NETAPP_PiTView", "PiT view"},
        {"NETAPP_ConsistencyGroupPiTView", "group view"}};
    constexpr int kTrackedCount = static_cast<int>(std::size(kTracked));
    // What else a capture reads: which PiT a view is based on, a PiT's container (its settings
    // state), a group view's members, mappings, and the volumes and host views mappings name.
    static const char* const kRead[] = {"NETAPP_ViewBasedOnPiT", "CIM_SettingsDefineState",
                                        "CIM_OrderedMemberOfCollection", "CIM_ProtocolControllerForUnit",
                                        "CIM_StorageVolume", "CIM_SCSIProtocolController", "CIM_MemberOfCollection"};
    enum { kBasis = kTrackedCount, kSettings, kMember, kMapping, kVolume, kHostView, kGroupMember, kRoles };
    // One pass over the namespace.
    std::vector<std::vector<const kxcim::CIMInstance*>> byRole(kRoles);
    for (const kxcim::CIMInstance* i : r.allInstances(ns)) {
        const std::string& cls = i->getClassName().getString().str();
        auto known = rolesOf.find(cls);
        if (known == rolesOf.end()) {
            std::vector<bool> roles(kRoles, false);
            // A tracked object is of the first tracked class it is one of.
            for (int k = 0; k < kTrackedCount; ++k)
                if (r.isA(ns, cls, kTracked[k].first)) {
                    roles[k] = true;
                    break;
                }
            for (int k = kBasis; k < kRoles; ++k) roles[k] = r.isA(ns, cls, kRead[k - kBasis]);
            known = rolesOf.emplace(cls, std::move(roles)).first;
        }
        for (int k = 0; k < kRoles; ++k)
            if (known->second[k]) byRole[k].push_back(i);
    }
    std::map<std::string, std::string> containerOf;  // PiT -> the volume or group it is a PiT of
    for (const kxcim::CIMInstance* s : byRole[kSettings])
        containerOf.emplace(pathText(refOf(*s, "SettingData")), pathText(refOf(*s, "ManagedElement")));
    // Volumes and host views by system and DeviceID (their keys besides the class names).
    std::map<std::pair<std::string, std::string>, const kxcim::CIMInstance*> volumes, hostViews;
    for (const kxcim::CIMInstance* i : byRole[kVolume]) volumes.emplace(std::make_pair(textOf(*i, "SystemName"), textOf(*i, "DeviceID")), i);
    for (const kxcim::CIMInstance* i : byRole[kHostView])
        hostViews.emplace(std::make_pair(textOf(*i, "SystemName"), textOf(*i, "DeviceID")), i);
    auto named = [](const auto& in, const kxcim::CIMObjectPath& p) -> const kxcim::CIMInstance* {
        auto it = in.find(std::make_pair(kxsim::keyOf(p, "SystemName"), kxsim::keyOf(p, "DeviceID")));
        return it == in.end() ? nullptr : it->second;
    };
    // Consistency-group memberships (a volume in a replication group), and each group's volumes.
    std::map<std::string, std::vector<std::string>> groupVolumes;  // group -> its volumes' DeviceIDs
    std::vector<std::pair<const kxcim::CIMInstance*, const kxcim::CIMInstance*>> memberships;  // association, volume
    for (const kxcim::CIMInstance* m : byRole[kGroupMember]) {
        const kxcim::CIMObjectPath collection = refOf(*m, "Collection");
        const std::string cls = collection.getClassName().getString().str();
        if (cls.size() < 17 || kxsim::lower(cls.substr(cls.size() - 17)) != "_consistencygroup") continue;
        const kxcim::CIMInstance* v = named(volumes, refOf(*m, "Member"));
        if (v == nullptr) continue;
        groupVolumes[pathText(collection)].push_back(kxsim::lower(textOf(*v, "DeviceID")));
        memberships.emplace_back(m, v);
    }
    std::map<std::string, std::vector<std::string>> membersOf;  // group view -> its member volumes
    for (const kxcim::CIMInstance* m : byRole[kMember]) {
        const kxcim::CIMObjectPath memberPath = refOf(*m, "Member");
        if (named(volumes, memberPath) == nullptr) continue;
        const std::string member = pathText(memberPath);
        std::vector<std::string>& members = membersOf[pathText(refOf(*m, "Collection"))];
        if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(member);
    }

    ArrayState out;
    for (int k = 0; k < kTrackedCount; ++k) {
        const std::string kind = kTracked[k].second;
        for (const kxcim::CIMInstance* i : byRole[k]) {
            const std::string path = pathText(i->getPath());
            ArrayObject o{kind, textOf(*i, "ElementName"), {}, "", "", "", 0, "", 0, {}, {}};
            if (o.name.empty()) o.name = textOf(*i, "InstanceID");
            if (kind == "group view") o.refs = membersOf[path];
            if (kind == "PiT view") {
                o.volumeId = textOf(*i, "DeviceID");
                o.access = textOf(*i, "Access");
            }
            if (kind == "PiT" || kind == "group PiT") {
                auto c = containerOf.find(path);
                o.container = c == containerOf.end() ? pathText(kxcim::CIMObjectPath()) : c->second;
                o.age = kxsim::aspects::ageOf(*i);
                o.restores = kxsim::settings::restoresOf(r, ns, i->getPath());
                std::vector<std::string> held;
                if (kind == "group PiT" && kxsim::aspects::holdingsRecorded(r, ns, i->getPath()))
                    held = kxsim::aspects::heldVolumes(r, ns, i->getPath());
                else if (kind == "group PiT")
                    held = groupVolumes[o.container];
                else
                    held = {kxsim::lower(kxsim::keyOf(kxcim::CIMObjectPath(kxcim::String(o.container.c_str())), "DeviceID"))};
                for (const std::string& v : held) o.held[v] = kxsim::settings::restoresOfVolume(r, ns, i->getPath(), v);
                if (o.restores != 0)
                    for (const auto& [key, v] : volumes)
                        if (const std::uint64_t n =
                                kxsim::settings::restoresOfVolume(r, ns, i->getPath(), kxsim::lower(textOf(*v, "DeviceID"))))
                            o.restoredOf[kxsim::lower(textOf(*v, "DeviceID"))] = n;
            }
            out.emplace(path, std::move(o));
        }
    }
    for (const kxcim::CIMInstance* i : byRole[kBasis])
        out.emplace(pathText(i->getPath()),
                    ArrayObject{"view basis", "", {pathText(refOf(*i, "Antecedent")), pathText(refOf(*i, "Dependent"))}, "", "", "", 0, "", 0, {}, {}});
    for (const auto& [m, v] : memberships)
        out.emplace(pathText(m->getPath()),
                    ArrayObject{"member", textOf(*v, "ElementName") + " in " + pathText(refOf(*m, "Collection")),
                                {pathText(refOf(*m, "Collection")), pathText(v->getPath())}, "", textOf(*v, "DeviceID"),
                                "", 0, "", 0, {}, {}});
    for (const kxcim::CIMInstance* i : byRole[kMapping]) {
        const kxcim::CIMObjectPath volume = refOf(*i, "Dependent"), controller = refOf(*i, "Antecedent");
        const kxcim::CIMInstance* v = named(volumes, volume);
        const kxcim::CIMInstance* c = named(hostViews, controller);
        ArrayObject o{"mapping", "of " + (v ? textOf(*v, "ElementName") : volume.toString().str()),
                      {pathText(volume), pathText(controller)}, c ? textOf(*c, "ElementName") : "",
                      v ? textOf(*v, "DeviceID") : "", "", 0, "", 0, {}, {}};
        out.emplace(pathText(i->getPath()), std::move(o));
    }
    return out;
}

// The array's host views (by path) that serve an initiator port other than these.
std::set<std::string> servingOtherPorts(const kxsim::Repository& r, const std::string& ns, const std::set<std::string>& ports) {
    std::map<std::string, std::set<std::string>> privilegesOf;  // host view -> its privileges
    for (const kxcim::CIMInstance* t : r.instancesOf(ns, "CIM_AuthorizedTarget"))
        privilegesOf[pathText(refOf(*t, "TargetElement"))].insert(pathText(refOf(*t, "Privilege")));
    std::map<std::string, std::set<std::string>> portsOf;  // privilege -> its ports
    for (const kxcim::CIMInstance* a : r.instancesOf(ns, "CIM_AuthorizedSubject")) {
        const kxcim::CIMInstance* id = r.find(ns, refOf(*a, "PrivilegedElement"));
        if (id != nullptr) portsOf[pathText(refOf(*a, "Privilege"))].insert(kxsim::lower(textOf(*id, "StorageID")));
    }
    std::set<std::string> out;
    for (const auto& [view, privileges] : privilegesOf)
        for (const std::string& p : privileges)
            for (const std::string& port : portsOf[p])
                if (ports.count(port) == 0) out.insert(view);
    return out;
}

// Whether a mapping is another host's: to another host's view, or to a view of this host's that also
// serves another machine's port (notAlone: those views, by path).
bool othersMapping(const ArrayObject& mapping, const std::set<std::string>& notAlone) {
    return mapping.host != kThisHost || (mapping.refs.size() > 1 && notAlone.count(mapping.refs[1]) != 0);
}

// Whether a volume (by DeviceID) is mapped by another host.
bool mappedByOthers(const ArrayState& s, const std::string& volumeId, const std::set<std::string>& notAlone) {
    for (const auto& [path, o] : s)
        if (o.kind == "mapping" && !volumeId.empty() && o.volumeId == volumeId && othersMapping(o, notAlone)) return true;
    return false;
}

// The hosts a volume (by DeviceID) is mapped to.
std::set<std::string> hostsOf(const ArrayState& s, const std::string& volumeId) {
    std::set<std::string> out;
    if (volumeId.empty()) return out;
    for (const auto& [path, o] : s)
        if (o.kind == "mapping" && o.volumeId == volumeId) out.insert(o.host);
    return out;
}

// Whether a PiT (or group PiT) is on the array of that system: its container (a volume or a group)
// names the system. Any array when the system is not known.
bool onArray(const ArrayObject& pit, const std::string& system) {
    return system.empty() || system == "null" || pit.container.find(system) != std::string::npos;
}

// Whether a PiT older than this one stays in its container.
bool olderPiTStays(const ArrayState& s, const ArrayObject& pit) {
    for (const auto& [path, o] : s)
        if (o.kind == pit.kind && o.container == pit.container && o.age < pit.age) return true;
    return false;
}

// Views based on each PiT (by the PiT's path).
std::map<std::string, int> viewsPerPiT(const ArrayState& s) {
    std::map<std::string, int> out;
    for (const auto& [path, o] : s)
        if (o.kind == "view basis") ++out[o.refs[0]];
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

// The key values (DeviceID, InstanceID) a path text holds.
std::vector<std::string> keyValues(const std::string& path) {
    std::vector<std::string> out;
    for (const char* key : {"DeviceID=", "InstanceID="}) {
        for (std::size_t at = path.find(key); at != std::string::npos; at = path.find(key, at + 1)) {
            std::size_t from = at + std::strlen(key);
            while (from < path.size() && (path[from] == '"' || path[from] == '\\')) ++from;
            std::size_t to = from;
            while (to < path.size() && path[to] != '"' && path[to] != '\\') ++to;
            if (to > from) out.push_back(path.substr(from, to - from));
        }
    }
    return out;
}

// Whether the text holds the token as a whole word (not as the start of a longer id).
bool holdsToken(const std::string& text, const std::string& token) {
    if (token.empty() || token == "null") return false;
    const std::string t = kxsim::lower(text), k = kxsim::lower(token);
    for (std::size_t at = t.find(k); at != std::string::npos; at = t.find(k, at + 1)) {
        const std::size_t end = at + k.size();
        const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(t[at - 1]));
        const bool after = end == t.size() || !std::isalnum(static_cast<unsigned char>(t[end]));
        if (before && after) return true;
    }
    return false;
}

// Whether a read asks for what an object is mapped through: its associations with protocol
// controllers, or all its associations.
bool readsMappings(const kxsim::RecordedRequest& r) {
    if (r.operation.rfind("Associator", 0) != 0 && r.operation.rfind("Reference", 0) != 0) return false;
    bool filtered = false, controllers = false;
    for (const char* p : {"AssocClass", "ResultClass"}) {
        const kxsim::RecordedParam* v = r.param(p);
        if (v == nullptr || v->isNull || v->text.empty()) continue;
        filtered = true;
        controllers = controllers || kxsim::lower(v->text).find("protocolcontroller") != std::string::npos;
    }
    return !filtered || controllers;
}

// A broken rule: which one, and what happened.
struct Violation {
    std::string rule;
    std::string text;
};

// What a request of the call did to a view another host made meanwhile (detached, renamed, given
// another Access, exposed), and whether the view was mapped to a host then.
struct ActorViewEvent {
    std::uint64_t sequence;
    std::string view;  // its path
    std::string text;
    bool mapped;
    std::string pit;  // the PiT (group PiT) it is a view of
};

// The PiT (group PiT) a view is based on (a member view: through its group view), "" when not known.
std::string pitOfView(const ArrayState& s, const std::string& view) {
    std::string based = view;
    for (const auto& [path, o] : s)
        if (o.kind == "group view" && std::find(o.refs.begin(), o.refs.end(), view) != o.refs.end()) based = path;
    for (const auto& [path, o] : s)
        if (o.kind == "view basis" && o.refs.size() > 1 && o.refs[1] == based) return o.refs[0];
    return std::string();
}

// Follows the array through one run: after each request that can change it, what went and by which
// request, and each view removed while the array showed it mapped.
struct Tracker {
    std::string ns;
    std::shared_ptr<ClassRoles> roles;
    ArrayState current;
    std::set<std::string> notAlone;  // this host's views that serve another machine's port too
    // A deletion detaches a view mapped to this host alone; no other view while it is mapped.
    bool mayDetachOwnMapped = false;
    std::map<std::string, std::uint64_t> removedBy;  // object path -> request index (from 1)
    std::vector<Violation> duringRun;
    // Views (by DeviceID) not made by another host that another host mapped while the call ran, and
    // those of them whose mappings a later read of the call asked for: such a view is another host's
    // to the call only once the call read its mappings after the other host's mapping.
    std::set<std::string> mappedLate, lookedAgain;
    std::shared_ptr<const std::set<std::string>> othersMade;  // the views another host made (paths)
    std::map<std::string, std::uint64_t> madeAt;             // each of them: the request it came with
    std::vector<ActorViewEvent> actorViewEvents;
    // The array just before another host acted while the request's answer was held (set by the
    // action): what changed after it is the other host's doing, not the request's.
    std::optional<ArrayState> beforeActor;
    // Volumes (DeviceIDs) the array showed mapped by another host at any time of the run.
    std::set<std::string> mappedByOthersEver;
    // The device (its index in the job) whose step the call was in at each request: the last one that
    // logged a line before it (-1: none yet).
    std::shared_ptr<const std::atomic<int>> step;
    std::map<std::uint64_t, int> stepOf;

    // Whether the view is another host's to the call when the request comes.
    bool othersToTheCall(const std::string& volumeId) const {
        return mappedLate.count(volumeId) == 0 || lookedAgain.count(volumeId) != 0;
    }

    void observe(const kxsim::RecordedRequest& rec, const kxsim::Repository& r) {
        stepOf[rec.sequence] = step ? step->load() : -1;
        const bool read = isRead(rec);
        if (read && readsMappings(rec))
            for (const std::string& v : mappedLate)
                if (holdsToken(rec.objectPath, v)) lookedAgain.insert(v);
        // A faulted read may have let another host act meanwhile.
        if (read && rec.fault.empty()) return;
        ArrayState now = capture(r, ns, *roles);
        // What the request itself left: the array before another host acted while its answer was held.
        const ArrayState& left = beforeActor ? *beforeActor : now;
        for (const std::string& p : *othersMade) madeAt.emplace(p, rec.sequence);
        othersViewsKept(rec, left);
        actorsViews(rec, left);
        for (const auto& [path, o] : current) {
            if (left.count(path) != 0) continue;
            removedBy.emplace(path, rec.sequence);
            if (o.kind != "group view" && o.kind != "PiT view") continue;
            // A member view goes only with its group view: detached alone, it splits the group view, whose
            // other member views then stand for a copy that no longer holds every volume.
            if (o.kind == "PiT view")
                for (const auto& [gp, g] : current)
                    if (g.kind == "group view" && left.count(gp) != 0 &&
                        std::find(g.refs.begin(), g.refs.end(), path) != g.refs.end())
                        duringRun.push_back({"member view detached alone",
                                             "member view " + o.name + " [" + path + "] of group view " + g.name +
                                                 " detached by request " + std::to_string(rec.sequence) + " (" +
                                                 describe(rec) + ") while its group view stays"});
            // A member view that goes with its group view is said with the group view.
            if (o.kind == "PiT view") {
                bool withGroup = false;
                for (const auto& [gp, g] : current)
                    withGroup = withGroup || (g.kind == "group view" && now.count(gp) == 0 &&
                                              std::find(g.refs.begin(), g.refs.end(), path) != g.refs.end());
                if (withGroup) continue;
            }
            for (const auto& [mp, mapping] : current) {
                if (mapping.kind != "mapping" || (mayDetachOwnMapped && !othersMapping(mapping, notAlone))) continue;
                const bool mine = o.kind == "PiT view" ? mapping.refs[0] == path
                                                       : std::find(o.refs.begin(), o.refs.end(), mapping.refs[0]) != o.refs.end();
                if (!mine || !othersToTheCall(mapping.volumeId)) continue;
                duringRun.push_back({"view removed while mapped",
                                     o.kind + " " + o.name + " detached by request " + std::to_string(rec.sequence) +
                                         " (" + describe(rec) + ") while " +
                                         (o.kind == "group view" ? "its member view " : "it ") + "is mapped to " +
                                         mapping.host + " (" + mapping.name + ")"});
            }
        }
        for (const auto& [path, o] : now)
            if (o.kind == "PiT view" && othersMade->count(path) == 0 && mappedByOthers(now, o.volumeId, notAlone) &&
                !mappedByOthers(current, o.volumeId, notAlone))
                mappedLate.insert(o.volumeId);
        for (const auto& [path, o] : now)
            if (o.kind == "mapping" && othersMapping(o, notAlone)) mappedByOthersEver.insert(o.volumeId);
        current = std::move(now);
        beforeActor.reset();
    }

    // What the request did to the views another host made before it.
    void actorsViews(const kxsim::RecordedRequest& rec, const ArrayState& now) {
        if (madeAt.empty()) return;
        const bool exposes = !rec.intrinsic && rec.operation.rfind("Expose", 0) == 0;
        const kxsim::RecordedParam* exposed = exposes ? rec.param("LUNames") : nullptr;
        const std::string named = exposed == nullptr ? std::string() : kxsim::lower(exposed->text);
        const auto mappedNow = [&](const std::string& volumeId) { return !hostsOf(current, volumeId).empty(); };
        for (const auto& [path, made] : madeAt) {
            auto was = current.find(path);
            if (made >= rec.sequence || was == current.end()) continue;
            const ArrayObject& o = was->second;
            bool mapped = o.kind == "PiT view" && mappedNow(o.volumeId);
            for (const std::string& member : o.refs)
                if (auto m = current.find(member); m != current.end()) mapped = mapped || mappedNow(m->second.volumeId);
            auto after = now.find(path);
            std::string what;
            if (after == now.end()) {
                // A member view that goes with its group view is said with the group view.
                bool withGroup = false;
                for (const auto& [gp, g] : current)
                    withGroup = withGroup || (g.kind == "group view" && now.count(gp) == 0 &&
                                              std::find(g.refs.begin(), g.refs.end(), path) != g.refs.end());
                if (withGroup) continue;
                what = "detached";
            } else if (after->second.name != o.name) {
                what = "renamed " + after->second.name;
            } else if (after->second.access != o.access) {
                what = "given Access " + after->second.access;
            } else if (o.kind == "PiT view" && !named.empty() && named.find(kxsim::lower(o.volumeId)) != std::string::npos) {
                what = "exposed";
            }
            if (!what.empty())
                actorViewEvents.push_back({rec.sequence, path,
                                           o.kind + " " + o.name + " " + what + " by request " +
                                               std::to_string(rec.sequence) + " (" + describe(rec) + ")",
                                           mapped, pitOfView(current, path)});
        }
    }

    // A view another host maps (just before the request) is not renamed, given another access or
    // exposed by the request.
    void othersViewsKept(const kxsim::RecordedRequest& rec, const ArrayState& now) {
        // The masking methods that expose volumes name them in LUNames (hiding names them too).
        const bool exposes = !rec.intrinsic && rec.operation.rfind("Expose", 0) == 0;
        const kxsim::RecordedParam* exposed = exposes ? rec.param("LUNames") : nullptr;
        const std::string named = exposed == nullptr ? std::string() : kxsim::lower(exposed->text);
        for (const auto& [path, o] : current) {
            if (o.kind != "PiT view" || !mappedByOthers(current, o.volumeId, notAlone) || !othersToTheCall(o.volumeId))
                continue;
            std::string view = "PiT view " + o.name + " (mapped to";
            for (const std::string& h : hostsOf(current, o.volumeId)) view += " " + h;
            view += ")";
            const std::string by = " by request " + std::to_string(rec.sequence) + " (" + describe(rec) + ")";
            auto after = now.find(path);
            if (after != now.end() && after->second.name != o.name)
                duringRun.push_back({"another host's view rewritten", view + " renamed " + after->second.name + by});
            if (after != now.end() && after->second.access != o.access)
                duringRun.push_back({"another host's view rewritten",
                                     view + " given Access " + after->second.access + " (was " + o.access + ")" + by});
            if (!named.empty() && named.find(kxsim::lower(o.volumeId)) != std::string::npos)
                duringRun.push_back({"another host's view exposed", view + " named" + by});
        }
    }
};

// ---- the fault kinds ----------------------------------------------------------------------------

// The job a method answer of 4096 names: one whose polls end in a failure, one that completes, one the
// provider no longer finds when it is read (CIM_ERR_NOT_FOUND), or one still running when the call's
// tries are used up (None with 4096: an answer that names no job).
enum class AnswerJob { None, Fails, Completes, NotFound, Running };

// Where a kind is tried.
enum class Where {
    Any,      // at every request
    Methods,  // at extrinsic method calls
    Acting,   // at the methods whose doing the call relies on: HidePaths, ExposePaths, the attach
              // (Operation 5) and the restore (Operation 32768)
    Naming,   // at method calls whose healthy answer names an object (an out-parameter besides Job)
    Hides,    // at HidePaths
    Attach,   // at the attach (Operation 5)
    Planned,  // only where a run of several faults places it (two actions in one run, triples)
};

// Another host acting on the array while the answer to the faulted request is on its way.
enum class Actor {
    None,
    OthersView,     // attaches a view of its own to the copy's PiT (a group view to a group PiT) and maps it
    OwnView,        // maps the copy's own views (the views based on its PiT, a group view's member views)
                    // to itself as well
    UnmapsOwn,      // unmaps its views of the copy's PiT; where it maps none, it leaves one (LeavesView)
    LeavesView,     // attaches a view of its own to the copy's PiT, renames it and leaves it unmapped
    DeletesOwnPiT,  // deletes its own PiT of the copy's source volume (another copy's, as the array lets it)
    RemovesMember,  // takes the first device's volume out of the copy's consistency group
    RenamesView,    // gives its views of the copy's PiT the names the copy's own views would have; where it
                    // has none, attaches one, names it so and leaves it unmapped
    AddsMember,     // adds a volume that is no source of the copy to the copy's consistency group
    DeletesCopysPiT,  // deletes the copy's own PiT (group mode: the whole group PiT), as the array lets it
};
constexpr std::size_t kActors = 10;
using Actors = std::bitset<kActors>;  // the actions that can act in a sweep

struct FaultKindSpec {
    const char* name;
    kxsim::FaultKind kind;
    kxcim::CIMStatusCode cimCode;
    int httpStatus;
    Where where;
    bool twice;  // the request's retry fails too
    // Tried at every stride-th request index, from `offset` (stride 1: at each); in calls of more than
    // kLongCall requests at every longStride-th.
    unsigned stride;
    unsigned longStride;
    unsigned offset;
    // A method answer: its return value, and the job it names; the method is not carried out unless
    // carriedOut (then what it did stays and this answer replaces its own).
    kxcim::Uint32 returnValue = 0;
    AnswerJob job = AnswerJob::None;
    bool carriedOut = false;
    Actor actor = Actor::None;  // tried only where the second actor can act
    // The answer also meets every later call of the same method in the run (a hide tried again).
    bool everyLater = false;
    // At reads (intrinsic requests) tried at every readStride-th index only, from readOffset: kinds a
    // read meets alike take turns there.
    unsigned readStride = 1;
    unsigned readOffset = 0;
};

// Calls longer than this share the added answer kinds out over their indices (the whole sweep has to
// stay within minutes on two cores).
constexpr unsigned kLongCall = 40;

using kxsim::FaultKind;
constexpr kxcim::CIMStatusCode kFailed = kxcim::CIM_ERR_FAILED;
const FaultKindSpec kFaultKinds[] = {
    {"CIM_ERR_NOT_FOUND", FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 0, Where::Any, false, 1, 1, 0},
    {"HTTP 401", FaultKind::HttpStatus, kFailed, 401, Where::Any, false, 1, 1, 0},
    {"reset mid-answer", FaultKind::ResetMidResponse, kFailed, 0, Where::Any, false, 1, 1, 0},
    // A read fails alike by either: they take turns at reads (each at every other one).
    {"HTTP 500", FaultKind::HttpStatus, kFailed, 500, Where::Any, false, 1, 1, 0, 0, AnswerJob::None, false,
     Actor::None, false, 2, 1},
    {"CIM_ERR_FAILED", FaultKind::CimError, kFailed, 0, Where::Any, false, 1, 1, 0, 0, AnswerJob::None, false,
     Actor::None, false, 2, 0},
    // These two take turns over the indices (each at every other one).
    {"CIM_ERR_INVALID_CLASS", FaultKind::CimError, kxcim::CIM_ERR_INVALID_CLASS, 0, Where::Any, false, 2, 2, 1},
    {"empty 200 answer", FaultKind::EmptyAnswer, kFailed, 0, Where::Any, false, 2, 2, 0},
    {"method answers 4", FaultKind::MethodAnswer, kFailed, 0, Where::Methods, false, 1, 1, 0, 4},
    {"method answers 4097", FaultKind::MethodAnswer, kFailed, 0, Where::Methods, false, 1, 1, 0, 4097},
    {"method answers 4096, its job fails", FaultKind::MethodAnswer, kFailed, 0, Where::Methods, false, 1, 1, 0, 4096,
     AnswerJob::Fails},
    {"method answers 4096, its job is not found", FaultKind::MethodAnswer, kFailed, 0, Where::Methods, false, 1, 1, 0,
     4096, AnswerJob::NotFound},
    // Carried out through a job that completes: the job's polls are requests of the call.
    {"carried out, answers 4096, its job completes", FaultKind::MethodAnswer, kFailed, 0, Where::Methods, false, 1, 1,
     0, 4096, AnswerJob::Completes, true},
    // Reads are retried after an HTTP error: the retry meets the fault again.
    {"HTTP 500 twice in a row", FaultKind::HttpStatus, kFailed, 500, Where::Any, true, 3, 3, 0},
    // Answered as done, and nothing done.
    {"method answers 0 and does nothing", FaultKind::MethodAnswer, kFailed, 0, Where::Acting, false, 1, 1, 0, 0},
    {"method answers 4096, its job completes, and does nothing", FaultKind::MethodAnswer, kFailed, 0, Where::Acting,
     false, 1, 1, 0, 4096, AnswerJob::Completes},
    // A hide that hides nothing, tried again through every port, which hides nothing either.
    {"HidePaths answers 0 and does nothing, at each call from there", FaultKind::MethodAnswer, kFailed, 0,
     Where::Hides, false, 1, 1, 0, 0, AnswerJob::None, false, Actor::None, true},
    // Done, and answered without naming what was made.
    {"carried out, its answer names nothing", FaultKind::MethodAnswer, kFailed, 0, Where::Naming, false, 1, 1, 0, 0,
     AnswerJob::None, true},
    {"carried out, answers 4096, its job is not found", FaultKind::MethodAnswer, kFailed, 0, Where::Methods, false, 1,
     1, 0, 4096, AnswerJob::NotFound, true},
    // Unread without a job's end: a job still running when the tries are used up, an answer of 4096
    // that names no job; the method carried out or not.
    {"method answers 4096, its job still runs after the tries", FaultKind::MethodAnswer, kFailed, 0, Where::Methods,
     false, 1, 1, 0, 4096, AnswerJob::Running},
    {"carried out, answers 4096, its job still runs after the tries", FaultKind::MethodAnswer, kFailed, 0,
     Where::Methods, false, 1, 1, 0, 4096, AnswerJob::Running, true},
    {"method answers 4096 naming no job", FaultKind::MethodAnswer, kFailed, 0, Where::Methods, false, 1, 1, 0, 4096},
    {"carried out, answers 4096 naming no job", FaultKind::MethodAnswer, kFailed, 0, Where::Methods, false, 1, 1, 0,
     4096, AnswerJob::None, true},
    // Another host acting while the answer is held (a stall of no time: the answer is the normal one),
    // each action at every other index (every fourth in calls of more than kLongCall requests), and
    // the same with the answer then lost (reset mid-answer: the request carried out), each action at
    // every sixth index (every twelfth), the actions taking turns.
    {"meanwhile another host attaches and maps a view of the PiT", FaultKind::Stall, kFailed, 0, Where::Any, false, 2,
     4, 0, 0, AnswerJob::None, false, Actor::OthersView},
    {"meanwhile another host maps the copy's view", FaultKind::Stall, kFailed, 0, Where::Any, false, 2, 4, 0, 0,
     AnswerJob::None, false, Actor::OwnView},
    {"meanwhile another host unmaps its view of the PiT", FaultKind::Stall, kFailed, 0, Where::Any, false, 2, 4, 0, 0,
     AnswerJob::None, false, Actor::UnmapsOwn},
    {"meanwhile another host deletes its PiT of the same volume", FaultKind::Stall, kFailed, 0, Where::Any, false, 2,
     4, 0, 0, AnswerJob::None, false, Actor::DeletesOwnPiT},
    {"meanwhile another host takes the volume out of the consistency group", FaultKind::Stall, kFailed, 0, Where::Any,
     false, 2, 4, 0, 0, AnswerJob::None, false, Actor::RemovesMember},
    {"meanwhile another host names its view of the PiT as the copy's", FaultKind::Stall, kFailed, 0, Where::Any, false,
     2, 4, 0, 0, AnswerJob::None, false, Actor::RenamesView},
    {"meanwhile another host adds a volume to the consistency group", FaultKind::Stall, kFailed, 0, Where::Any, false,
     2, 4, 0, 0, AnswerJob::None, false, Actor::AddsMember},
    {"meanwhile another host deletes the copy's PiT", FaultKind::Stall, kFailed, 0, Where::Any, false, 2, 4, 0, 0,
     AnswerJob::None, false, Actor::DeletesCopysPiT},
    {"meanwhile another host attaches and maps a view of the PiT; the answer is lost", FaultKind::ResetMidResponse,
     kFailed, 0, Where::Any, false, 6, 12, 0, 0, AnswerJob::None, false, Actor::OthersView},
    {"meanwhile another host maps the copy's view; the answer is lost", FaultKind::ResetMidResponse, kFailed, 0,
     Where::Any, false, 6, 12, 0, 0, AnswerJob::None, false, Actor::OwnView},
    {"meanwhile another host unmaps its view of the PiT; the answer is lost", FaultKind::ResetMidResponse, kFailed, 0,
     Where::Any, false, 6, 12, 0, 0, AnswerJob::None, false, Actor::UnmapsOwn},
    {"meanwhile another host deletes its PiT of the same volume; the answer is lost", FaultKind::ResetMidResponse,
     kFailed, 0, Where::Any, false, 6, 12, 0, 0, AnswerJob::None, false, Actor::DeletesOwnPiT},
    {"meanwhile another host takes the volume out of the consistency group; the answer is lost",
     FaultKind::ResetMidResponse, kFailed, 0, Where::Any, false, 6, 12, 0, 0, AnswerJob::None, false,
     Actor::RemovesMember},
    {"meanwhile another host names its view of the PiT as the copy's; the answer is lost", FaultKind::ResetMidResponse,
     kFailed, 0, Where::Any, false, 6, 12, 0, 0, AnswerJob::None, false, Actor::RenamesView},
    {"meanwhile another host adds a volume to the consistency group; the answer is lost", FaultKind::ResetMidResponse,
     kFailed, 0, Where::Any, false, 6, 12, 0, 0, AnswerJob::None, false, Actor::AddsMember},
    {"meanwhile another host deletes the copy's PiT; the answer is lost", FaultKind::ResetMidResponse, kFailed, 0,
     Where::Any, false, 6, 12, 0, 0, AnswerJob::None, false, Actor::DeletesCopysPiT},
    {"meanwhile another host attaches and maps a view of the PiT; carried out, its answer names nothing",
     FaultKind::MethodAnswer, kFailed, 0, Where::Naming, false, 1, 1, 0, 0, AnswerJob::None, true, Actor::OthersView},
    {"meanwhile another host attaches and maps a view of the PiT; carried out, answers 4096, its job is not found",
     FaultKind::MethodAnswer, kFailed, 0, Where::Naming, false, 1, 1, 0, 4096, AnswerJob::NotFound, true,
     Actor::OthersView},
    // Another host attaches a view of the PiT, renames it and leaves it unmapped: the first of two
    // actions in one run (the second names it as the copy's), and the action of a triple.
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped", FaultKind::Stall, kFailed,
     0, Where::Planned, false, 1, 1, 0, 0, AnswerJob::None, false, Actor::LeavesView},
    // The attach fails while another host's view of the PiT appears, renamed and mapped to no host.
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach's job fails",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 4096, AnswerJob::Fails, false,
     Actor::LeavesView},
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach's answer is "
     "lost",
     FaultKind::ResetMidResponse, kFailed, 0, Where::Attach, false, 1, 1, 0, 0, AnswerJob::None, false,
     Actor::LeavesView},
    // The same with every other attach whose outcome its answer does not give: its job no longer found,
    // still running after the tries, an answer of 4096 naming no job (the attach carried out or not), a
    // refused login; and the attach refused by HTTP 500.
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach's job is not "
     "found",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 4096, AnswerJob::NotFound, false,
     Actor::LeavesView},
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach is carried out, "
     "its job is not found",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 4096, AnswerJob::NotFound, true,
     Actor::LeavesView},
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach's job still "
     "runs after the tries",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 4096, AnswerJob::Running, false,
     Actor::LeavesView},
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach is carried out, "
     "its job still runs after the tries",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 4096, AnswerJob::Running, true,
     Actor::LeavesView},
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach answers 4096 "
     "naming no job",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 4096, AnswerJob::None, false,
     Actor::LeavesView},
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach is carried out, "
     "answers 4096 naming no job",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 4096, AnswerJob::None, true,
     Actor::LeavesView},
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach's login is "
     "refused (HTTP 401)",
     FaultKind::HttpStatus, kFailed, 401, Where::Attach, false, 1, 1, 0, 0, AnswerJob::None, false, Actor::LeavesView},
    {"meanwhile another host attaches a view of the PiT, renames it and leaves it unmapped; the attach is refused by "
     "HTTP 500",
     FaultKind::HttpStatus, kFailed, 500, Where::Attach, false, 1, 1, 0, 0, AnswerJob::None, false, Actor::LeavesView},
    // Another host's view named as the copy's own would be, left unmapped, while the attach's outcome is
    // unread or its answer names no view.
    {"meanwhile another host attaches a view of the PiT, names it as the copy's and leaves it unmapped; the attach's "
     "answer is lost",
     FaultKind::ResetMidResponse, kFailed, 0, Where::Attach, false, 1, 1, 0, 0, AnswerJob::None, false,
     Actor::RenamesView},
    {"meanwhile another host attaches a view of the PiT, names it as the copy's and leaves it unmapped; the attach's "
     "job is not found",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 4096, AnswerJob::NotFound, false,
     Actor::RenamesView},
    {"meanwhile another host attaches a view of the PiT, names it as the copy's and leaves it unmapped; the attach is "
     "carried out, its answer names nothing",
     FaultKind::MethodAnswer, kFailed, 0, Where::Attach, false, 1, 1, 0, 0, AnswerJob::None, true, Actor::RenamesView},
};
constexpr std::size_t kKinds = std::size(kFaultKinds);

const FaultKindSpec& kindNamed(const char* name) {
    for (const FaultKindSpec& f : kFaultKinds)
        if (std::string(f.name) == name) return f;
    throw std::logic_error(std::string("no fault kind ") + name);
}

// A fault that refuses the method call it meets: a failure answer (4, 4097, a job that ends failed),
// a CIM error, or an HTTP error status other than a refused login.
bool refuses(const FaultKindSpec& f) {
    switch (f.kind) {
        case FaultKind::MethodAnswer:
            return !f.carriedOut && (f.returnValue == 4 || f.returnValue == 4097 || f.job == AnswerJob::Fails);
        case FaultKind::CimError: return true;
        case FaultKind::HttpStatus: return f.httpStatus != 401;
        default: return false;
    }
}

// A method answer of done for a method not carried out.
bool claimsDone(const FaultKindSpec& f) {
    return f.kind == FaultKind::MethodAnswer && !f.carriedOut &&
           (f.returnValue == 0 || f.job == AnswerJob::Completes);
}

// The answer is lost with the request carried out.
bool losesAnswer(const FaultKindSpec& f) {
    return f.kind == FaultKind::ResetMidResponse || f.kind == FaultKind::EmptyAnswer;
}

// Whether the request is the attach of a view (Operation 5).
bool attaches(const kxsim::RecordedRequest& r) {
    if (r.intrinsic) return false;
    if (r.operation != "ModifySettingsDefineState" && r.operation != "ModifyListSettingsDefineState") return false;
    const kxsim::RecordedParam* op = r.param("Operation");
    return op != nullptr && op->text == "5";
}

// Whether the request asks the array to act in a way the call then relies on (Where::Acting); a
// preparation's take-back of a member it added (RemoveMembers) among them.
bool acting(const kxsim::RecordedRequest& r) {
    if (r.intrinsic) return false;
    if (r.operation == "HidePaths" || r.operation == "ExposePaths" || r.operation == "RemoveMembers") return true;
    if (r.operation != "ModifySettingsDefineState" && r.operation != "ModifyListSettingsDefineState") return false;
    const kxsim::RecordedParam* op = r.param("Operation");
    return op != nullptr && (op->text == "5" || op->text == "32768");
}

// Whether the request's answer named an object besides a job (Where::Naming).
bool naming(const kxsim::RecordedRequest& r) {
    if (r.intrinsic) return false;
    for (const std::string& p : r.outParams)
        if (kxsim::lower(p) != "job") return true;
    return false;
}

bool applies(const FaultKindSpec& f, const kxsim::RecordedRequest& req, const Actors& actors) {
    if (f.actor != Actor::None && !actors.test(static_cast<std::size_t>(f.actor))) return false;
    switch (f.where) {
        case Where::Any: return true;
        case Where::Methods: return !req.intrinsic;
        case Where::Acting: return acting(req);
        case Where::Naming: return naming(req);
        case Where::Hides: return !req.intrinsic && req.operation == "HidePaths";
        case Where::Attach: return attaches(req);
        case Where::Planned: return false;
    }
    return false;
}

// The kinds tried at request index i (from 1) of a call of n requests; sample: each kind at every
// sample-th index, the kinds taking turns (1: every kind at each index).
std::vector<std::size_t> kindsAt(unsigned i, unsigned n, const kxsim::RecordedRequest& req, const Actors& actors,
                                 unsigned sample, unsigned actorSample) {
    std::vector<std::size_t> out;
#ifdef KX_SWEEP_ONE_KIND_PER_REQUEST
    // Each method call and every fourth read, the kinds that apply to it taking turns over those.
    (void)n;
    (void)sample;
    (void)actorSample;
    if (req.intrinsic && i % 4 != 1) return out;
    std::vector<std::size_t> apply;
    for (std::size_t k = 0; k < kKinds; ++k)
        if (applies(kFaultKinds[k], req, actors)) apply.push_back(k);
    const std::size_t turn = req.intrinsic ? i / 4 : i;
    if (!apply.empty()) out.push_back(apply[turn % apply.size()]);
#else
    for (std::size_t k = 0; k < kKinds; ++k) {
        const FaultKindSpec& f = kFaultKinds[k];
        const unsigned stride = n > kLongCall ? f.longStride : f.stride;
        if (!applies(f, req, actors)) continue;
        if (f.actor != Actor::None && f.where == Where::Any) {
            // The second actor's actions take turns over the indices, each at every stride-th one (times
            // actorSample).
            if ((i + f.offset + k) % (stride * actorSample) == 0) out.push_back(k);
            continue;
        }
        if (req.intrinsic && i % f.readStride != f.readOffset % f.readStride) continue;
        if (i % stride == f.offset % stride && (i + k) % sample == 0) out.push_back(k);
    }
#endif
    return out;
}

// One fault of a run: its kind, and the index (from 1) of the request of the healthy run it meets. A
// later fault of a pair counts its index in the run itself (the earlier fault may have added a retry),
// except a method answer, which meets the method call the healthy run made at that index.
struct Shot {
    const FaultKindSpec* kind;
    unsigned index;
    bool asIs = false;  // the index counts in the run itself, at a method call too
};

// The faults of one run; `retry`: the second fault is meant for the first one's retry.
struct Plan {
    std::vector<Shot> shots;
    bool retry = false;
};

std::string planName(const Plan& p) {
    std::string out = p.shots.at(0).kind->name;
    for (std::size_t k = 1; k < p.shots.size(); ++k)
        out += (p.retry ? std::string(", then at its retry ")
                        : ", then at request " + std::to_string(p.shots[k].index) + " ") +
               p.shots[k].kind->name;
    return out;
}

#ifdef KX_SWEEP_ONE_KIND_PER_REQUEST
constexpr unsigned kPairSample = 2;   // general pairs per test
constexpr unsigned kRetrySample = 1;  // a request failed, then its retry
constexpr bool kEveryRefusalPair = false;
constexpr unsigned kPollKinds = 1;  // kinds tried at each poll of a job whose end the call settles
constexpr bool kEverySettleKind = false;
constexpr unsigned kFullPairStride = 4;  // full pairs: every fourth pair
#else
constexpr unsigned kPairSample = 6;
constexpr unsigned kRetrySample = 3;
constexpr bool kEveryRefusalPair = true;
constexpr unsigned kPollKinds = 2;
constexpr bool kEverySettleKind = true;
constexpr unsigned kFullPairStride = 1;
#endif
// Full pairs: the second fault 1 to kFullPairSpan requests after the first.
constexpr unsigned kFullPairSpan = 8;

// The kinds that may follow a fault at the healthy run's request (no second actor, no failed retry).
std::vector<const FaultKindSpec*> secondsAt(const kxsim::RecordedRequest& req) {
    std::vector<const FaultKindSpec*> out;
    for (const FaultKindSpec& f : kFaultKinds)
        if (!f.twice && f.actor == Actor::None && applies(f, req, Actors())) out.push_back(&f);
    return out;
}

// The pairs of faults tried for first faults at the indices from..to of the healthy run h:
//   - before each method call, a lost answer and a refused login one to three requests earlier, at the
//     first request and halfway (and the vanished job of a method call just before it), the method then
//     refused: each kind of refusal one request after, the kinds taking turns further back;
//   - after each method call answered by a job that fails, one that vanishes (carried out or not) and
//     one carried out that completes, each fault kind at each of the next kSettleReads requests: the
//     job's polls and the reads that settle its outcome;
//   - full: every pair i, j with j in i+1..i+kFullPairSpan, the first a lost answer, a refused login,
//     or at a method call a vanished or failed job, the second any kind that applies at j, the kinds
//     taking turns; else a fixed sample of such pairs;
//   - a fixed sample of requests failed twice, the retry failing otherwise than the request.
std::vector<Plan> pairsOf(const std::vector<kxsim::RecordedRequest>& h, unsigned from, unsigned to, bool full) {
    std::vector<Plan> out;
    const unsigned n = static_cast<unsigned>(h.size());
    if (from > to || n < 2) return out;
    const FaultKindSpec* refusals[] = {&kindNamed("method answers 4"), &kindNamed("CIM_ERR_FAILED"),
                                       &kindNamed("HTTP 500"), &kindNamed("method answers 4097"),
                                       &kindNamed("method answers 4096, its job fails")};
    constexpr unsigned kRefusals = std::size(refusals);
    const FaultKindSpec* firsts[] = {&kindNamed("reset mid-answer"), &kindNamed("HTTP 401"),
                                     &kindNamed("method answers 4096, its job is not found"),
                                     &kindNamed("method answers 4096, its job fails")};
    const auto inRange = [&](unsigned i) { return i >= from && i <= to; };
    // A refusal after a fault the call got past.
    for (unsigned j = from + 1; j <= n; ++j) {
        if (h[j - 1].intrinsic) continue;
        std::set<unsigned> at;
        for (unsigned d = 1; d <= 3; ++d)
            if (j > d && (kEveryRefusalPair || d == 1 + j % 3)) at.insert(j - d);
        if (kEveryRefusalPair) at.insert({1u, (j + 1) / 2});
        for (unsigned f = 0; f < (kEveryRefusalPair ? 2u : 1u); ++f)
            for (unsigned i : at) {
                if (i >= j || !inRange(i)) continue;
                if (i + 1 == j && kEveryRefusalPair) {
                    for (const FaultKindSpec* refused : refusals) out.push_back({{{firsts[1 - f], i}, {refused, j}}});
                } else {
                    out.push_back({{{firsts[1 - f], i}, {refusals[(i + j + f) % kRefusals], j}}});
                }
            }
        for (unsigned d = 1; kEveryRefusalPair && d <= 3; ++d)
            if (j > d && inRange(j - d) && !h[j - d - 1].intrinsic) {
                out.push_back({{{firsts[2], j - d}, {refusals[j % kRefusals], j}}});
                break;
            }
    }
    // Any kind after a fault: every pair within the span, or a fixed sample.
    const unsigned span = to - from + 1;
    if (full) {
        unsigned turn = 0;
        for (unsigned i = from; i <= to; ++i)
            for (unsigned j = i + 1; j <= std::min(n, i + kFullPairSpan); ++j, ++turn) {
                if (turn % kFullPairStride != 0) continue;
                const unsigned choices = h[i - 1].intrinsic ? 2 : 4;
                const FaultKindSpec* first = firsts[(i + j) % choices];
                const std::vector<const FaultKindSpec*> seconds = secondsAt(h[j - 1]);
                out.push_back({{{first, i}, {seconds[(7 * i + j) % seconds.size()], j}}});
            }
    } else {
        for (unsigned k = 0; k < kPairSample; ++k) {
            const unsigned i = from + ((2 * k + 1) * span) / (2 * kPairSample);
            const unsigned j = i + 1 + k % 3;
            if (!inRange(i) || j > n) continue;
            const FaultKindSpec* first = firsts[k % 3];
            if (!applies(*first, h[i - 1], Actors())) first = firsts[k % 2];
            const std::vector<const FaultKindSpec*> seconds = secondsAt(h[j - 1]);
            out.push_back({{{first, i}, {seconds[(5 * k + i) % seconds.size()], j}}});
        }
    }
    // A request failed twice.
    const FaultKindSpec* failedFirst[] = {&kindNamed("reset mid-answer"), &kindNamed("HTTP 500")};
    const FaultKindSpec* failedAgain[] = {&kindNamed("HTTP 401"), &kindNamed("reset mid-answer"),
                                          &kindNamed("empty 200 answer")};
    for (unsigned k = 0; k < kRetrySample; ++k) {
        // A quarter of the span on from the other sample's indices.
        const unsigned i = from + ((2 * k + 1) * span / (2 * kRetrySample) + span / 4) % span;
        if (!inRange(i) || i + 1 > n) continue;
        out.push_back({{{failedFirst[k % 2], i}, {failedAgain[(k + i) % 3], i + 1}}, true});
    }
    return out;
}

// The second actor's action held while an answer is on its way (the answer then the normal one).
const FaultKindSpec& heldAction(Actor a) {
    for (const FaultKindSpec& f : kFaultKinds)
        if (f.actor == a && f.kind == FaultKind::Stall && (f.where == Where::Any || f.where == Where::Planned)) return f;
    throw std::logic_error("no held action");
}

#ifdef KX_SWEEP_ONE_KIND_PER_REQUEST
constexpr unsigned kTwoActionStride = 8;  // two actions in one run: first action at every n-th index
constexpr unsigned kTripleStride = 4;     // triples: first fault at every n-th index
#else
constexpr unsigned kTwoActionStride = 2;
constexpr unsigned kTripleStride = 1;
#endif

// Two actions of another host in one run, both held while an answer is on its way: it maps (its own
// view, or the copy's) and then unmaps; it attaches (a view it maps, or one it leaves unmapped) and then
// names its views as the copy's. The first at every kTwoActionStride-th index (twice that in calls of
// more than kLongCall requests), the second one to three requests later; the pairs taking turns.
// (followingAction adds the same across two devices' steps.)
std::vector<Plan> twoActions(const std::vector<kxsim::RecordedRequest>& h, unsigned from, unsigned to,
                             const Actors& actors) {
    static const std::pair<Actor, Actor> kTwo[] = {{Actor::OwnView, Actor::UnmapsOwn},
                                                   {Actor::OthersView, Actor::UnmapsOwn},
                                                   {Actor::LeavesView, Actor::RenamesView},
                                                   {Actor::OthersView, Actor::RenamesView}};
    std::vector<std::pair<Actor, Actor>> two;
    for (const auto& p : kTwo)
        if (actors.test(static_cast<std::size_t>(p.first)) && actors.test(static_cast<std::size_t>(p.second)))
            two.push_back(p);
    std::vector<Plan> out;
    const unsigned n = static_cast<unsigned>(h.size());
    const unsigned stride = kTwoActionStride * (n > kLongCall ? 2 : 1);
    if (two.empty()) return out;
    for (unsigned i = from, turn = 0; i <= to; i += stride, ++turn) {
        const unsigned j = i + 1 + static_cast<unsigned>((turn / two.size()) % 3);
        if (j > n) continue;
        const auto& [first, second] = two[turn % two.size()];
        out.push_back({{{&heldAction(first), i}, {&heldAction(second), j}}});
    }
    return out;
}

// The second action of another host held at the first request of the next device's step, after the
// run of the first one alone at request i (mapping, its own view or the copy's, at every fourth index
// where it is tried alone): one device's look and the next one's meet another array. It then unmaps;
// after mapping a view of its own, taking turns, it names its views as the copy's. Null: none.
const FaultKindSpec* followingAction(const FaultKindSpec& first, unsigned i) {
    if (first.kind != FaultKind::Stall || first.where != Where::Any || (i / 2) % 2 != 0) return nullptr;
    if (first.actor == Actor::OwnView) return &heldAction(Actor::UnmapsOwn);
    if (first.actor == Actor::OthersView) return &heldAction((i / 4) % 2 == 0 ? Actor::UnmapsOwn : Actor::RenamesView);
    return nullptr;
}

// Triples: an unread answer at i (a lost answer; at a method call, taking turns with a job no longer
// found, a job still running after the tries and 4096 naming no job), another host's action held at j
// (one to three requests later, the actions taking turns), then at k (one to three requests after j)
// a fault of any kind that applies there, the kinds taking turns. The first at every
// kTripleStride-th index (twice that in calls of more than kLongCall requests).
std::vector<Plan> triples(const std::vector<kxsim::RecordedRequest>& h, unsigned from, unsigned to,
                          const Actors& actors) {
    std::vector<const FaultKindSpec*> held;
    for (std::size_t a = 0; a < kActors; ++a)
        if (actors.test(a)) held.push_back(&heldAction(static_cast<Actor>(a)));
    const FaultKindSpec* unread[] = {&kindNamed("reset mid-answer"), &kindNamed("method answers 4096, its job is not found"),
                                     &kindNamed("method answers 4096, its job still runs after the tries"),
                                     &kindNamed("method answers 4096 naming no job")};
    std::vector<Plan> out;
    const unsigned n = static_cast<unsigned>(h.size());
    const unsigned stride = kTripleStride * (n > kLongCall ? 2 : 1);
    if (held.empty()) return out;
    for (unsigned i = from, turn = 0; i <= to; i += stride, ++turn) {
        const unsigned j = i + 1 + turn % 3, k = j + 1 + (turn / 3) % 3;
        if (k > n) continue;
        const FaultKindSpec* first = h[i - 1].intrinsic ? unread[0] : unread[turn % std::size(unread)];
        const std::vector<const FaultKindSpec*> thirds = secondsAt(h[k - 1]);
        out.push_back({{{first, i}, {held[turn % held.size()], j}, {thirds[(5 * turn + k) % thirds.size()], k}}});
    }
    return out;
}

// The method answers whose job's end the call settles: a job that ends failed, one the provider no
// longer finds (the method carried out or not), one carried out that completes; and the answers that
// leave the outcome unread without a job's end: a job still running after the tries, 4096 naming no
// job.
bool settledJob(const FaultKindSpec& f) {
    return f.kind == FaultKind::MethodAnswer && f.actor == Actor::None &&
           (f.job == AnswerJob::Fails || f.job == AnswerJob::NotFound || (f.job == AnswerJob::Completes && f.carriedOut) ||
            f.job == AnswerJob::Running || (f.job == AnswerJob::None && f.returnValue == 4096));
}

// An answer that leaves the method's outcome unread: lost (the request carried out), a refused login, a
// job the provider no longer finds or still running after the tries, 4096 naming no job.
bool unreadAnswer(const FaultKindSpec& f) {
    if (f.kind == FaultKind::ResetMidResponse || f.kind == FaultKind::EmptyAnswer) return true;
    if (f.kind == FaultKind::HttpStatus) return f.httpStatus == 401;
    return f.kind == FaultKind::MethodAnswer && f.returnValue == 4096 &&
           (f.job == AnswerJob::NotFound || f.job == AnswerJob::Running || f.job == AnswerJob::None);
}

// The kinds tried where a job's outcome is read and settled.
const std::vector<const FaultKindSpec*>& settlingKinds() {
    static const std::vector<const FaultKindSpec*> kinds = [] {
        std::vector<const FaultKindSpec*> v;
        for (const FaultKindSpec& f : kFaultKinds)
            if (!f.twice && f.actor == Actor::None && f.where == Where::Any) v.push_back(&f);
        return v;
    }();
    return kinds;
}

// Pairs of a job's end and a fault where the call reads it: at each poll of the job (kPollKinds kinds,
// taking turns) and at the request after the polls, the read that settles the job's outcome (each
// kind), found in the run of the job's answer alone (`alone`: its requests; jobId: the job's key).
std::vector<Plan> settlingPairs(const Shot& job, const std::vector<kxsim::RecordedRequest>& alone,
                                const std::string& jobId, const std::string& asked) {
    std::vector<Plan> out;
    const std::vector<const FaultKindSpec*>& kinds = settlingKinds();
    // The method call the job's answer met (the healthy run's call at the job's index).
    std::size_t k = 0;
    while (k < alone.size() && !(!alone[k].intrinsic && alone[k].fault == "MethodAnswer" && describe(alone[k]) == asked))
        ++k;
    if (k == alone.size()) return out;
    unsigned at = static_cast<unsigned>(k) + 2;  // the request after the method call, from 1
    // A job still running after the tries is polled as often as the tries go: no fault at its polls.
    const bool pollFaults = job.kind->job != AnswerJob::Running;
    for (; at <= alone.size() && alone[at - 1].operation == "GetInstance" && holdsToken(alone[at - 1].objectPath, jobId);
         ++at)
        for (unsigned t = 0; pollFaults && t < kPollKinds; ++t)
            out.push_back({{job, {kinds[(job.index + at + 3 * t) % kinds.size()], at, true}}});
    if (at > alone.size()) return out;
    // The unread answers without a job's end: two kinds at the settling read, taking turns.
    if (job.kind->job == AnswerJob::Running || job.kind->job == AnswerJob::None) {
        for (unsigned t = 0; t < (kEverySettleKind ? 2u : 1u); ++t)
            out.push_back({{job, {kinds[(job.index + at + 4 * t) % kinds.size()], at, true}}});
        return out;
    }
    if (kEverySettleKind) {
        for (const FaultKindSpec* f : kinds) out.push_back({{job, {f, at, true}}});
    } else {
        out.push_back({{job, {kinds[(job.index + at) % kinds.size()], at, true}}});
    }
    return out;
}

// How many runs begin at each request index (from 1) of a call whose healthy run made `h`, the
// single faults (kindsOf) and the runs of several faults whose first fault is there, the pairs a job's
// end brings counted as the settling read's kinds and one poll's: what a shard of the call costs.
std::vector<std::size_t> runsBeginningAt(const std::vector<kxsim::RecordedRequest>& h,
                                         const std::vector<std::vector<std::size_t>>& kindsOf, const Actors& actors,
                                         bool fullPairs, bool withTriples) {
    const unsigned n = static_cast<unsigned>(h.size());
    std::vector<std::size_t> out(n + 1, 0);
    for (unsigned i = 1; i <= n; ++i) {
        for (std::size_t k : kindsOf[i]) {
            const FaultKindSpec& f = kFaultKinds[k];
            out[i] += 1;
            if (!settledJob(f)) continue;
            const bool noEnd = f.job == AnswerJob::Running || f.job == AnswerJob::None;
            out[i] += noEnd ? (kEverySettleKind ? 2 : 1) : (kEverySettleKind ? settlingKinds().size() : 1) + kPollKinds;
        }
    }
    for (const Plan& p : pairsOf(h, 1, n, fullPairs)) ++out[p.shots[0].index];
    for (const Plan& p : twoActions(h, 1, n, actors)) ++out[p.shots[0].index];
    if (withTriples)
        for (const Plan& p : triples(h, 1, n, actors)) ++out[p.shots[0].index];
    return out;
}

// The request indices (from 1) the shard-th of `shards` tests of a call sweeps: consecutive ranges
// holding about equal numbers of runs (runsBeginningAt), so that the tests of one call take about the
// same time. A range may be empty (from > to) when one index outweighs a share.
std::pair<unsigned, unsigned> shardRange(const std::vector<std::size_t>& runsAt, unsigned shard, unsigned shards) {
    const unsigned n = static_cast<unsigned>(runsAt.size()) - 1;
    shards = std::max(1u, shards);
    if (shards == 1) return {1, n};
    std::size_t total = 0;
    for (unsigned i = 1; i <= n; ++i) total += runsAt[i] + 1;
    unsigned from = n + 1, to = 0;
    std::size_t before = 0;
    for (unsigned i = 1; i <= n; ++i) {
        const std::size_t weight = runsAt[i] + 1;
        // The shard whose share holds the middle of this index's runs.
        const std::size_t at = std::min<std::size_t>(shards - 1, (2 * before + weight) * shards / (2 * total));
        before += weight;
        if (at != shard) continue;
        from = std::min(from, i);
        to = i;
    }
    return {from, to};
}

// ---- the generic engines' copies -------------------------------------------------------------------

// What a generic engine's copy is on the array: every volume (by DeviceID, lower case) and every pair
// of a source and a replica (CIM_StorageSynchronized).
struct GenericVolume {
    std::string name;  // its Name (the LUN UUID the host records)
    std::string elementName;
    std::string path;
};
struct GenericPair {
    std::string source;  // DeviceIDs, lower case
    std::string target;
    int state = 0;  // SyncState
};
struct GenericState {
    std::map<std::string, GenericVolume> volumes;
    std::vector<GenericPair> pairs;
    // The DeviceID (lower case) of the volume of that Name (any case); "" when none.
    std::string idOfName(const std::string& name) const {
        for (const auto& [id, v] : volumes)
            if (!name.empty() && kxsim::lower(v.name) == kxsim::lower(name)) return id;
        return std::string();
    }
    const GenericPair* pair(const std::string& source, const std::string& target) const {
        for (const GenericPair& p : pairs)
            if (p.source == source && p.target == target) return &p;
        return nullptr;
    }
};

GenericState captureGeneric(const kxsim::Repository& r, const std::string& ns) {
    GenericState s;
    for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
        s.volumes[kxsim::lower(textOf(*v, "DeviceID"))] =
            GenericVolume{textOf(*v, "Name"), textOf(*v, "ElementName"), pathText(v->getPath())};
    for (const kxcim::CIMInstance* p : r.instancesOf(ns, "CIM_StorageSynchronized"))
        s.pairs.push_back({kxsim::lower(kxsim::keyOf(refOf(*p, "SystemElement"), "DeviceID")),
                           kxsim::lower(kxsim::keyOf(refOf(*p, "SyncedElement"), "DeviceID")),
                           std::atoi(textOf(*p, "SyncState").c_str())});
    return s;
}

// ---- one run of the call -------------------------------------------------------------------------

struct CallRun {
    int rc = 0;
    std::vector<kxsim::RecordedRequest> requests;
    ArrayState after;
    std::map<std::string, std::uint64_t> removedBy;
    std::vector<Violation> duringRun;
    std::vector<kxhost::DeviceRow> devices;               // the own job's
    std::vector<std::string> uids;                        // theirs after the run
    std::vector<std::vector<kxhost::LogLine>> logs;       // the lines each logged in the run
    std::vector<std::vector<kxhost::HostError>> errors;   // the host errors each received in the run
    std::set<std::string> actorMade;                      // the views another host made meanwhile
    std::set<std::string> actorRemoved;                   // what another host removed meanwhile (paths)
    std::set<std::string> actorFreed;                     // what its doing set free for the call to remove
    bool actorActed = false;                              // whether another host changed anything
    std::size_t actorAt = 0;                              // the request (from 1) whose answer it held
    std::vector<ActorViewEvent> actorViewEvents;          // what the call did to those views
    std::set<std::string> mappedByOthersEver;             // volumes shown mapped by another host at any time
    std::map<std::uint64_t, int> stepOf;                  // each request: the device whose step it was in
    std::vector<int> lastSet;                             // each device: the status the call last gave it
    GenericState generic;                                 // a generic engine's copies afterwards (Spec::generic)
    // Whether device k ends with a status this call gave it.
    bool statusSet(std::size_t k) const { return k < lastSet.size() && k < devices.size() && lastSet[k] == devices[k].status; }
};

// What another host acts on: the copy's PiTs (in a snap also the PiTs the call takes of the copy's
// sources), their views, another copy's PiT of the same volume, the first device's membership of the
// copy's consistency group; through the other host's initiator and under its array host's name.
struct ActorScene {
    std::string ns;
    std::vector<kxcim::CIMObjectPath> pits;  // the copy's PiTs (group PiTs) at the start
    std::set<std::string> containers;        // the copy's containers: its source volumes and groups
    std::set<std::string> pitsBefore;        // every PiT (group PiT) at the start
    bool newPiTs = false;                    // a PiT the call makes in those containers is the copy's
    std::vector<std::string> ownViews;       // the copy's recorded views (DeviceIDs)
    std::vector<kxcim::CIMObjectPath> theirPiTs;  // other copies' PiTs of the copy's sources, oldest first
    std::string volume;                      // the first device's source volume (DeviceID)
    std::set<std::string> ownGroups;         // the copy's consistency groups
    std::set<std::string> groupsBefore;      // the groups holding `volume` at the start
    std::string initiator;
    std::string hostName;
    // Views of the copy's PiTs at the start that are not the copy's (its recorded views, in group mode
    // the group view holding them, with their member views): another host's (paths).
    std::set<std::string> othersViewsAtStart;
    // The name each own device's view is given when mapped (its snap name), by its source volume
    // (DeviceID, lower case).
    std::map<std::string, std::string> viewNameOf;
    std::string extraVolume;  // a volume of the first source's array in no group and no source (DeviceID)

    // The copy's PiTs now.
    std::vector<kxcim::CIMObjectPath> targets(const kxsim::Repository& r) const {
        std::vector<kxcim::CIMObjectPath> out;
        for (const kxcim::CIMObjectPath& p : pits)
            if (const kxcim::CIMInstance* i = r.find(ns, p)) out.push_back(i->getPath());
        if (!newPiTs) return out;
        for (const kxcim::CIMInstance* s : r.instancesOf(ns, "CIM_SettingsDefineState")) {
            const kxcim::CIMObjectPath pit = refOf(*s, "SettingData");
            if (containers.count(pathText(refOf(*s, "ManagedElement"))) == 0 || pitsBefore.count(pathText(pit)) != 0)
                continue;
            if (const kxcim::CIMInstance* i = r.find(ns, pit)) out.push_back(i->getPath());
        }
        return out;
    }

    // Which actions have something to act on.
    Actors actors(bool group) const {
        Actors a;
        const bool views = !pits.empty() || newPiTs;
        a.set(static_cast<std::size_t>(Actor::OthersView), views);
        a.set(static_cast<std::size_t>(Actor::OwnView), views || !ownViews.empty());
        a.set(static_cast<std::size_t>(Actor::UnmapsOwn), views);
        a.set(static_cast<std::size_t>(Actor::LeavesView), views);
        a.set(static_cast<std::size_t>(Actor::DeletesOwnPiT), !theirPiTs.empty());
        a.set(static_cast<std::size_t>(Actor::RemovesMember), group && !volume.empty());
        a.set(static_cast<std::size_t>(Actor::RenamesView), views && !viewNameOf.empty());
        a.set(static_cast<std::size_t>(Actor::AddsMember), group && !volume.empty() && !extraVolume.empty());
        a.set(static_cast<std::size_t>(Actor::DeletesCopysPiT), views);
        return a;
    }
};

// The views based on the PiT, each group view with its member views (paths as a capture keys them).
std::vector<std::string> viewsWithMembers(const kxsim::Repository& r, const std::string& ns,
                                          const kxcim::CIMObjectPath& pit) {
    std::vector<std::string> out;
    for (const kxcim::CIMObjectPath& v : kxsim::settings::viewsOf(r, ns, pit)) {
        const kxcim::CIMInstance* view = r.find(ns, v);
        if (view == nullptr) continue;
        out.push_back(pathText(view->getPath()));
        for (const kxcim::CIMObjectPath& m : kxsim::eseries::memberViews(r, ns, view->getPath()))
            if (const kxcim::CIMInstance* member = r.find(ns, m)) out.push_back(pathText(member->getPath()));
    }
    return out;
}

// Whether the volume (a view) is mapped through the view of the array host of that name.
bool mappedThrough(const kxsim::Repository& r, const std::string& ns, const kxcim::CIMObjectPath& volume,
                   const std::string& hostName) {
    for (const kxcim::CIMObjectPath& c : r.associatorNames(ns, volume, "CIM_ProtocolControllerForUnit", "", "", ""))
        if (const kxcim::CIMInstance* view = r.find(ns, c))
            if (textOf(*view, "ElementName") == hostName) return true;
    return false;
}

// The views (volumes) of the PiT that hold data: a PiT view, a group view's member views.
std::vector<const kxcim::CIMInstance*> dataViews(const kxsim::Repository& r, const std::string& ns,
                                                 const kxcim::CIMObjectPath& pit) {
    std::vector<const kxcim::CIMInstance*> out;
    for (const std::string& path : viewsWithMembers(r, ns, pit)) {
        const kxcim::CIMInstance* v = r.find(ns, kxcim::CIMObjectPath(kxcim::String(path.c_str())));
        if (v != nullptr && r.isA(ns, v->getClassName().getString().str(), "CIM_StorageVolume")) out.push_back(v);
    }
    return out;
}

// The source volume (DeviceID, lower case) a view (a PiT view, a member view) is a view of.
std::string sourceOfView(const kxsim::Repository& r, const std::string& ns, const kxcim::CIMObjectPath& view) {
    for (const kxcim::CIMInstance* a : r.referencesTo(ns, view, "", "SyncedElement"))
        return kxsim::lower(kxsim::keyOf(refOf(*a, "SystemElement"), "DeviceID"));
    return std::string();
}

// The volume of that DeviceID added to the consistency group through the array's AddMembers; answers
// its return value.
kxcim::Uint32 addMember(kxsim::Repository& r, const std::string& ns, const kxcim::CIMObjectPath& group,
                        const std::string& volumeId) {
    kxcim::CIMObjectPath volume, service;
    for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
        if (textOf(*v, "DeviceID") == volumeId) volume = v->getPath();
    const std::string system = kxsim::keyOf(volume, "SystemName");
    for (const kxcim::CIMInstance* c : r.instancesOf(ns, "CIM_ReplicationService"))
        if (kxsim::keyOf(c->getPath(), "SystemName") == system) service = c->getPath();
    if (volume.getKeyBindings().size() == 0 || service.getKeyBindings().size() == 0)
        throw std::runtime_error("no volume " + volumeId + " or its replication service");
    const kxsim::MethodHandler* handler = r.findMethodHandler(ns, service.getClassName().getString().str(), "AddMembers");
    if (handler == nullptr) throw std::runtime_error("no AddMembers on the array");
    kxsim::MethodCall call;
    call.nameSpace = ns;
    call.target = kxsim::Repository::localPath(service);
    call.method = "AddMembers";
    call.in.push_back(kxcim::CIMParamValue("ReplicationGroup", kxcim::CIMValue(kxsim::Repository::localPath(group))));
    call.in.push_back(kxcim::CIMParamValue(
        "Members", kxcim::CIMValue(kxcim::Array<kxcim::CIMObjectPath>{kxsim::Repository::localPath(volume)})));
    kxcim::Uint32 answer = 0;
    (*handler)(r, call).returnValue.get(answer);
    return answer;
}

// What another host did while the call ran: the views it made (paths), what it removed (PiTs,
// memberships, mappings), what its doing set free for the call to remove (a view it unmapped with its
// group view, the PiTs of a container it deleted one of), and whether it changed anything.
struct ActorDoing {
    std::set<std::string> made;
    std::set<std::string> removed;
    std::set<std::string> freed;
    bool acted = false;
};

// Another host's doing while an answer is held; the views it makes are listed first. It acts as far as
// the array lets it (a PiT the call removed meanwhile is passed over, a refusal ends its doing).
using Meanwhile = std::function<void(kxsim::Repository&, const std::string&)>;
Meanwhile actorOf(Actor actor, std::shared_ptr<const ActorScene> scene, std::shared_ptr<ActorDoing> doing) {
    return [actor, scene, doing](kxsim::Repository& r, const std::string&) {
        const std::string& ns = scene->ns;
        if (actor == Actor::DeletesOwnPiT || actor == Actor::DeletesCopysPiT) {
            // The first of the PiTs that the array lets go: no view on it, the oldest or the newest of its
            // container. Its own PiTs oldest first; or the copy's PiT (group PiT).
            const std::vector<kxcim::CIMObjectPath> candidates =
                actor == Actor::DeletesOwnPiT ? scene->theirPiTs : scene->targets(r);
            for (const kxcim::CIMObjectPath& p : candidates) {
                const kxcim::CIMInstance* pit = r.find(ns, p);
                if (pit == nullptr || !kxsim::settings::viewsOf(r, ns, pit->getPath()).empty()) continue;
                const kxcim::CIMObjectPath stored = pit->getPath();
                const std::vector<kxcim::CIMObjectPath> container =
                    kxsim::aspects::pitsOf(r, ns, kxsim::aspects::pitSourceOf(r, ns, stored));
                const kxsim::aspects::AgeRank rank = kxsim::aspects::ageRank(r, ns, stored, container);
                if (!rank.oldest && !rank.newest) continue;
                // What the call may now remove of that container differs from the healthy run: its
                // PiTs, and a consistency group with its memberships.
                for (const kxcim::CIMObjectPath& other : container)
                    if (const kxcim::CIMInstance* o = r.find(ns, other)) doing->freed.insert(pathText(o->getPath()));
                const kxcim::CIMObjectPath source = kxsim::aspects::pitSourceOf(r, ns, stored);
                if (const kxcim::CIMInstance* g = r.find(ns, source);
                    g != nullptr && r.isA(ns, g->getClassName().getString().str(), "CIM_ReplicationGroup")) {
                    doing->freed.insert(pathText(g->getPath()));
                    for (const kxcim::CIMInstance* m : r.referencesTo(ns, g->getPath(), "CIM_MemberOfCollection", "Collection"))
                        doing->freed.insert(pathText(m->getPath()));
                }
                doing->removed.insert(pathText(stored));
                doing->acted = kxsim::aspects::removePiT(r, ns, stored) || doing->acted;
                return;
            }
            return;
        }
        if (actor == Actor::AddsMember) {
            // Into the copy's groups, and into a group the call put the first device's volume in.
            std::vector<kxcim::CIMObjectPath> groups;
            for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
                if (textOf(*v, "DeviceID") != scene->volume) continue;
                for (const kxcim::CIMInstance* a : r.referencesTo(ns, v->getPath(), "CIM_MemberOfCollection", "Member")) {
                    const kxcim::CIMInstance* g = r.find(ns, refOf(*a, "Collection"));
                    if (g == nullptr || !r.isA(ns, g->getClassName().getString().str(), "CIM_ReplicationGroup")) continue;
                    const std::string path = pathText(g->getPath());
                    if (scene->ownGroups.count(path) != 0 || scene->groupsBefore.count(path) == 0)
                        groups.push_back(g->getPath());
                }
                break;
            }
            for (const kxcim::CIMObjectPath& group : groups) {
                try {
                    if (addMember(r, ns, group, scene->extraVolume) == 0) doing->acted = true;
                } catch (const std::exception&) {
                    // The array refused: the other host did what it could.
                }
            }
            return;
        }
        if (actor == Actor::RemovesMember) {
            // Out of the copy's groups, and of a group the call put the volume in.
            std::vector<std::pair<kxcim::CIMObjectPath, std::string>> memberships;  // group, membership
            for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
                if (textOf(*v, "DeviceID") != scene->volume) continue;
                for (const kxcim::CIMInstance* a : r.referencesTo(ns, v->getPath(), "CIM_MemberOfCollection", "Member")) {
                    const kxcim::CIMObjectPath group = refOf(*a, "Collection");
                    const kxcim::CIMInstance* g = r.find(ns, group);
                    if (g == nullptr || !r.isA(ns, g->getClassName().getString().str(), "CIM_ReplicationGroup")) continue;
                    const std::string path = pathText(g->getPath());
                    if (scene->ownGroups.count(path) != 0 || scene->groupsBefore.count(path) == 0)
                        memberships.emplace_back(g->getPath(), pathText(a->getPath()));
                }
                break;
            }
            for (const auto& [group, membership] : memberships) {
                try {
                    if (opstest::actor::removeMember(r, ns, group, scene->volume) == 0) {
                        doing->removed.insert(membership);
                        doing->acted = true;
                    }
                } catch (const std::exception&) {
                    // The array refused: the other host did what it could.
                }
            }
            return;
        }
        const std::vector<kxcim::CIMObjectPath> pits = scene->targets(r);
        std::set<std::string> before;
        for (const kxcim::CIMObjectPath& pit : pits)
            for (const std::string& path : viewsWithMembers(r, ns, pit)) before.insert(path);
        bool hid = false;
        // Takes the view out of the other host's view; the view (with its group view) is then free for
        // the call to detach, which the healthy run would not.
        const auto hide = [&](const kxcim::CIMInstance& v) {
            const kxcim::CIMObjectPath path = v.getPath();
            std::vector<std::string> mappings;
            for (const kxcim::CIMInstance* m : r.referencesTo(ns, path, "CIM_ProtocolControllerForUnit", "Dependent"))
                mappings.push_back(pathText(m->getPath()));
            if (opstest::actor::hideFrom(r, ns, textOf(v, "DeviceID"), scene->hostName) == 0) return;
            hid = true;
            doing->acted = true;
            for (const std::string& m : mappings)
                if (r.find(ns, kxcim::CIMObjectPath(kxcim::String(m.c_str()))) == nullptr) doing->removed.insert(m);
            doing->freed.insert(pathText(path));
            for (const kxcim::CIMObjectPath& g :
                 r.associatorNames(ns, path, "CIM_OrderedMemberOfCollection", "", "Member", "Collection")) {
                const kxcim::CIMInstance* groupView = r.find(ns, g);
                if (groupView == nullptr) continue;
                doing->freed.insert(pathText(groupView->getPath()));
                for (const kxcim::CIMObjectPath& m : kxsim::eseries::memberViews(r, ns, groupView->getPath()))
                    if (const kxcim::CIMInstance* member = r.find(ns, m)) doing->freed.insert(pathText(member->getPath()));
            }
        };
        const auto act = [&](Actor what, const kxcim::CIMObjectPath& pit) {
            try {
                switch (what) {
                    case Actor::OthersView: opstest::actor::attachAndMap(r, ns, pit, scene->initiator); break;
                    case Actor::LeavesView: opstest::actor::attachUnmapped(r, ns, pit); break;
                    case Actor::OwnView:
                        for (const kxcim::CIMInstance* v : dataViews(r, ns, pit))
                            if (!mappedThrough(r, ns, v->getPath(), scene->hostName)) {
                                opstest::actor::exposeAlso(r, ns, textOf(*v, "Name"), scene->hostName);
                                doing->acted = true;
                            }
                        break;
                    case Actor::RenamesView: {
                        // Its views of the PiT (made meanwhile, or there at the start), else one it attaches
                        // now, each named as the copy's own view of that source would be.
                        std::vector<std::string> theirs;
                        for (const kxcim::CIMInstance* v : dataViews(r, ns, pit)) {
                            const std::string path = pathText(v->getPath());
                            if (doing->made.count(path) != 0 || scene->othersViewsAtStart.count(path) != 0)
                                theirs.push_back(path);
                        }
                        if (theirs.empty()) {
                            opstest::actor::attachUnmapped(r, ns, pit);
                            for (const kxcim::CIMInstance* v : dataViews(r, ns, pit))
                                if (before.count(pathText(v->getPath())) == 0) theirs.push_back(pathText(v->getPath()));
                        }
                        for (const std::string& path : theirs) {
                            const kxcim::CIMObjectPath view{kxcim::String(path.c_str())};
                            auto name = scene->viewNameOf.find(sourceOfView(r, ns, view));
                            if (name == scene->viewNameOf.end()) name = scene->viewNameOf.begin();
                            r.setProperty(ns, view, "ElementName", kxcim::CIMValue(kxcim::String(name->second.c_str())));
                            doing->acted = true;
                        }
                        break;
                    }
                    case Actor::UnmapsOwn: {
                        const bool before = hid;
                        hid = false;
                        for (const kxcim::CIMInstance* v : dataViews(r, ns, pit)) hide(*v);
                        // A PiT whose views no host maps any more may go with them.
                        if (hid) doing->freed.insert(pathText(pit));
                        hid = hid || before;
                        break;
                    }
                    default: break;
                }
            } catch (const std::exception&) {
                // The array refused: the other host did what it could.
            }
        };
        for (const kxcim::CIMObjectPath& pit : pits) act(actor, pit);
        // Where it maps none of them, its view was attached and unmapped again.
        if (actor == Actor::UnmapsOwn && !hid && !pits.empty()) act(Actor::LeavesView, pits.front());
        for (const kxcim::CIMObjectPath& pit : pits)
            for (const std::string& path : viewsWithMembers(r, ns, pit)) {
                if (before.count(path) != 0) continue;
                doing->made.insert(path);
                doing->acted = true;
                // Listed before the call's own views and their associations, as a provider may list them.
                const kxcim::CIMObjectPath view{kxcim::String(path.c_str())};
                std::vector<kxcim::CIMObjectPath> links;
                for (const kxcim::CIMInstance* a : r.referencesTo(ns, view, "", "")) links.push_back(a->getPath());
                for (const kxcim::CIMObjectPath& l : links) r.moveTo(ns, l, 0);
                r.moveTo(ns, view, 0);
            }
        // A copy without a PiT (the generic engines' replicas): its own views.
        if (actor == Actor::OwnView && pits.empty())
            for (const std::string& id : scene->ownViews)
                for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
                    if (textOf(*v, "DeviceID") == id && !mappedThrough(r, ns, v->getPath(), scene->hostName)) {
                        try {
                            opstest::actor::exposeAlso(r, ns, textOf(*v, "Name"), scene->hostName);
                            doing->acted = true;
                        } catch (const std::exception&) {
                        }
                        break;
                    }
    };
}

std::string statusesOf(const CallRun& r);

// A run written out: its requests (with the fault each met and the CIM status answered) and each
// device's outcome, host errors and error-level lines.
void traceRun(std::ostream& os, const std::string& where, unsigned index, const std::string& fault, const CallRun& r) {
    os << "---- " << where << ", request " << index << ", fault " << fault << ", answered " << r.rc << ", statuses "
       << statusesOf(r) << "\n";
    for (const kxsim::RecordedRequest& q : r.requests) {
        auto step = r.stepOf.find(q.sequence);
        os << "  " << q.sequence << " [device " << (step == r.stepOf.end() ? -1 : step->second) << "] " << q.operation
           << " " << q.className;
        if (const kxsim::RecordedParam* op = q.param("Operation")) os << " Operation=" << op->text;
        os << " " << q.objectPath.substr(0, 160) << (q.fault.empty() ? "" : " [" + q.fault + "]") << " -> "
           << q.cimStatus << "\n";
    }
    for (std::size_t k = 0; k < r.devices.size(); ++k) {
        os << "  device " << r.devices[k].pos << ": status " << r.devices[k].status
           << (r.statusSet(k) ? " (given by the call)" : " (not given by the call)") << ", error "
           << r.devices[k].errorCode << " " << r.devices[k].errorText << "\n";
        for (const kxhost::HostError& e : k < r.errors.size() ? r.errors[k] : std::vector<kxhost::HostError>())
            os << "    host error " << e.number << " " << e.text << "\n";
        for (const kxhost::LogLine& l : k < r.logs.size() ? r.logs[k] : std::vector<kxhost::LogLine>())
            os << "    log " << l.level << " " << l.text << "\n";
    }
    os << std::flush;
}

std::string statusesOf(const CallRun& r) {
    std::string s;
    for (const kxhost::DeviceRow& d : r.devices)
        s += (s.empty() ? "" : ",") + std::to_string(d.status) + (d.errorCode ? "/" + std::to_string(d.errorCode) : "");
    return s;
}

// A report line's fields, tab-separated (tabs in texts become spaces).
std::string reportLine(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string& f : fields) {
        std::string clean = f;
        std::replace(clean.begin(), clean.end(), '\t', ' ');
        std::replace(clean.begin(), clean.end(), '\n', ' ');
        out += (out.empty() ? "" : "\t") + clean;
    }
    return out + "\n";
}

// For a later fault of a run (not a method answer) at a method call of the healthy run: which call of
// that method it is (from 1), so that it meets that call wherever the earlier fault moved it; else 0
// (the fault meets the request at its index in the run itself).
unsigned byMethod(const Plan& plan, std::size_t s, const std::vector<kxsim::RecordedRequest>& healthy) {
    const Shot& shot = plan.shots[s];
    if (s == 0 || plan.retry || shot.asIs || shot.kind->kind == FaultKind::MethodAnswer || shot.index == 0 ||
        shot.index > healthy.size() || healthy[shot.index - 1].intrinsic)
        return 0;
    unsigned nth = 0;
    for (unsigned j = 0; j < shot.index; ++j)
        nth += !healthy[j].intrinsic && healthy[j].operation == healthy[shot.index - 1].operation ? 1 : 0;
    return nth;
}

class Sweep {
public:
    Sweep(OpsWorld& w, const Spec& spec) : m_W(w), m_Spec(spec), m_Entry(spec.entry) {}

    // Saves the starting state and the names of the copies in it.
    void keepStart() {
        for (const std::string& job : m_W.cat().jobs())
            for (const kxhost::DeviceRow& d : m_W.cat().devices(job)) {
                const std::string uid = m_W.uid(d.id);
                if (uid.empty()) continue;
                for (int f : {9, 10})
                    if (!field(uid, f).empty()) m_Owner.emplace(field(uid, f), job);
                m_Owner.emplace(d.snapName, job);
                if (job == kOwn) m_OwnPiTs.emplace(field(uid, 9), field(uid, 1));
            }
        const std::vector<kxhost::HostDevice> hostDevices = m_W.cat().hostDevices();
        for (const kxhost::DeviceRow& d : m_W.cat().devices(kOwn)) {
            m_UidsBefore.push_back(m_W.uid(d.id));
            m_StatusBefore.push_back(d.status);
            // The device's source volume: by its record, else (not prepared yet) by its host device.
            std::string source = field(m_UidsBefore.back(), 4);
            for (const kxhost::HostDevice& h : hostDevices)
                if (source.empty() && h.path == d.devicePath) source = h.lunUuid;
            m_Sources.push_back(kxsim::lower(source));
            m_LogStart.push_back(m_W.cat().logLines(d.id).size());
        }
        // This machine's ports: the host's detected ones, and the fixture's ports of this host.
        std::set<std::string> ports;
        for (const kxhost::Initiator& i : m_W.cat().initiators()) ports.insert(kxsim::lower(i.name));
        for (std::size_t k = 0; k < 2 && k < m_W.fixture().initiators.size(); ++k)
            ports.insert(kxsim::lower(m_W.fixture().initiators[k]));
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            m_Before = capture(r, m_W.nameSpace(), *m_Roles);
            if (m_Spec.generic) m_GenericBefore = captureGeneric(r, m_W.nameSpace());
            m_NotAlone = servingOtherPorts(r, m_W.nameSpace(), ports);
            // The jobs that method answers of 4096 name, running in the starting state: each run's
            // restore brings them back unpolled.
            kxsim::JobScript fails;
            fails.states = {4};
            fails.finalState = 10;
            fails.errorDescription = "The operation failed";
            m_Jobs[AnswerJob::Fails] = r.startJob(m_W.nameSpace(), "NETAPP_ConcreteJob", fails);
            kxsim::JobScript notFound;
            notFound.states = {};
            notFound.end = kxsim::JobEnd::VanishInsteadOfFinal;
            m_Jobs[AnswerJob::NotFound] = r.startJob(m_W.nameSpace(), "NETAPP_ConcreteJob", notFound);
            kxsim::JobScript completes;
            completes.states = {4};
            completes.finalState = 7;
            m_Jobs[AnswerJob::Completes] = r.startJob(m_W.nameSpace(), "NETAPP_ConcreteJob", completes);
            kxsim::JobScript running;
            running.states = {4};
            running.neverEnds = true;
            m_Jobs[AnswerJob::Running] = r.startJob(m_W.nameSpace(), "NETAPP_ConcreteJob", running);
        });
        // Another host acts on the copy's PiTs.
        auto scene = std::make_shared<ActorScene>();
        scene->ns = m_W.nameSpace();
        scene->initiator = m_W.fixture().initiators.at(2);
        scene->hostName = m_W.fixture().hostNames.at(1);
        scene->newPiTs = m_Entry.kind == EntryKind::Snap;
        for (const auto& [path, o] : m_Before) {
            if (o.kind != "PiT" && o.kind != "group PiT") continue;
            scene->pitsBefore.insert(path);
            if (ownPiT(o)) {
                scene->pits.emplace_back(kxcim::String(path.c_str()));
                scene->containers.insert(o.container);
            }
        }
        // The copy's sources and groups, by their records.
        std::set<std::string> sources, groupNames;
        for (const std::string& uid : m_UidsBefore) {
            if (!field(uid, 4).empty()) sources.insert(kxsim::lower(field(uid, 4)));
            if (!field(uid, 7).empty() && field(uid, 7) != "null") scene->ownViews.push_back(field(uid, 7));
            if (!field(uid, 10).empty() && field(uid, 10) != "null") groupNames.insert(field(uid, 10));
        }
        if (!m_UidsBefore.empty()) scene->volume = field(m_UidsBefore.front(), 4);
        std::set<std::string> sourceGroups;  // every group holding a source of the copy
        for (const auto& [path, o] : m_Before) {
            if (o.kind != "member" || sources.count(kxsim::lower(o.volumeId)) == 0) continue;
            scene->containers.insert(o.refs[1]);
            sourceGroups.insert(o.refs[0]);
            if (kxsim::lower(o.volumeId) == kxsim::lower(scene->volume)) scene->groupsBefore.insert(o.refs[0]);
        }
        for (const auto& [path, o] : m_Before)
            if (o.kind == "consistency group" && groupNames.count(o.name) != 0 && sourceGroups.count(path) != 0) {
                scene->ownGroups.insert(path);
                scene->containers.insert(path);
            }
        // A volume of the copy that is in no group: its own container (PiT-group mode).
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            for (const kxcim::CIMInstance* v : r.instancesOf(m_W.nameSpace(), "CIM_StorageVolume"))
                if (sources.count(kxsim::lower(textOf(*v, "DeviceID"))) != 0) scene->containers.insert(pathText(v->getPath()));
        });
        // Other copies' PiTs of the same sources (in a consistency group holding one of them), oldest
        // first.
        std::vector<std::pair<std::uint64_t, std::string>> theirs;
        for (const auto& [path, o] : m_Before)
            if ((o.kind == "PiT" || o.kind == "group PiT") && !ownPiT(o) &&
                (scene->containers.count(o.container) != 0 || sourceGroups.count(o.container) != 0))
                theirs.emplace_back(o.age, path);
        std::sort(theirs.begin(), theirs.end());
        for (const auto& [age, path] : theirs) scene->theirPiTs.emplace_back(kxcim::String(path.c_str()));
        // The names the copy's views are given, by source; the views of its PiTs that are not its own;
        // a volume in no group that is no source of the copy, on the first source's array.
        {
            const std::vector<kxhost::DeviceRow> own = m_W.cat().devices(kOwn);
            for (std::size_t k = 0; k < own.size() && k < m_Sources.size(); ++k)
                if (!m_Sources[k].empty() && !own[k].snapName.empty()) scene->viewNameOf.emplace(m_Sources[k], own[k].snapName);
        }
        const std::set<std::string> recorded(scene->ownViews.begin(), scene->ownViews.end());
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            const std::string& ns = m_W.nameSpace();
            for (const kxcim::CIMObjectPath& pit : scene->pits)
                for (const kxcim::CIMObjectPath& v : kxsim::settings::viewsOf(r, ns, pit)) {
                    const kxcim::CIMInstance* view = r.find(ns, v);
                    if (view == nullptr) continue;
                    std::vector<std::string> paths = {pathText(view->getPath())};
                    bool copys = recorded.count(textOf(*view, "DeviceID")) != 0;
                    for (const kxcim::CIMObjectPath& m : kxsim::eseries::memberViews(r, ns, view->getPath()))
                        if (const kxcim::CIMInstance* member = r.find(ns, m)) {
                            paths.push_back(pathText(member->getPath()));
                            copys = copys || recorded.count(textOf(*member, "DeviceID")) != 0;
                        }
                    if (!copys) scene->othersViewsAtStart.insert(paths.begin(), paths.end());
                }
            std::set<std::string> grouped;
            for (const auto& [path, o] : m_Before)
                if (o.kind == "member") grouped.insert(kxsim::lower(o.volumeId));
            std::string system;
            for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume"))
                if (kxsim::lower(textOf(*v, "DeviceID")) == kxsim::lower(scene->volume)) system = textOf(*v, "SystemName");
            for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
                const std::string id = kxsim::lower(textOf(*v, "DeviceID"));
                if (system.empty() || textOf(*v, "SystemName") != system || sources.count(id) != 0 ||
                    grouped.count(id) != 0 || v->getClassName().getString().str().find("View") != std::string::npos)
                    continue;
                scene->extraVolume = textOf(*v, "DeviceID");
            }
        });
        m_Scene = scene;
        for (const kxhost::DeviceRow& d : m_W.cat().devices(kOwn)) m_ErrorsBefore.push_back(m_W.cat().errors(d.id).size());
        // The host objects refuse as the test says, and each device's log line tells whose step the
        // call is in.
        OpsWorld::Refusals refusals = m_Spec.refusals ? *m_Spec.refusals : OpsWorld::Refusals();
        refusals.onLog = [step = m_Step, then = refusals.onLog](int device, int level, const std::string& text) {
            step->store(device);
            if (then) then(device, level, text);
        };
        m_W.setRefusals(refusals);
        actAs(m_W, kOwn);
        m_Books = books();
        m_Start = m_W.save();
    }

    const ArrayState& before() const { return m_Before; }
    // The key of the job a method answer of 4096 names.
    std::string jobId(AnswerJob job) const {
        if (m_Jobs.count(job) == 0) return std::string();  // an answer naming no job
        const std::vector<std::string> ids = keyValues(pathText(m_Jobs.at(job)));
        return ids.empty() ? std::string() : ids.front();
    }

    // The second actor's actions that have something to act on in this sweep.
    Actors actors() const { return m_Scene->actors(m_Spec.group); }

    // After a run, a restore brings back the array (every instance, id counter and job) and the host
    // records as saved.
    ::testing::AssertionResult restores() {
        m_W.restore(*m_Start);
        const Books now = books();
        for (const auto& [path, o] : m_Books.state)
            if (now.state.count(path) == 0) return ::testing::AssertionFailure() << "not restored: " << label(o);
        for (const auto& [path, o] : now.state)
            if (m_Books.state.count(path) == 0) return ::testing::AssertionFailure() << "left after the restore: " << label(o);
        if (now.instances != m_Books.instances) return ::testing::AssertionFailure() << "instances not restored";
        if (now.counters != m_Books.counters) return ::testing::AssertionFailure() << "id counters not restored";
        if (now.jobs != m_Books.jobs) return ::testing::AssertionFailure() << "provider jobs not restored";
        if (now.host != m_Books.host) return ::testing::AssertionFailure() << "host records not restored";
        return ::testing::AssertionSuccess();
    }

    CallRun run(const Plan& plan, const std::vector<kxsim::RecordedRequest>* healthy) {
        m_W.restore(*m_Start);
        auto tracker = std::make_shared<Tracker>();
        tracker->ns = m_W.nameSpace();
        tracker->roles = m_Roles;
        tracker->current = m_Before;
        tracker->notAlone = m_NotAlone;
        tracker->mayDetachOwnMapped = m_Entry.kind == EntryKind::Delete && !m_Spec.group;
        auto doing = std::make_shared<ActorDoing>();
        std::size_t actorAt = 0;
        tracker->othersMade = std::shared_ptr<const std::set<std::string>>(doing, &doing->made);
        for (const auto& [path, o] : m_Before)
            if (o.kind == "mapping" && othersMapping(o, m_NotAlone)) tracker->mappedByOthersEver.insert(o.volumeId);
        m_Step->store(-1);
        tracker->step = m_Step;
        m_W.sim().setObserver(
            [tracker](const kxsim::RecordedRequest& rec, const kxsim::Repository& r) { tracker->observe(rec, r); });
        for (std::size_t s = 0; s < plan.shots.size(); ++s) {
            const Shot& shot = plan.shots[s];
            const FaultKindSpec& fault = *shot.kind;
            kxsim::Fault f;
            f.kind = fault.kind;
            f.cimCode = fault.cimCode;
            f.httpStatus = fault.httpStatus;
            f.callNumber = shot.index;
            f.times = 1;
            if (const unsigned nth = byMethod(plan, s, *healthy)) {
                // A later fault at a method call meets that call of the method, wherever the earlier
                // fault moved it.
                f.operation = (*healthy)[shot.index - 1].operation;
                f.callNumber = nth;
            }
            if (fault.kind == FaultKind::MethodAnswer) {
                // A method answer counts method calls only.
                f.returnValue = kxcim::CIMValue(fault.returnValue);
                f.carriedOut = fault.carriedOut;
                f.callNumber = 0;
                for (unsigned j = 0; j < shot.index; ++j) f.callNumber += (*healthy)[j].intrinsic ? 0 : 1;
                if (fault.job != AnswerJob::None)
                    f.outParams.push_back(
                        kxcim::CIMParamValue(kxcim::String("Job"), kxcim::CIMValue(m_Jobs.at(fault.job))));
                if (fault.everyLater && shot.index <= healthy->size()) {
                    // Counted among the calls of that method, and met again by each later one.
                    const std::string& method = (*healthy)[shot.index - 1].operation;
                    f.method = method;
                    f.callNumber = 0;
                    for (unsigned j = 0; j < shot.index; ++j)
                        f.callNumber += !(*healthy)[j].intrinsic && (*healthy)[j].operation == method ? 1 : 0;
                    f.times = -1;
                }
            }
            if (fault.twice) {
                f.times = 2;
                f.retriesOnly = true;
            }
            if (fault.actor != Actor::None) {
                // The array as the request left it is kept before the other host acts: what the
                // request did is told apart from what the other host did.
                f.meanwhile = [tracker, act = actorOf(fault.actor, m_Scene, doing)](kxsim::Repository& r,
                                                                                      const std::string& ns) {
                    tracker->beforeActor = capture(r, tracker->ns, *tracker->roles);
                    act(r, ns);
                };
                actorAt = actorAt == 0 ? shot.index : std::min<std::size_t>(actorAt, shot.index);
            }
            m_W.sim().inject(f);
        }
        for (const kxsim::Fault& p : m_Spec.permanent) m_W.sim().inject(p);
        CallRun out;
        out.rc = m_W.run(m_Entry.fn, m_Entry.name, kOwn);
        m_W.sim().setObserver(nullptr);
        out.requests = m_W.sim().requests();
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            out.after = capture(r, m_W.nameSpace(), *m_Roles);
            if (m_Spec.generic) out.generic = captureGeneric(r, m_W.nameSpace());
        });
        out.removedBy = tracker->removedBy;
        out.duringRun = tracker->duringRun;
        out.actorMade = doing->made;
        out.actorRemoved = doing->removed;
        out.actorFreed = doing->freed;
        out.actorActed = doing->acted;
        out.actorAt = actorAt;
        out.actorViewEvents = tracker->actorViewEvents;
        out.mappedByOthersEver = tracker->mappedByOthersEver;
        out.stepOf = tracker->stepOf;
        out.devices = m_W.cat().devices(kOwn);
        // The status each device was last given in the call (-1: none).
        out.lastSet.assign(out.devices.size(), -1);
        for (const opstest::HostCall& c : m_W.calls("setStatus"))
            if (c.device >= 0 && static_cast<std::size_t>(c.device) < out.lastSet.size() && !c.args.empty())
                out.lastSet[static_cast<std::size_t>(c.device)] = std::atoi(c.args[0].c_str());
        for (std::size_t k = 0; k < out.devices.size(); ++k) {
            out.uids.push_back(m_W.uid(out.devices[k].id));
            std::vector<kxhost::LogLine> lines;
            // Only preparation's judgement and the generic rules read the device's log (and a trace).
            if (m_Entry.kind == EntryKind::Prepare || m_Spec.generic || std::getenv("KX_SWEEP_TRACE")) {
                lines = m_W.cat().logLines(out.devices[k].id);
                const std::size_t from = k < m_LogStart.size() ? std::min(m_LogStart[k], lines.size()) : 0;
                lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(from));
            }
            out.logs.push_back(std::move(lines));
            std::vector<kxhost::HostError> errors = m_W.cat().errors(out.devices[k].id);
            const std::size_t before = k < m_ErrorsBefore.size() ? std::min(m_ErrorsBefore[k], errors.size()) : 0;
            errors.erase(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(before));
            // A report of 0 is not an error.
            errors.erase(std::remove_if(errors.begin(), errors.end(), [](const kxhost::HostError& e) { return e.number == 0; }),
                         errors.end());
            out.errors.push_back(std::move(errors));
        }
        return out;
    }

    // A PiT of the own copies: of one's name, on its array.
    bool ownPiT(const ArrayObject& o) const {
        if (o.kind != "PiT" && o.kind != "group PiT") return false;
        for (const auto& [name, system] : m_OwnPiTs)
            if (o.name == name && onArray(o, system)) return true;
        return false;
    }

    // Who an object belongs to, for the messages.
    std::string label(const ArrayObject& o) const {
        for (const auto& [name, job] : m_Owner)
            if (!name.empty() && o.name.find(name) != std::string::npos)
                return o.kind + " " + o.name + " (" + (job == kOwn ? "the call's own job" : "job " + job + "'s") + ")";
        return o.kind + " " + o.name + (o.name.empty() ? "" : " ") + "(recorded by no job)";
    }

    // The paths of the PiT (or group PiT) of that name on the array of that system (on any array when
    // the system is not known).
    static std::vector<std::string> pitsNamed(const ArrayState& s, const std::string& name, const std::string& system) {
        std::vector<std::string> out;
        if (name.empty() || name == "null") return out;
        for (const auto& [path, o] : s)
            if ((o.kind == "PiT" || o.kind == "group PiT") && o.name == name && onArray(o, system)) out.push_back(path);
        return out;
    }

    // The rules a run must keep; healthy: the healthy run's outcome (null for the healthy run).
    // The host errors each own device carries after the runs of one fault (by the fault's kind and
    // index): what a pair's run is told apart by.
    using Singles = std::map<std::pair<const FaultKindSpec*, unsigned>, std::vector<std::pair<int, std::string>>>;

    // The rules a run must keep; healthy: the healthy run's outcome (null for the healthy run), plan:
    // the run's faults (null for the healthy run), singles: the errors of the one-fault runs so far.
    std::vector<Violation> violations(const CallRun& r, const CallRun* healthy, const Plan* plan,
                                      const Singles* singles) const {
        std::vector<Violation> out = r.duringRun;
        if (healthy != nullptr) keptByHealthy(r, *healthy, out);
        ownPiTReported(r, healthy, plan, out);
        // A restore the provider answered as done without doing it is one the call cannot tell from a
        // done one (the array shows no restore to a client): its 22 is not judged against the array.
        bool restoreClaimed = false;
        for (std::size_t s = 0; healthy != nullptr && plan != nullptr && s < plan->shots.size(); ++s) {
            const FaultKindSpec& f = *plan->shots[s].kind;
            const kxsim::RecordedRequest* q = metBy(r, *healthy, *plan, s);
            const kxsim::RecordedParam* op = q == nullptr ? nullptr : q->param("Operation");
            restoreClaimed = restoreClaimed || (claimsDone(f) && op != nullptr && op->text == "32768");
        }
        for (std::size_t k = 0; k < r.devices.size(); ++k) deviceRules(r, healthy, k, restoreClaimed, out);
        if (healthy != nullptr) noMoreViews(r, *healthy, out);
        if (healthy != nullptr && plan != nullptr) refusalsError(r, *healthy, *plan, singles, out);
        rolledBackUnreported(r, out);
        unmappedUnreported(r, out);
        groupSplit(r, out);
        othersViews(r, healthy != nullptr && plan != nullptr ? failedAttach(r, *healthy, *plan) : FailedAttach(), out);
        if (m_Entry.kind == EntryKind::Prepare) joinsLeft(r, out);
        if (m_Spec.generic) genericRules(r, healthy, out);
        return out;
    }

    static std::vector<std::pair<int, std::string>> errorsOf(const CallRun& r) {
        std::vector<std::pair<int, std::string>> out;
        for (const kxhost::DeviceRow& d : r.devices) out.emplace_back(d.errorCode, d.errorText);
        return out;
    }

    void setHealthyFailed(const CallRun& healthy) {
        m_HealthyFailed.clear();
        for (std::size_t k = 0; k < healthy.devices.size(); ++k) m_HealthyFailed.push_back(failedIn(healthy, k, nullptr));
    }

    // Whether device k failed in the run (healthy: the healthy run's outcome, null for the healthy run).
    bool failedIn(const CallRun& r, std::size_t k, const CallRun* healthy) const {
        const kxhost::DeviceRow* h = healthy != nullptr && k < healthy->devices.size() ? &healthy->devices[k] : nullptr;
        const bool hFailed = h != nullptr && k < m_HealthyFailed.size() && m_HealthyFailed[k];
        return deviceFailed(m_Entry, r.devices[k], r.statusSet(k), h, hFailed, copyShown(r, k));
    }

    // Whether device k's copy's PiT is on the array after the run, or another host removed it meanwhile.
    bool copyShown(const CallRun& r, std::size_t k) const {
        if (k >= m_UidsBefore.size()) return false;
        const std::string& uid = m_UidsBefore[k];
        if (!pitsNamed(r.after, field(uid, 9), field(uid, 1)).empty()) return true;
        for (const std::string& path : pitsNamed(m_Before, field(uid, 9), field(uid, 1)))
            if (r.actorRemoved.count(path) != 0) return true;
        return false;
    }

    // Whether another host removed device k's copy's PiT while the call ran.
    bool pitRemovedByOthers(const CallRun& r, std::size_t k) const {
        if (k >= m_UidsBefore.size()) return false;
        for (const std::string& path : pitsNamed(m_Before, field(m_UidsBefore[k], 9), field(m_UidsBefore[k], 1)))
            if (r.actorRemoved.count(path) != 0) return true;
        return false;
    }

    // The generic engines' copies: a faulted run removes no volume or pair the healthy run keeps, what the
    // call made is recorded or named, and each device's success status is one the array shows.
    void genericRules(const CallRun& r, const CallRun* healthy, std::vector<Violation>& out) const {
        for (const auto& [id, v] : m_GenericBefore.volumes)
            if (healthy != nullptr && healthy->generic.volumes.count(id) != 0 && r.generic.volumes.count(id) == 0)
                out.push_back({"removed what the healthy run keeps", "removed volume " + v.path + " (" + v.elementName +
                                                                         "), which the healthy run keeps"});
        for (const GenericPair& p : m_GenericBefore.pairs)
            if (healthy != nullptr && healthy->generic.pair(p.source, p.target) != nullptr &&
                r.generic.pair(p.source, p.target) == nullptr)
                out.push_back({"removed what the healthy run keeps",
                               "removed the pair of " + p.source + " and " + p.target + ", which the healthy run keeps"});
        // A volume the call made: recorded by a device, or named by the call's reports.
        for (const auto& [id, v] : r.generic.volumes) {
            if (m_GenericBefore.volumes.count(id) != 0) continue;
            bool recorded = false;
            bool named = false;
            const auto names = [&](const std::string& text) {
                const std::string t = kxsim::lower(text);
                return (!v.name.empty() && t.find(kxsim::lower(v.name)) != std::string::npos) ||
                       t.find(id) != std::string::npos ||
                       (!v.elementName.empty() && t.find(kxsim::lower(v.elementName)) != std::string::npos);
            };
            for (std::size_t k = 0; k < r.devices.size(); ++k) {
                const std::string uid = k < r.uids.size() ? r.uids[k] : std::string();
                recorded = recorded || (!v.name.empty() && kxsim::lower(field(uid, 7)) == kxsim::lower(v.name)) ||
                           kxsim::lower(field(uid, 8)).find("deviceid=\"" + id + "\"") != std::string::npos;
                for (const kxhost::HostError& e : k < r.errors.size() ? r.errors[k] : std::vector<kxhost::HostError>())
                    named = named || names(e.text);
                for (const kxhost::LogLine& l : k < r.logs.size() ? r.logs[k] : std::vector<kxhost::LogLine>())
                    named = named || (l.level >= 2 && names(l.text));
            }
            if (!recorded && !named)
                out.push_back({"volume left unnamed", "the call left volume " + v.path + " (" + v.elementName +
                                                          ") on the array, recorded by no device and named by no "
                                                          "error"});
        }
        for (std::size_t k = 0; k < r.devices.size(); ++k) {
            const kxhost::DeviceRow& d = r.devices[k];
            if (!r.statusSet(k)) continue;
            const std::string before = k < m_UidsBefore.size() ? m_UidsBefore[k] : std::string();
            const std::string after = k < r.uids.size() ? r.uids[k] : std::string();
            const std::string& uid = m_Entry.kind == EntryKind::Prepare ? after : before;
            const bool snapshot = field(uid, 2) == "4";
            const std::string source = k < m_Sources.size() ? m_Sources[k] : std::string();
            const std::string target = r.generic.idOfName(field(uid, 7));
            const GenericPair* pair = r.generic.pair(source, target);
            std::string wrong;
            if (m_Entry.kind == EntryKind::Prepare && d.status == 1) {
                if (target.empty())
                    wrong = "its recorded target " + field(uid, 7) + " is not on the array";
                else if (pair == nullptr)
                    wrong = "the array holds no pair of its source and target";
                else if (snapshot && pair->state != 9)
                    wrong = "its pair is in state " + std::to_string(pair->state) + ", not quiesced (9)";
            }
            if (m_Entry.kind == EntryKind::Snap && d.status == 5) {
                if (snapshot && (pair == nullptr || pair->state != 6))
                    wrong = pair == nullptr ? "the array holds no pair of its source and copy"
                                            : "its pair is in state " + std::to_string(pair->state) + ", not synchronised (6)";
                if (!snapshot && (target.empty() || pair != nullptr))
                    wrong = target.empty() ? "its clone is not on the array" : "its clone is still attached to its source";
            }
            if (m_Entry.kind == EntryKind::Delete && d.status == 20) {
                if (!snapshot && !target.empty()) wrong = "its clone is still on the array";
                if (snapshot && pair != nullptr) wrong = "its snapshot is still attached to its source";
            }
            if (!wrong.empty())
                out.push_back({"status the array does not show", dev(d) + " reported " + std::to_string(d.status) +
                                                                     " while " + wrong});
        }
    }

private:
    static std::string dev(const kxhost::DeviceRow& d) {
        return "device " + std::to_string(d.pos) + " (status " + std::to_string(d.status) + ", error " +
               std::to_string(d.errorCode) + ")";
    }

    // Every object the healthy run keeps stays.
    void keptByHealthy(const CallRun& r, const CallRun& healthy, std::vector<Violation>& out) const {
        for (const auto& [path, o] : m_Before) {
            if (o.kind == "view basis" || healthy.after.count(path) == 0 || r.after.count(path) != 0 ||
                r.actorRemoved.count(path) != 0 || r.actorFreed.count(path) != 0 ||
                (o.kind == "mapping" && o.refs.size() > 0 && r.actorFreed.count(o.refs[0]) != 0))
                continue;
            auto by = r.removedBy.find(path);
            out.push_back({"removed what the healthy run keeps",
                           "removed " + label(o) + ", which the healthy run keeps" +
                               (by == r.removedBy.end() ? std::string()
                                                        : " (by request " + std::to_string(by->second) + ": " +
                                                              describe(r.requests.at(by->second - 1)) + ")")});
        }
    }

    // The own copy's PiT goes only where the devices holding it report it, or where the answer to the
    // very request that removed it was lost and they say so.
    void ownPiTReported(const CallRun& r, const CallRun* healthy, const Plan* plan, std::vector<Violation>& out) const {
        for (const auto& [path, o] : m_Before) {
            if (!ownPiT(o) || r.after.count(path) != 0 || r.actorRemoved.count(path) != 0) continue;
            if (healthy != nullptr && healthy->after.count(path) != 0) continue;  // keptByHealthy says it
            auto by = r.removedBy.find(path);
            // The removing request carried out and its outcome unread (its answer lost, its job no longer
            // found or still running after the tries, 4096 naming no job): the removal read settles it,
            // and only where that read may have failed (a fault met a request after the removing one)
            // may the device say it could not tell.
            bool lostHere = false;
            bool faultAfter = false;
            for (const kxsim::RecordedRequest& q : r.requests)
                faultAfter = faultAfter || (by != r.removedBy.end() && q.sequence > by->second && !q.fault.empty());
            for (std::size_t k = 0; plan != nullptr && k < plan->shots.size(); ++k) {
                const kxsim::RecordedRequest* q = healthy != nullptr ? metBy(r, *healthy, *plan, k) : nullptr;
                const FaultKindSpec& f = *plan->shots[k].kind;
                lostHere = lostHere || (by != r.removedBy.end() && q != nullptr && q->sequence == by->second &&
                                        unreadAnswer(f) && faultAfter);
            }
            for (std::size_t k = 0; k < r.devices.size(); ++k) {
                const kxhost::DeviceRow& d = r.devices[k];
                if (k < m_UidsBefore.size() &&
                    (field(m_UidsBefore[k], 9) != o.name || !onArray(o, field(m_UidsBefore[k], 1))))
                    continue;
                const bool reported = m_Entry.removedStatus != 0 && d.status == m_Entry.removedStatus;
                const bool saysLost = lostHere && (d.errorCode == 60541 || d.status == m_Entry.failedStatus);
                if (!reported && !saysLost)
                    out.push_back({"own PiT removed unreported",
                                   "removed " + label(o) + " while " + dev(d) +
                                       (lostHere ? " (the removing request's answer was lost)" : "")});
            }
        }
    }

    // What device k reports agrees with the array, and its host error with its outcome.
    void deviceRules(const CallRun& r, const CallRun* healthy, std::size_t k, bool restoreClaimed,
                     std::vector<Violation>& out) const {
        const kxhost::DeviceRow& d = r.devices[k];
        const std::string before = k < m_UidsBefore.size() ? m_UidsBefore[k] : std::string();
        const std::string after = k < r.uids.size() ? r.uids[k] : std::string();
        // A copy reported gone or deleted has no PiT left on its array, unless the deletion is
        // virtual: an older PiT of its container stays.
        for (const std::string& path : pitsNamed(r.after, field(before, 9), field(before, 1))) {
            if (d.status == 24)
                out.push_back({"gone with its PiT on the array",
                               dev(d) + " reported 24 while its " + label(r.after.at(path)) + " is on the array"});
            // An older PiT another host deleted meanwhile held it back when the call looked.
            bool olderGone = false;
            for (const std::string& gone : r.actorRemoved)
                if (auto o = m_Before.find(gone); o != m_Before.end())
                    olderGone = olderGone || (o->second.kind == r.after.at(path).kind &&
                                              o->second.container == r.after.at(path).container &&
                                              o->second.age < r.after.at(path).age);
            if (d.status == 20 && !olderGone && !olderPiTStays(r.after, r.after.at(path)))
                out.push_back({"deleted with its PiT on the array",
                               dev(d) + " reported 20 while its " + label(r.after.at(path)) +
                                   " is on the array and no older PiT holds it back"});
        }
        // The first error a device receives in a call stands: it receives no other.
        if (k < r.errors.size() && r.errors[k].size() > 1) {
            std::string list;
            for (const kxhost::HostError& e : r.errors[k])
                list += (list.empty() ? "" : "; ") + std::to_string(e.number) + " (" + e.text.substr(0, 160) + ")";
            out.push_back({"more than one host error",
                           dev(d) + " received " + std::to_string(r.errors[k].size()) + " host errors: " + list});
        }
        // The copy's view as its record names it (by id, or in its path), before or after the run.
        std::set<std::string> views;
        for (const std::string& uid : {before, after}) {
            if (!field(uid, 7).empty() && field(uid, 7) != "null") views.insert(field(uid, 7));
            const std::string path = field(uid, 8);
            const std::size_t at = path.find("DeviceID=\"");
            if (at != std::string::npos) views.insert(path.substr(at + 10, path.find('"', at + 10) - at - 10));
        }
        std::set<std::string> hosts;
        for (const std::string& v : views)
            for (const std::string& h : hostsOf(r.after, v)) hosts.insert(h);
        std::string where;
        for (const std::string& h : hosts) where += (where.empty() ? "" : ", ") + h;
        if (d.status == 14 && hosts.count(kThisHost) != 0)
            out.push_back({"not mapped while mapped here", dev(d) + " reported 14 while its view is mapped to this host"});
        if ((d.status == 9 || d.status == 12) && m_Entry.kind != EntryKind::IsMapped && hosts.count(kThisHost) == 0)
            out.push_back({"mapped while not mapped here", dev(d) + " reported " + std::to_string(d.status) +
                                                               " while the array maps its view to " +
                                                               (where.empty() ? std::string("no host") : where)});
        // Rolled back only where the array took a restore of the device's volume from its PiT (or group
        // PiT) in this run.
        const std::string volume = k < m_Sources.size() ? m_Sources[k] : kxsim::lower(field(before, 4));
        if (m_Entry.kind == EntryKind::Revert && d.status == 22 && !restoreClaimed && !pitRemovedByOthers(r, k) &&
            !m_Spec.generic && !restoredInRun(r, k))
            out.push_back({"rolled back without a restore",
                           dev(d) + " reported 22 while the array took no restore of its volume " + field(before, 4) +
                               " from its PiT " + field(before, 9) + " on array " + field(before, 1)});
        // A copy taken is a copy of the device's volume: its PiT (group PiT) holds one. A volume another
        // host took out of the group while the answer of the read of what the group PiT holds (or of a
        // request after it) was held left after the call looked: the read showed it held.
        bool takenOutAfterTheLook = false;
        if (r.actorActed && r.actorAt > 0)
            for (std::size_t j = 0; j < r.requests.size() && j < r.actorAt; ++j) {
                const kxsim::RecordedParam* assoc = r.requests[j].param("AssocClass");
                takenOutAfterTheLook = takenOutAfterTheLook ||
                                       (r.requests[j].operation == "AssociatorNames" && assoc != nullptr &&
                                        assoc->text.find("ConsistencyGroupPiTMember") != std::string::npos);
            }
        if (m_Entry.kind == EntryKind::Snap && d.status == 5 && !takenOutAfterTheLook) {
            const std::vector<std::string> pits = pitsNamed(r.after, field(after, 9), field(after, 1));
            bool holds = false;
            for (const std::string& path : pits) holds = holds || r.after.at(path).held.count(volume) != 0;
            if (!pits.empty() && !holds)
                out.push_back({"copy without the volume", dev(d) + " reported 5 while its PiT " + field(after, 9) +
                                                              " holds no copy of its volume " + field(before, 4)});
        }
        if (m_Entry.kind == EntryKind::IsMapped) {
            const std::set<std::string> shown = hostsOf(r.after, field(after, 7));
            const bool here = shown.count(kThisHost) != 0;
            std::string wrong;
            if ((d.status == 9 || d.status == 12) && !here) wrong = "mapped here";
            if (d.status == 10 && (here || shown.empty())) wrong = "mapped to another host only";
            if (d.status == 14 && !shown.empty()) wrong = "mapped to no host";
            std::string where;
            for (const std::string& h : shown) where += (where.empty() ? "" : ", ") + h;
            // Another host that changed the mappings meanwhile: the array before it acted shows it so.
            if (!wrong.empty() && r.actorActed) {
                const std::set<std::string> was = hostsOf(m_Before, field(after, 7));
                const bool wasHere = was.count(kThisHost) != 0;
                if (((d.status == 9 || d.status == 12) && wasHere) || (d.status == 10 && !wasHere && !was.empty()) ||
                    (d.status == 14 && was.empty()))
                    wrong.clear();
            }
            if (!wrong.empty())
                out.push_back({"mapping check disagrees with the array",
                               dev(d) + " says " + wrong + ", the array maps its view to " +
                                   (where.empty() ? std::string("no host") : where)});
            if (healthy != nullptr && k < healthy->devices.size() && d.status != healthy->devices[k].status &&
                d.status != 11 && !r.actorActed)
                out.push_back({"mapping check not 'cannot tell'",
                               dev(d) + " answered " + std::to_string(d.status) + " where the healthy run says " +
                                   std::to_string(healthy->devices[k].status)});
        }
        // A failed device carries a host error, a successful one none.
        const bool failed = failedIn(r, k, healthy);
        if (failed && d.errorCode == 0)
            out.push_back({"failed without a host error", dev(d) + " failed and carries no host error"});
        if (!failed && d.errorCode != 0)
            out.push_back({"succeeded with a host error", dev(d) + " succeeded and carries host error " +
                                                              std::to_string(d.errorCode) + " (" + d.errorText + ")"});
        // A status that says the call's work is done carries no host error: deleted, gone, rolled back;
        // mapped with its host device, not mapped, mapped without one, where the call set it (a mapping
        // that fails keeps its mapping check's status with its error).
        if (failed && d.errorCode != 0) {
            // Set by the call: changed from before, or given again as the call's own success status.
            const int was = k < m_StatusBefore.size() ? m_StatusBefore[k] : -1;
            const bool set = d.status != was || (r.statusSet(k) && d.status == successStatus(m_Entry.kind));
            const bool done = d.status == 20 || d.status == 24 || d.status == 22 || (set && d.status == 12) ||
                              (set && m_Entry.kind != EntryKind::Map && (d.status == 14 || d.status == 9));
            if (done)
                out.push_back({"status and error contradict", dev(d) + " reported " + std::to_string(d.status) +
                                                                  " with host error " + std::to_string(d.errorCode) +
                                                                  " (" + d.errorText.substr(0, 200) + ")"});
        }
    }

    // No PiT has more views than the healthy run leaves it, counting a view that the healthy run
    // removes and this one keeps only when the run added another.
    // Views another host made meanwhile are not the run's.
    void noMoreViews(const CallRun& r, const CallRun& healthy, std::vector<Violation>& out) const {
        const std::map<std::string, int> want = viewsPerPiT(healthy.after);
        std::map<std::string, int> have = viewsPerPiT(r.after);
        for (const auto& [path, o] : r.after)
            if (o.kind == "view basis" && r.actorMade.count(o.refs[1]) != 0) --have[o.refs[0]];
        for (const auto& [pit, n] : have) {
            auto w = want.find(pit);
            const int allowed = w == want.end() ? 0 : w->second;
            bool added = false;
            for (const auto& [path, o] : r.after)
                added = added || (o.kind == "view basis" && o.refs[0] == pit && m_Before.count(path) == 0 &&
                                  r.actorMade.count(o.refs[1]) == 0);
            if (n <= allowed || !added) continue;
            auto o = r.after.find(pit);
            out.push_back({"more views than the healthy run", (o == r.after.end() ? pit : label(o->second)) + " has " +
                                                                  std::to_string(n) + " views, the healthy run leaves " +
                                                                  std::to_string(allowed)});
        }
    }

    // The request of the run the plan's s-th fault met (null when it met none): a method answer, the
    // first method call it answered that is the call the healthy run made at the shot's index; a later
    // fault at a method call, the call of that method it was set for; else the request at the shot's
    // index.
    static const kxsim::RecordedRequest* metBy(const CallRun& r, const CallRun& healthy, const Plan& plan, std::size_t s) {
        const Shot& shot = plan.shots[s];
        if (shot.index == 0 || shot.index > healthy.requests.size()) return nullptr;
        if (shot.kind->kind == FaultKind::MethodAnswer) {
            const std::string asked = describe(healthy.requests[shot.index - 1]);
            for (const kxsim::RecordedRequest& q : r.requests)
                if (!q.intrinsic && q.fault == "MethodAnswer" && describe(q) == asked) return &q;
            return nullptr;
        }
        if (const unsigned nth = byMethod(plan, s, healthy.requests)) {
            unsigned seen = 0;
            for (const kxsim::RecordedRequest& q : r.requests)
                if (!q.intrinsic && q.operation == healthy.requests[shot.index - 1].operation && ++seen == nth)
                    return q.fault.empty() ? nullptr : &q;
            return nullptr;
        }
        if (shot.index > r.requests.size() || r.requests[shot.index - 1].fault.empty()) return nullptr;
        return &r.requests[shot.index - 1];
    }

    // An attach whose outcome the call cannot have: its request, and the PiTs (group PiTs) it names.
    struct FailedAttach {
        std::uint64_t sequence = 0;  // 0: none
        std::set<std::string> pits;
    };

    // The run's attach whose outcome the call cannot have: refused in any way, its answer lost or
    // unread (a refused login, a job no longer found or still running after the tries, 4096 naming no
    // job), or answered by a job whose poll then failed.
    FailedAttach failedAttach(const CallRun& r, const CallRun& healthy, const Plan& plan) const {
        FailedAttach out;
        for (std::size_t s = 0; s < plan.shots.size() && out.sequence == 0; ++s) {
            const kxsim::RecordedRequest* q = metBy(r, healthy, plan, s);
            if (q == nullptr || !attaches(*q)) continue;
            const FaultKindSpec& f = *plan.shots[s].kind;
            if (refuses(f) || unreadAnswer(f)) out.sequence = q->sequence;
            // Answered by a job: a failed read of the job leaves the attach's outcome unread.
            if (f.kind == FaultKind::MethodAnswer && (f.job == AnswerJob::Fails || f.job == AnswerJob::Completes))
                for (std::size_t t = s + 1; t < plan.shots.size(); ++t) {
                    const kxsim::RecordedRequest* poll = metBy(r, healthy, plan, t);
                    if (poll != nullptr && poll->sequence > q->sequence && poll->operation == "GetInstance" &&
                        poll->className.find("Job") != std::string::npos && plan.shots[t].kind->kind != FaultKind::Stall)
                        out.sequence = q->sequence;
                }
            if (out.sequence == 0) continue;
            for (const ArrayState* state : {&m_Before, &r.after})
                for (const auto& [path, o] : *state) {
                    if (o.kind != "PiT" && o.kind != "group PiT") continue;
                    for (const std::string& key : keyValues(path)) {
                        bool named = holdsToken(q->objectPath, key);
                        for (const kxsim::RecordedParam& p : q->params) named = named || holdsToken(p.text, key);
                        if (named) out.pits.insert(path);
                    }
                }
        }
        return out;
    }

    // Whether the array took a restore of device k's volume from its PiT (group PiT) in the run.
    bool restoredInRun(const CallRun& r, std::size_t k) const {
        const std::string before = k < m_UidsBefore.size() ? m_UidsBefore[k] : std::string();
        const std::string volume = k < m_Sources.size() ? m_Sources[k] : kxsim::lower(field(before, 4));
        for (const std::string& path : pitsNamed(r.after, field(before, 9), field(before, 1))) {
            auto now = r.after.at(path).restoredOf.find(volume);
            if (now == r.after.at(path).restoredOf.end()) continue;
            std::uint64_t earlier = 0;
            if (auto was = m_Before.find(path); was != m_Before.end())
                if (auto v = was->second.restoredOf.find(volume); v != was->second.restoredOf.end()) earlier = v->second;
            if (now->second > earlier) return true;
        }
        return false;
    }

    // A restore the provider answered, with no fault met at it or after it and no other host acting
    // then, is known done to the call: each device whose volume the array restored then is reported
    // rolled back (22). The devices of one group PiT share its restore: a device that failed before it
    // (its own read failed) has its volume rolled back all the same.
    void rolledBackUnreported(const CallRun& r, std::vector<Violation>& out) const {
        if (m_Entry.kind != EntryKind::Revert) return;
        const kxsim::RecordedRequest* restore = nullptr;
        for (const kxsim::RecordedRequest& q : r.requests) {
            const kxsim::RecordedParam* op = q.intrinsic ? nullptr : q.param("Operation");
            if (restore == nullptr && op != nullptr && op->text == "32768") restore = &q;
            if (restore != nullptr && !q.fault.empty()) return;
        }
        if (restore == nullptr) return;
        for (std::size_t k = 0; k < r.devices.size(); ++k) {
            const kxhost::DeviceRow& d = r.devices[k];
            if (d.status == 22 || !restoredInRun(r, k)) continue;
            out.push_back({"rolled back unreported",
                           dev(d) + " does not report 22 while the array restored its volume from its PiT (restore "
                                    "from request " +
                               std::to_string(restore->sequence) + " on, nothing faulted there or after)"});
        }
    }

    // An unmapping that took the device's view out of this host's mapping (its mappings here removed by
    // a request of the call, none left), with no fault met at any later request, reports 14: the read
    // after the hide settles a hide whose answer was lost or unread.
    void unmappedUnreported(const CallRun& r, std::vector<Violation>& out) const {
        if (m_Entry.kind != EntryKind::Unmap) return;
        for (std::size_t k = 0; k < r.devices.size() && k < m_UidsBefore.size(); ++k) {
            const kxhost::DeviceRow& d = r.devices[k];
            const std::string view = field(m_UidsBefore[k], 7);
            if (d.status == 14 || view.empty() || view == "null" || hostsOf(r.after, view).count(kThisHost) != 0) continue;
            std::uint64_t removedAt = 0;
            bool byTheCall = false, left = false;
            for (const auto& [path, o] : m_Before) {
                if (o.kind != "mapping" || o.volumeId != view || o.host != kThisHost) continue;
                auto by = r.removedBy.find(path);
                if (r.after.count(path) != 0 || r.actorRemoved.count(path) != 0 || by == r.removedBy.end()) {
                    left = true;
                    continue;
                }
                byTheCall = true;
                removedAt = std::max(removedAt, by->second);
            }
            if (!byTheCall || left) continue;
            bool faultAfter = false;
            for (const kxsim::RecordedRequest& q : r.requests) faultAfter = faultAfter || (q.sequence > removedAt && !q.fault.empty());
            if (!faultAfter)
                out.push_back({"unmapped unreported", dev(d) + " does not report 14 while request " + std::to_string(removedAt) +
                                                          " (" + describe(r.requests.at(removedAt - 1)) +
                                                          ") took its view " + view +
                                                          " out of this host's mapping and no fault met a later request"});
        }
    }

    // The devices of one group PiT share one decision: after a mapping, the views they record are member
    // views of one group view, and none says its view is another host's (10) beside a device mapped here
    // through the copy's group view whose member views no other host mapped in the run.
    void groupSplit(const CallRun& r, std::vector<Violation>& out) const {
        if (!m_Spec.group || m_Entry.kind != EntryKind::Map) return;
        std::map<std::string, std::string> groupOf;  // member view DeviceID -> its group view
        for (const auto& [path, o] : r.after)
            if (o.kind == "group view")
                for (const std::string& m : o.refs)
                    if (auto v = r.after.find(m); v != r.after.end()) groupOf[v->second.volumeId] = path;
        std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byPiT;
        for (std::size_t k = 0; k < r.devices.size() && k < m_UidsBefore.size() && k < r.uids.size(); ++k) {
            const std::string name = field(m_UidsBefore[k], 9);
            if (!name.empty() && name != "null") byPiT[{name, field(m_UidsBefore[k], 1)}].push_back(k);
        }
        for (const auto& [pit, devices] : byPiT) {
            std::map<std::string, std::vector<std::size_t>> recordedIn;  // group view -> devices recording a member
            for (std::size_t k : devices)
                if (auto g = groupOf.find(field(r.uids[k], 7)); g != groupOf.end()) recordedIn[g->second].push_back(k);
            if (recordedIn.size() > 1) {
                std::string list;
                for (const auto& [g, ks] : recordedIn) {
                    const std::vector<std::string> keys = keyValues(g);
                    list += (list.empty() ? "" : "; ") + r.after.at(g).name + (keys.empty() ? "" : " [" + keys.front() + "]") + ":";
                    for (std::size_t k : ks) list += " " + dev(r.devices[k]);
                }
                out.push_back({"group PiT split", "the devices of group PiT " + pit.first + " record member views of " +
                                                      std::to_string(recordedIn.size()) + " group views: " + list});
                continue;
            }
            if (recordedIn.empty()) continue;
            const std::string& group = recordedIn.begin()->first;
            bool mappedHere = false, othersMapped = false;
            for (std::size_t k : recordedIn.begin()->second) mappedHere = mappedHere || r.devices[k].status == 12;
            for (const std::string& m : r.after.at(group).refs)
                if (auto v = r.after.find(m); v != r.after.end())
                    othersMapped = othersMapped || r.mappedByOthersEver.count(v->second.volumeId) != 0;
            if (!mappedHere || othersMapped) continue;
            for (std::size_t k : devices)
                if (r.devices[k].status == 10)
                    out.push_back({"group PiT split",
                                   dev(r.devices[k]) + " says its view is another host's while another device of group PiT " +
                                       pit.first + " is mapped here through group view " + r.after.at(group).name +
                                       ", whose member views no other host mapped"});
        }
    }

    // How many polls of the job (of that kind) after the method call were answered.
    unsigned polled(const CallRun& r, const kxsim::RecordedRequest& call, AnswerJob job) const {
        const std::vector<std::string> ids = keyValues(pathText(m_Jobs.at(job)));
        unsigned n = 0;
        for (const kxsim::RecordedRequest& q : r.requests)
            if (q.sequence > call.sequence && q.operation == "GetInstance" && q.cimStatus == 0 &&
                (q.fault.empty() || q.fault == "Stall") && !ids.empty() && holdsToken(q.objectPath, ids.front()))
                ++n;
        return n;
    }

    // Views another host made while the call ran are not the call's: none is detached by a call that
    // does not delete its copy's PiT (a mapped one: "view removed while mapped" says it), nor by a
    // deletion that detaches only the copy's recorded view; after an attach whose outcome the call
    // cannot have, none of that attach's PiT (group PiT) is renamed, given another Access, exposed or
    // recorded for a device. (A view of another PiT of the batch, mapped to no host, may be reused for
    // its device: mapping reuses one shown mapped to no host.)
    void othersViews(const CallRun& r, const FailedAttach& attach, std::vector<Violation>& out) const {
        const bool deletes = m_Entry.kind == EntryKind::Delete || m_Entry.kind == EntryKind::Reconcile;
        bool recordsView = false;
        for (const std::string& uid : m_UidsBefore) recordsView = recordsView || (!field(uid, 7).empty() && field(uid, 7) != "null");
        const auto ofAttach = [&](const std::string& pit) { return attach.pits.empty() || attach.pits.count(pit) != 0; };
        const std::string after = " after the attach of request " + std::to_string(attach.sequence) +
                                  " failed or went unanswered";
        for (const ActorViewEvent& e : r.actorViewEvents) {
            if (e.mapped) continue;
            const bool detached = e.text.find(" detached by request ") != std::string::npos;
            if (detached && (!deletes || (!m_Spec.group && recordsView)))
                out.push_back({"another host's view detached", e.text + ", a view another host attached meanwhile"});
            if (!detached && attach.sequence != 0 && e.sequence > attach.sequence && (e.pit.empty() || ofAttach(e.pit)))
                out.push_back({"another host's view taken after a failed attach",
                               e.text + ", a view another host attached meanwhile to the same PiT," + after});
        }
        if (attach.sequence == 0) return;
        for (std::size_t k = 0; k < r.devices.size() && k < r.uids.size(); ++k)
            for (const std::string& path : r.actorMade) {
                const std::string pit = pitOfView(r.after, path);  // "" when gone: judged as of the attach
                if (!pit.empty() && !ofAttach(pit)) continue;
                for (const std::string& id : keyValues(path))
                    if (holdsToken(field(r.uids[k], 7), id) || holdsToken(field(r.uids[k], 8), id))
                        out.push_back({"another host's view taken after a failed attach",
                                       dev(r.devices[k]) + " records view " + id +
                                           ", which another host attached meanwhile to the same PiT," + after});
            }
    }

    // A volume the preparation added to a group it found (one on the array before the call) stays a
    // member after its device failed only where a device's error-level line names it as a member.
    void joinsLeft(const CallRun& r, std::vector<Violation>& out) const {
        for (const auto& [path, o] : r.after) {
            if (o.kind != "member" || m_Before.count(path) != 0 || m_Before.count(o.refs[0]) == 0) continue;
            for (std::size_t k = 0; k < r.devices.size() && k < m_Sources.size(); ++k) {
                if (m_Sources[k] != kxsim::lower(o.volumeId) || r.devices[k].status == 1) continue;
                bool named = false;
                for (const std::vector<kxhost::LogLine>& lines : r.logs)
                    for (const kxhost::LogLine& l : lines)
                        named = named || (l.level == 2 && holdsToken(l.text, o.volumeId) &&
                                          kxsim::lower(l.text).find("member") != std::string::npos);
                if (!named)
                    out.push_back({"member added and left unnamed",
                                   dev(r.devices[k]) + " failed while its volume " + o.volumeId +
                                       ", added by the call to a group that was on the array before it, stays a member "
                                       "and no error-level line names it"});
            }
        }
    }

    // A device failed by a refused method carries the refusal's error: not the refused login (60555,
    // "401") or the lost answer (the transport's text) of a request the call got past, nor the error
    // the run's other fault gives the device by itself.
    void refusalsError(const CallRun& r, const CallRun& healthy, const Plan& plan, const Singles* singles,
                       std::vector<Violation>& out) const {
        for (std::size_t s = 0; s < plan.shots.size(); ++s) {
            const Shot& shot = plan.shots[s];
            const kxsim::RecordedRequest* met = refuses(*shot.kind) ? metBy(r, healthy, plan, s) : nullptr;
            if (met != nullptr && met->intrinsic) continue;
            // A job that ends failed refuses only once the call read its end: its first poll shows it
            // running, the next one failed.
            if (met != nullptr && shot.kind->job == AnswerJob::Fails && polled(r, *met, AnswerJob::Fails) < 2) continue;
            if (met == nullptr) continue;
            // A preparation's join taken back (RemoveMembers) runs for a device that failed already, and
            // is tolerated: the device carries the error it failed with.
            if (met->operation == "RemoveMembers") continue;
            const std::string asked = describe(*met);
            // The device refused: the one whose step sent the refused request (the last to log a line
            // before it; the only device of a single-device call).
            std::vector<std::size_t> named;
            auto step = r.stepOf.find(met->sequence);
            if (step != r.stepOf.end() && step->second >= 0) named.push_back(static_cast<std::size_t>(step->second));
            else if (r.devices.size() == 1) named.push_back(0);
            const auto single = [&](const Shot& s) -> const std::vector<std::pair<int, std::string>>* {
                if (singles == nullptr) return nullptr;
                auto it = singles->find({s.kind, s.index});
                return it == singles->end() ? nullptr : &it->second;
            };
            const auto* alone = single(shot);
            for (std::size_t k : named) {
                if (k >= healthy.devices.size()) continue;
                if (k >= r.devices.size()) continue;
                const kxhost::DeviceRow& d = r.devices[k];
                if (!failedIn(r, k, &healthy) || d.errorCode == 0) continue;
                const std::pair<int, std::string> mine(d.errorCode, d.errorText);
                // A refused login or a lost answer at one of the call's methods (its outcome unread) may
                // be what failed the device: only a read's, which the call got past, is displaced.
                bool methodLogin = false, methodLost = false;
                for (std::size_t o = 0; o < plan.shots.size(); ++o) {
                    const kxsim::RecordedRequest* q = o == s ? nullptr : metBy(r, healthy, plan, o);
                    if (q == nullptr || q->intrinsic) continue;
                    methodLogin = methodLogin || (plan.shots[o].kind->kind == FaultKind::HttpStatus &&
                                                  plan.shots[o].kind->httpStatus == 401);
                    methodLost = methodLost || losesAnswer(*plan.shots[o].kind);
                }
                std::string whose;
                if (!methodLogin && (d.errorCode == 60555 || d.errorText.find("401 Unauthorized") != std::string::npos))
                    whose = "a refused login's";
                if (!methodLost && (d.errorText.find("Connection closed by CIM Server") != std::string::npos ||
                                    d.errorText.find("Malformed HTTP response") != std::string::npos))
                    whose = "a lost answer's";
                for (std::size_t o = 0; o < plan.shots.size(); ++o) {
                    const Shot& other = plan.shots[o];
                    // An earlier fault at one of the call's methods may be what failed the device.
                    const kxsim::RecordedRequest* at = o == s ? nullptr : metBy(r, healthy, plan, o);
                    if (at != nullptr && !at->intrinsic) continue;
                    const auto* errors = o == s ? nullptr : single(other);
                    if (whose.empty() && errors != nullptr && k < errors->size() && (*errors)[k].first != 0 &&
                        (*errors)[k] == mine && (alone == nullptr || k >= alone->size() || (*alone)[k] != mine))
                        whose = std::string("the error of the ") + other.kind->name + " at request " +
                                std::to_string(other.index) + " alone";
                }
                if (!whose.empty())
                    out.push_back({"refusal's error displaced",
                                   dev(d) + " was refused at request " + std::to_string(met->sequence) + " (" + asked +
                                       ") and carries " + whose + ": " + std::to_string(d.errorCode) + " (" +
                                       d.errorText.substr(0, 200) + ")"});
            }
        }
    }

    struct Books {
        ArrayState state;
        std::vector<std::string> instances;
        std::map<std::string, std::uint64_t> counters;
        std::vector<std::string> jobs;
        std::vector<std::string> host;
    };

    // What the array and the host hold: every instance, counter and provider job; every job's
    // devices and every copy the host database records.
    Books books() {
        Books b;
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            b.state = capture(r, m_W.nameSpace(), *m_Roles);
            for (const std::string& ns : r.namespaces())
                for (const kxcim::CIMInstance* i : r.allInstances(ns)) b.instances.push_back(ns + " " + pathText(i->getPath()));
            b.counters = r.counters();
            b.jobs = r.jobSummary();
        });
        for (const std::string& job : m_W.cat().jobs())
            for (const kxhost::DeviceRow& d : m_W.cat().devices(job))
                b.host.push_back(job + " " + std::to_string(d.status) + " " + std::to_string(d.snapFlags) + " " + m_W.uid(d.id));
        for (const kxhost::RecordedCopy& c : m_W.cat().recordedCopies()) b.host.push_back(c.text);
        return b;
    }

    OpsWorld& m_W;
    const Spec& m_Spec;
    Entry m_Entry;
    std::shared_ptr<const OpsWorld::Saved> m_Start;
    ArrayState m_Before;
    Books m_Books;
    std::map<std::string, std::string> m_Owner;  // PiT or group name -> job
    std::set<std::pair<std::string, std::string>> m_OwnPiTs;  // name, array
    std::shared_ptr<const ActorScene> m_Scene;
    std::vector<std::string> m_UidsBefore;  // the own devices', in job order
    std::vector<int> m_StatusBefore;        // their statuses before the call
    std::vector<std::string> m_Sources;     // their source volumes (DeviceIDs, lower case)
    std::vector<std::size_t> m_LogStart;    // their log lines before the call
    std::vector<bool> m_HealthyFailed;
    std::map<AnswerJob, kxcim::CIMObjectPath> m_Jobs;
    std::set<std::string> m_NotAlone;  // this host's views that serve another machine's port too
    std::shared_ptr<ClassRoles> m_Roles = std::make_shared<ClassRoles>();
    std::vector<std::size_t> m_ErrorsBefore;  // the host errors each own device holds before the call
    GenericState m_GenericBefore;             // a generic engine's copies before the call (Spec::generic)
    // The device (index in the job) that logged last: the one whose step the call is in.
    std::shared_ptr<std::atomic<int>> m_Step = std::make_shared<std::atomic<int>>(-1);
};

}  // namespace

void run(OpsWorld& w, const Spec& spec) {
    // Thousands of calls: the CIM client frees its large parse buffers at each disconnect, and giving
    // that memory back to the system every time costs more than the calls themselves.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    const std::string mode = spec.group ? "consistency group" : "PiT group";
    const std::string where = spec.scenario + " (" + mode + ")";
    std::ofstream report;
    if (const char* path = std::getenv("KX_SWEEP_REPORT"); path != nullptr && *path != '\0')
        report.open(path, std::ios::app);
    auto toReport = [&](std::initializer_list<std::string> fields) {
        if (report.is_open()) report << reportLine(fields) << std::flush;
    };

    // KX_SWEEP_TRACE=<text>: each run whose fault's name holds the text is written out whole.
    const char* trace = std::getenv("KX_SWEEP_TRACE");
    if (trace != nullptr && *trace == '\0') trace = nullptr;
    Sweep sweep(w, spec);
    sweep.keepStart();
    CallRun healthy = sweep.run(Plan{}, nullptr);
    sweep.setHealthyFailed(healthy);
    toReport({"healthy", spec.scenario, mode, std::to_string(healthy.requests.size()), std::to_string(healthy.rc),
              statusesOf(healthy)});
    std::vector<int> statuses;
    for (const kxhost::DeviceRow& d : healthy.devices) statuses.push_back(d.status);
    if (spec.healthy.statuses) {
        EXPECT_EQ(statuses, *spec.healthy.statuses) << where << ": healthy run";
    }
    if (spec.healthy.ownPiTs) {
        int ownPiTs = 0;
        for (const auto& [path, o] : healthy.after) ownPiTs += sweep.ownPiT(o) ? 1 : 0;
        EXPECT_EQ(ownPiTs, *spec.healthy.ownPiTs) << where << ": the healthy run's own PiTs";
    }
    for (const auto& [kind, want] : spec.healthy.kinds) {
        int n = 0;
        for (const auto& [path, o] : healthy.after) n += o.kind == kind ? 1 : 0;
        EXPECT_EQ(n, want) << where << ": " << kind << " objects after the healthy run";
    }
    if (spec.healthy.membersAsBefore) {
        std::set<std::string> before, after;
        for (const auto& [path, o] : sweep.before()) if (o.kind == "member") before.insert(o.name);
        for (const auto& [path, o] : healthy.after) if (o.kind == "member") after.insert(o.name);
        EXPECT_EQ(after, before) << where << ": the groups' members after the healthy run";
    }
    for (const auto& [method, calledOrNot] : spec.healthy.methods) {
        bool called = false;
        for (const kxsim::RecordedRequest& req : healthy.requests) called = called || (!req.intrinsic && req.operation == method);
        EXPECT_EQ(called, calledOrNot) << where << ": the healthy run " << (calledOrNot ? "does not call " : "calls ") << method;
    }
    for (const Violation& v : sweep.violations(healthy, nullptr, nullptr, nullptr)) {
        ADD_FAILURE() << where << ", healthy run, statuses " << statusesOf(healthy) << ": [" << v.rule << "] " << v.text;
        toReport({"violation", spec.scenario, mode, "0", "(healthy run)", "none", v.rule, statusesOf(healthy),
                  statusesOf(healthy), v.text});
    }
    ASSERT_TRUE(sweep.restores()) << where << ": after the healthy run";
    const unsigned n = static_cast<unsigned>(healthy.requests.size());
    // A call whose host check fails may stop before its first request: its healthy run is all there is.
    if (n == 0 && spec.hostCheckFails) return;
    ASSERT_GT(n, 0u) << where;

    // The runs of this test: each request index of its range, with each fault kind tried there; then
    // the pairs of faults whose first fault falls in the range.
    std::vector<std::vector<std::size_t>> kindsOf(n + 1);
    for (unsigned i = 1; i <= n; ++i)
        kindsOf[i] = kindsAt(i, n, healthy.requests[i - 1], sweep.actors(),
                             std::max({1u, spec.sample, n > kLongCall ? spec.longCallSample : 1u}),
                             std::max(1u, spec.actorSample));
    // Triples in the calls that decide removals, mappings and restores.
    const EntryKind e = spec.entry.kind;
    const bool withTriples = e == EntryKind::Map || e == EntryKind::Unmap || e == EntryKind::Revert || e == EntryKind::Delete;
    const auto [from, to] =
        shardRange(runsBeginningAt(healthy.requests, kindsOf, sweep.actors(), spec.fullPairs, withTriples), spec.shard,
                   spec.shards);
    std::vector<Plan> runs;
    for (unsigned i = from; i <= to; ++i)
        for (std::size_t k : kindsOf[i]) runs.push_back({{{&kFaultKinds[k], i}}});
    for (Plan& p : pairsOf(healthy.requests, from, to, spec.fullPairs)) runs.push_back(std::move(p));
    for (Plan& p : twoActions(healthy.requests, from, to, sweep.actors())) runs.push_back(std::move(p));
    if (withTriples)
        for (Plan& p : triples(healthy.requests, from, to, sweep.actors())) runs.push_back(std::move(p));

    std::size_t failed = 0, twiceRetried = 0, twiceRuns = 0, pairs = 0, secondsMet = 0;
    std::set<AnswerJob> jobsPolled;
    Sweep::Singles singles;
    // A run of several faults is judged beside what each of its faults does alone (Sweep::Singles). A
    // fault at an index outside this test's range, of a kind tried alone there, is run alone as well
    // (not judged: its own test judges it), so that a sharded call is judged as the whole call is.
    const auto runAlone = [&](const Shot& shot) {
        if (shot.index < 1 || shot.index > n || (shot.index >= from && shot.index <= to)) return;
        if (singles.count({shot.kind, shot.index}) != 0) return;
        const std::vector<std::size_t>& tried = kindsOf[shot.index];
        if (std::find(tried.begin(), tried.end(), static_cast<std::size_t>(shot.kind - kFaultKinds)) == tried.end())
            return;
        singles[{shot.kind, shot.index}] = Sweep::errorsOf(sweep.run({{{shot.kind, shot.index}}}, &healthy.requests));
    };
    for (std::size_t at = 0; at < runs.size(); ++at) {
        const Plan plan = runs[at];
        const unsigned i = plan.shots[0].index;
        const kxsim::RecordedRequest& req = healthy.requests[i - 1];
        const FaultKindSpec& f = *plan.shots[0].kind;
        const std::string name = planName(plan);
        if (plan.shots.size() > 1)
            for (const Shot& shot : plan.shots) runAlone(shot);
        const CallRun r = sweep.run(plan, &healthy.requests);
        std::vector<Violation> v = sweep.violations(r, &healthy, &plan, &singles);
        // The (first) fault must have met the request the healthy run made at that index.
        const bool met = r.requests.size() >= i && !r.requests[i - 1].fault.empty() &&
                         describe(r.requests[i - 1]) == describe(req);
        if (!met)
            v.insert(v.begin(), {"fault missed the request", "the fault did not meet the healthy run's request (the run is not repeatable)"});
        if (plan.shots.size() == 1) {
            singles[{&f, i}] = Sweep::errorsOf(r);
            // A job's end: then faults where the call reads and settles it.
            if (settledJob(f) && met)
                for (Plan& p : settlingPairs(plan.shots[0], r.requests, sweep.jobId(f.job), describe(req)))
                    runs.push_back(std::move(p));
            // Another host's action alone: then a second one where this run's next device's step begins.
            if (const FaultKindSpec* second = followingAction(f, i); second != nullptr && met) {
                const auto stepAt = [&](std::size_t at) {
                    auto step = r.stepOf.find(r.requests[at].sequence);
                    return step == r.stepOf.end() ? -1 : step->second;
                };
                std::size_t next = i;  // 0-based: the request after i
                while (next < r.requests.size() && stepAt(next) <= stepAt(i - 1)) ++next;
                if (next < r.requests.size())
                    runs.push_back({{plan.shots[0], {second, static_cast<unsigned>(next + 1), true}}});
            }
        } else {
            ++pairs;
            std::size_t faulted = 0;
            for (const kxsim::RecordedRequest& q : r.requests) faulted += q.fault.empty() ? 0 : 1;
            secondsMet += faulted >= plan.shots.size() ? 1 : 0;
        }
        if (f.twice) {
            ++twiceRuns;
            twiceRetried += r.requests.size() > i && !r.requests[i].fault.empty() ? 1 : 0;
        }
        // The restore brings the state back after a faulted run as well: once a test, and after the
        // first run that polled each job of the starting state.
        bool newJob = false;
        for (const Shot& s : plan.shots)
            newJob = (s.kind->job != AnswerJob::None && jobsPolled.insert(s.kind->job).second) || newJob;
        if (at == runs.size() / 2 || newJob) {
            EXPECT_TRUE(sweep.restores()) << where << ": after the faulted run at request " << i << ", " << name;
        }
        const std::string request = std::to_string(i) + " of " + std::to_string(n) + " (" + describe(req) + ")";
        toReport({"run", spec.scenario, mode, std::to_string(i), describe(req), name, std::to_string(v.size()),
                  statusesOf(r), statusesOf(healthy), std::to_string(r.requests.size())});
        if (trace != nullptr && name.find(trace) != std::string::npos) traceRun(std::cout, where, i, name, r);
        if (v.empty()) continue;
        ++failed;
        // One line per broken rule, each naming the run.
        std::ostringstream msg;
        for (const Violation& line : v) {
            msg << "\n" << where << ", request " << request << ", fault " << name << ", answered " << r.rc
                << ", statuses " << statusesOf(r) << " (healthy " << statusesOf(healthy) << "): [" << line.rule << "] "
                << line.text;
            toReport({"violation", spec.scenario, mode, std::to_string(i), describe(req), name, line.rule,
                      statusesOf(r), statusesOf(healthy), line.text});
        }
        ADD_FAILURE() << msg.str();
    }
    EXPECT_TRUE(sweep.restores()) << where << ": after the last faulted run";
    toReport({"summary", spec.scenario, mode, std::to_string(runs.size()), std::to_string(failed),
              std::to_string(twiceRuns), std::to_string(twiceRetried), std::to_string(pairs),
              std::to_string(secondsMet)});
    EXPECT_EQ(failed, 0u) << where << ": " << failed << " of " << runs.size() << " faulted runs broke a rule";
}

}  // namespace sweep
