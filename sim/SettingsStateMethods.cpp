/*
 * Simulates changing point-in-time copies (PiTs) and their views through four extrinsic methods,
 * with the repository as the only state. Each handler checks parameter shapes, resolves the
 * references to stored objects, and changes the repository only when every check has passed; the
 * answer is then built by done, which may add a scripted job. The links between PiT, view and
 * synchronisation are association instances, so the lookup functions at the end query those
 * instead of keeping tables. Restores leave nothing but named counters, which the restore queries
 * read back. The handlers work once installSettingsStateMethods has registered them.
 */
#include "sim/SettingsStateMethods.h"

#include "sim/AspectMethods.h"

#include "cim/CIMProperty.h"
#include "sim/MethodSupport.h"

#include <cstdio>
#include <map>
#include <set>

namespace kxsim {
namespace settings {

using kxcim::CIMInstance;
using kxcim::CIMName;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMProperty;
using kxcim::CIMValue;

namespace {

const char* const kSettingsState = "CIM_SettingsDefineState";

// A default-constructed path has no class name, and the helpers below return one to say "nothing
// found"; callers test for it here before using the path.
bool empty(const CIMObjectPath& p) { return p.getClassName().getString().str().empty(); }

std::string classOf(const CIMObjectPath& p) { return p.getClassName().getString().str(); }


// Removes an object and every association naming it.
void removeWithLinks(Repository& repo, const std::string& ns, const CIMObjectPath& object) {
    // The paths are copied first because removing an association ends the life of the instance
    // that referencesTo points to. The empty class and role match an association of any class that
    // names the object at either end.
    std::vector<CIMObjectPath> links;
    for (const CIMInstance* a : repo.referencesTo(ns, object, "", "")) links.push_back(a->getPath());
    for (const CIMObjectPath& l : links) repo.remove(ns, l);
    repo.remove(ns, object);
}

// ---- parameter checks -----------------------------------------------------------------------

enum class Shape { Single, Array, ArrayOrNullRef };

// Unlike the shared ParamSpec, an ArrayOrNullRef parameter also takes a null scalar reference.
struct ShapedParam {
    kxcim::CIMType type;
    Shape shape;
};

// Rejects a request by exception before a handler reads any value. The keys of specs must be lower
// case, since the incoming name is lowered before the lookup. Absent parameters are not noticed
// here; the handlers answer for those themselves.
void checkShapedParams(const MethodCall& call, const std::map<std::string, ShapedParam>& specs) {
    for (const CIMParamValue& p : call.in) {
        auto it = specs.find(lower(p.getParameterName().str()));
        if (it == specs.end())
            throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                      "Unknown parameter " + p.getParameterName().str() + " of " + call.method);
        const CIMValue& v = p.getValue();
        const ShapedParam& spec = it->second;
        // A null value must carry the declared type too. Single demands a scalar, the other two
        // shapes an array: a scalar reference for "settingsstates" is refused even when null.
        bool ok = v.getType() == spec.type && v.isArray() == (spec.shape != Shape::Single);
        // The exception applies whatever the element type: "elementnames" is declared as a string
        // array, yet a null scalar reference passes for it. A scalar reference with a value still
        // fails.
        if (!ok && spec.shape == Shape::ArrayOrNullRef)
            ok = v.isNull() && !v.isArray() && v.getType() == kxcim::CIMTYPE_REFERENCE;
        if (!ok)
            throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                      "Parameter " + p.getParameterName().str() + " has the wrong type");
    }
}

// Treats an absent parameter and a null one alike, so handlers need a single test. The pointer
// leads into call.in and is valid only as long as the call is.
const CIMValue* given(const MethodCall& call, const char* name) {
    const CIMParamValue* p = call.param(name);
    if (p == nullptr || p->getValue().isNull()) return nullptr;
    return &p->getValue();
}

// Absent, null and scalar values all give an empty list, which the list handlers turn into answer
// 5. Reading the value as references relies on checkShapedParams having verified the type
// beforehand.
std::vector<CIMObjectPath> refArrayParam(const MethodCall& call, const char* name) {
    std::vector<CIMObjectPath> out;
    const CIMValue* v = given(call, name);
    if (v == nullptr || !v->isArray()) return out;
    kxcim::Array<CIMObjectPath> refs;
    v->get(refs);
    for (kxcim::Uint32 i = 0; i < refs.size(); ++i) out.push_back(refs[i]);
    return out;
}

// The success answer: 0, or 4096 with a job when the options script one; the job names the views made
// as its affected elements.
MethodResult done(Repository& repo, const MethodCall& call, const SettingsStateOptions& options,
                  const std::vector<CIMObjectPath>& made = {}) {
    // Called after the repository has been changed, so the job only reports progress: its script
    // neither delays nor undoes the work, whatever final state it ends in.
    if (!options.modifyJob) return answer(0);
    MethodResult r = answer(4096);
    // The job class takes its prefix from the class the method was called on, and must be known in
    // the request's namespace for the job instance to be added.
    const std::string jobClass = aspects::classPrefix(classOf(call.target)) + "_ConcreteJob";
    r.out.push_back(CIMParamValue("Job", CIMValue(repo.startJob(call.nameSpace, jobClass, *options.modifyJob, made))));
    return r;
}

// ---- settings states ------------------------------------------------------------------------

// The PiT of a stored settings state, or an empty path.
CIMObjectPath pitOfState(const Repository& repo, const std::string& ns, const CIMObjectPath& state) {
    // Follows the state's SettingData reference, accepting subclasses of the settings state class.
    // The PiT is looked up again because the reference can outlive it; a dangling one gives the
    // empty path, just as an unknown state does.
    const CIMInstance* s = repo.find(ns, state);
    if (s == nullptr || !repo.isA(ns, s->getClassName().getString().str(), kSettingsState)) return CIMObjectPath();
    const CIMObjectPath pit = refProp(*s, "SettingData");
    const CIMInstance* p = repo.find(ns, pit);
    return p == nullptr ? CIMObjectPath() : p->getPath();
}

// 0 when operation op may be applied to the PiT, else the answer.
// goingAway: PiTs deleted before this one by the same request.
kxcim::Uint32 checkOperation(const Repository& repo, const std::string& ns, kxcim::Uint16 op, const CIMObjectPath& pit,
                             const CIMObjectPath* targetSync, const std::vector<CIMObjectPath>& goingAway = {}) {
    // Changes nothing, so the list handler can check a whole request before applying any of it. An
    // operation without a case here gets 5.
    switch (op) {
        case 5:
            // A target must be a stored synchronisation of exactly the view class with the PiT's
            // own prefix, compared by name without case; a subclass does not count. applyOperation
            // dereferences this instance without testing it, so this check has to come first.
            if (targetSync != nullptr) {
                const CIMInstance* s = repo.find(ns, *targetSync);
                const std::string want = aspects::classPrefix(classOf(pit)) + "_PiTViewSynchronized";
                if (s == nullptr || lower(s->getClassName().getString().str()) != lower(want)) return 5;
            }
            return 0;
        case 4: {
            if (!viewsOf(repo, ns, pit).empty()) return 4;
            // The loop below relies on the list running from oldest to newest, since it stops at
            // the PiT itself and looks only at those before it.
            const std::vector<CIMObjectPath> pits = aspects::pitsOf(repo, ns, aspects::pitSourceOf(repo, ns, pit));
            // The newest PiT of its container may always go (a PiT just taken can be taken back).
            if (aspects::ageRank(repo, ns, pit, pits).newest) return 0;
            // With view-less PiTs A, B, C from oldest to newest, deleting B alone gives 4 because
            // A is still there, while the list A, B passes: A is in goingAway when B is checked.
            // The list B, A is refused at B, so request order matters. An older PiT that has views
            // does not block, as it could not be deleted itself.
            for (const CIMObjectPath& other : pits) {
                if (Repository::samePath(other, pit)) break;
                bool going = false;
                for (const CIMObjectPath& g : goingAway) going = going || Repository::samePath(g, other);
                if (!going && viewsOf(repo, ns, other).empty()) return 4;  // an older PiT must go first
            }
            return 0;
        }
        case 32768:
            return viewsOf(repo, ns, pit).empty() ? 0 : 4;
        default:
            return 5;
    }
}

// Part of the repository's saved state, so the name must come out the same for writer and reader.
// Dropping host and namespace from the path, lowering its case and adding ns separately makes
// differently written paths to one PiT share a counter.
std::string restoreCounter(const std::string& ns, const CIMObjectPath& pit) {
    return "restored from " + ns + ":" + lower(Repository::localPath(pit).toString().str());
}

// Keyed by volume as well as PiT, so restoring a group's PiT can be seen on each of its volumes.
// Both ids are lowered because restoresOfVolume may be asked with another letter case.
std::string volumeRestoreCounter(const std::string& ns, const CIMObjectPath& pit, const std::string& volumeId) {
    return "restored volume " + ns + ":" + lower(volumeId) + " from " + lower(keyOf(pit, "InstanceID"));
}

// Applies a checked operation; the view for operation 5.
CIMObjectPath applyOperation(Repository& repo, const std::string& ns, kxcim::Uint16 op, const CIMObjectPath& pit,
                             const CIMObjectPath* targetSync) {
    // nextNumber answers 1 for a new counter and one more each time, so its last number is the
    // number of restores: after two restores of a PiT the counter stands at 2.
    if (op == 32768) {
        // The source's data is the PiT's again: only the count of restores shows it, per PiT and per
        // volume restored (each volume a consistency-group PiT holds a copy of).
        repo.nextNumber(restoreCounter(ns, pit));
        const CIMObjectPath source = aspects::pitSourceOf(repo, ns, pit);
        std::vector<std::string> volumes;
        // A source with a DeviceID is a single volume. Otherwise it is a group, and the volumes
        // recorded for the PiT take precedence over the current members, because membership may
        // have changed since the PiT was taken; the members serve only when nothing was recorded.
        if (!keyOf(source, "DeviceID").empty())
            volumes.push_back(keyOf(source, "DeviceID"));
        else if (aspects::holdingsRecorded(repo, ns, pit))
            volumes = aspects::heldVolumes(repo, ns, pit);
        else
            for (const CIMObjectPath& m : repo.associatorNames(ns, source, "CIM_MemberOfCollection", "CIM_StorageVolume",
                                                               "Collection", "Member"))
                volumes.push_back(keyOf(m, "DeviceID"));
        for (const std::string& v : volumes) repo.nextNumber(volumeRestoreCounter(ns, pit, v));
    } else if (op == 4) {
        aspects::removePiT(repo, ns, pit);
    } else if (op == 5) {
        if (targetSync == nullptr) return addPiTView(repo, ns, pit);
        // Moves an existing view to another PiT. For a view on PiT A called with PiT B, the link
        // from A is removed and one from B added, while the view keeps its path and its
        // synchronisation. Old links must go first, or viewsOf would still count the view for A
        // and pitOfView could return A.
        const CIMObjectPath view = refProp(*repo.find(ns, *targetSync), "SyncedElement");
        const std::string basedOn = aspects::classPrefix(classOf(pit)) + "_ViewBasedOnPiT";
        std::vector<CIMObjectPath> old;
        for (const CIMInstance* a : repo.referencesTo(ns, view, basedOn, "Dependent")) old.push_back(a->getPath());
        for (const CIMObjectPath& a : old) repo.remove(ns, a);
        InstanceBuilder(basedOn).ref("Antecedent", pit).ref("Dependent", view).add(repo, ns);
        return view;
    }
    // Operations 4 and 32768 produce no object. Callers put the returned path in their output only
    // for operation 5.
    return CIMObjectPath();
}

// Only Operation, SettingsState and TargetElement are read by the handler. The others are listed
// so that a request carrying them with the right type is accepted; their values have no effect.
const std::map<std::string, ShapedParam> kModifyStateParams = {
    {"operation", {kxcim::CIMTYPE_UINT16, Shape::Single}},
    {"settingsstate", {kxcim::CIMTYPE_REFERENCE, Shape::Single}},
    {"targetelement", {kxcim::CIMTYPE_REFERENCE, Shape::Single}},
    {"targetgroup", {kxcim::CIMTYPE_REFERENCE, Shape::Single}},
    {"targetpool", {kxcim::CIMTYPE_REFERENCE, Shape::Single}},
    {"targetaccesspoint", {kxcim::CIMTYPE_REFERENCE, Shape::Single}},
    {"targetelementcount", {kxcim::CIMTYPE_UINT64, Shape::Single}},
    {"targetsettinggoal", {kxcim::CIMTYPE_REFERENCE, Shape::Single}},
    {"waitforcopystate", {kxcim::CIMTYPE_UINT16, Shape::Single}},
};

// A missing Operation or state, or a state without a stored PiT, answers 5; a refusal from
// checkOperation is passed on unchanged. Up to that point the repository is untouched.
MethodResult modifySettingsDefineState(Repository& repo, const MethodCall& call, const SettingsStateOptions& options) {
    checkShapedParams(call, kModifyStateParams);
    kxcim::Uint16 op = 0;
    const CIMValue* state = given(call, "SettingsState");
    if (!u16Param(call, "Operation", op) || state == nullptr) return answer(5);
    CIMObjectPath statePath;
    state->get(statePath);
    const CIMObjectPath pit = pitOfState(repo, call.nameSpace, statePath);
    if (empty(pit)) return answer(5);
    CIMObjectPath targetSync;
    const CIMValue* target = given(call, "TargetElement");
    if (target != nullptr) target->get(targetSync);
    // A null pointer asks for a new view, a non-null one for moving an existing view, so an absent
    // TargetElement must not be passed on as an empty path.
    const CIMObjectPath* sync = target != nullptr ? &targetSync : nullptr;
    const kxcim::Uint32 code = checkOperation(repo, call.nameSpace, op, pit, sync);
    if (code != 0) return answer(code);
    const CIMObjectPath view = applyOperation(repo, call.nameSpace, op, pit, sync);
    // Only a newly made view is an affected element of the job. A moved view existed before, but
    // is still returned in TargetElement.
    const bool madeView = op == 5 && sync == nullptr;
    MethodResult r = done(repo, call, options, madeView ? std::vector<CIMObjectPath>{view} : std::vector<CIMObjectPath>{});
    if (op == 5) r.out.push_back(CIMParamValue("TargetElement", CIMValue(view)));
    return r;
}

// Works in two passes, checking every state before applying the operation to any, so one bad entry
// leaves the repository as it was. Operation 32768 is not taken here, unlike in the single form,
// and TargetElements is accepted but not read: each PiT gets a new view.
MethodResult modifyListSettingsDefineState(Repository& repo, const MethodCall& call,
                                           const SettingsStateOptions& options) {
    checkShapedParams(call, {{"operation", {kxcim::CIMTYPE_UINT16, Shape::Single}},
                             {"settingsstates", {kxcim::CIMTYPE_REFERENCE, Shape::Array}},
                             {"targetelements", {kxcim::CIMTYPE_REFERENCE, Shape::ArrayOrNullRef}},
                             {"targetgroups", {kxcim::CIMTYPE_REFERENCE, Shape::ArrayOrNullRef}},
                             {"targetpools", {kxcim::CIMTYPE_REFERENCE, Shape::ArrayOrNullRef}},
                             {"targetaccesspoint", {kxcim::CIMTYPE_REFERENCE, Shape::Single}},
                             {"targetelementcount", {kxcim::CIMTYPE_UINT64, Shape::Single}},
                             {"targetsettinggoals", {kxcim::CIMTYPE_REFERENCE, Shape::ArrayOrNullRef}},
                             {"waitforcopystate", {kxcim::CIMTYPE_UINT16, Shape::Single}},
                             {"elementnames", {kxcim::CIMTYPE_STRING, Shape::ArrayOrNullRef}},
                             {"emcsynchronousaction", {kxcim::CIMTYPE_BOOLEAN, Shape::Single}}});
    kxcim::Uint16 op = 0;
    if (!u16Param(call, "Operation", op) || (op != 4 && op != 5)) return answer(5);
    std::vector<CIMObjectPath> pits;
    for (const CIMObjectPath& s : refArrayParam(call, "SettingsStates")) {
        const CIMObjectPath pit = pitOfState(repo, call.nameSpace, s);
        if (empty(pit)) return answer(5);
        // The PiTs accepted so far are passed along, so a delete can list a run of PiTs starting
        // with the oldest although none has been removed yet.
        const kxcim::Uint32 code = checkOperation(repo, call.nameSpace, op, pit, nullptr, pits);
        if (code != 0) return answer(code);
        pits.push_back(pit);
    }
    if (pits.empty()) return answer(5);
    kxcim::Array<CIMObjectPath> views;
    std::vector<CIMObjectPath> made;
    for (const CIMObjectPath& pit : pits) {
        // Views are appended in request order, so entry i of TargetElements belongs to entry i of
        // SettingsStates.
        views.append(applyOperation(repo, call.nameSpace, op, pit, nullptr));
        if (op == 5) made.push_back(views[views.size() - 1]);
    }
    MethodResult r = done(repo, call, options, made);
    if (op == 5) r.out.push_back(CIMParamValue("TargetElements", CIMValue(views)));
    return r;
}

// ---- PiT-view synchronisations ---------------------------------------------------------------

// The synchronised object of a stored PiT-view or consistency-group-view synchronisation, or empty.
CIMObjectPath detachable(const Repository& repo, const std::string& ns, const CIMObjectPath& sync) {
    // The prefix comes from the synchronisation's own class, so only the suffix decides: a single
    // view or a group view, by exact name without case. Any other kind of synchronisation is not
    // detachable and ends in answer 5.
    const CIMInstance* s = repo.find(ns, sync);
    if (s == nullptr) return CIMObjectPath();
    const std::string cls = lower(s->getClassName().getString().str());
    const std::string p = lower(aspects::classPrefix(s->getClassName().getString().str()));
    if (cls != p + "_pitviewsynchronized" && cls != p + "_cgpitviewsynchronized") return CIMObjectPath();
    return refProp(*s, "SyncedElement");
}

// Deletes the view itself, not just its synchronisation. For a group view the member views go as
// well, and they must be read first, because removing the group view takes away the membership
// associations they are found by. A single view has no members, so only the last step acts.
void detach(Repository& repo, const std::string& ns, const CIMObjectPath& synced) {
    const std::vector<CIMObjectPath> members =
        repo.associatorNames(ns, synced, "CIM_OrderedMemberOfCollection", "", "Collection", "Member");
    for (const CIMObjectPath& m : members) removeWithLinks(repo, ns, m);
    removeWithLinks(repo, ns, synced);
}

// Only operation 19 is supported. Force, WaitForCopyState and ReplicationSettingData are checked
// for type and then ignored. A scripted job names no affected elements, since nothing is made.
MethodResult modifyReplicaSynchronization(Repository& repo, const MethodCall& call,
                                          const SettingsStateOptions& options) {
    checkShapedParams(call, {{"operation", {kxcim::CIMTYPE_UINT16, Shape::Single}},
                             {"synchronization", {kxcim::CIMTYPE_REFERENCE, Shape::Single}},
                             {"force", {kxcim::CIMTYPE_BOOLEAN, Shape::Single}},
                             {"waitforcopystate", {kxcim::CIMTYPE_UINT16, Shape::Single}},
                             {"replicationsettingdata", {kxcim::CIMTYPE_REFERENCE, Shape::Single}}});
    kxcim::Uint16 op = 0;
    const CIMValue* sync = given(call, "Synchronization");
    if (!u16Param(call, "Operation", op) || op != 19 || sync == nullptr) return answer(5);
    CIMObjectPath syncPath;
    sync->get(syncPath);
    const CIMObjectPath synced = detachable(repo, call.nameSpace, syncPath);
    if (empty(synced)) return answer(5);
    detach(repo, call.nameSpace, synced);
    return done(repo, call, options);
}

MethodResult modifyListSynchronization(Repository& repo, const MethodCall& call, const SettingsStateOptions& options) {
    checkShapedParams(call, {{"operation", {kxcim::CIMTYPE_UINT16, Shape::Single}},
                             {"synchronization", {kxcim::CIMTYPE_REFERENCE, Shape::Array}},
                             {"force", {kxcim::CIMTYPE_BOOLEAN, Shape::Single}},
                             {"waitforcopystate", {kxcim::CIMTYPE_UINT16, Shape::Single}}});
    kxcim::Uint16 op = 0;
    if (!u16Param(call, "Operation", op) || op != 19) return answer(5);
    // Resolved in full before the first detach: a synchronisation disappears along with its view,
    // so looking up later entries in between could fail for a request that was valid as a whole.
    std::vector<CIMObjectPath> synced;
    for (const CIMObjectPath& s : refArrayParam(call, "Synchronization")) {
        const CIMObjectPath e = detachable(repo, call.nameSpace, s);
        if (empty(e)) return answer(5);
        synced.push_back(e);
    }
    if (synced.empty()) return answer(5);
    // An earlier entry may have taken this one with it. If the list names a group view and then
    // one of its members, detaching the group removes the member, which is skipped here; the same
    // goes for an entry listed twice.
    for (const CIMObjectPath& e : synced)
        if (repo.find(call.nameSpace, e) != nullptr) detach(repo, call.nameSpace, e);
    return done(repo, call, options);
}

}  // namespace

// The namespace and the superclass CIM_SystemSpecificCollection must exist already. Handlers are
// registered without a namespace, on the service's base class, so they serve its subclasses too
// unless one has a handler of its own. Each lambda holds its own copy of the options; later
// changes to the caller's object do not reach it.
void installSettingsStateMethods(Repository& repo, const std::string& ns, const std::string& prefix,
                                 const SettingsStateOptions& options) {
    repo.addClass(ns, ClassDef{prefix + "_ConsistencyGroupPiTView", "CIM_SystemSpecificCollection", {"InstanceID"}});
    const char* const service = "SNIA_ReplicationService";
    repo.setMethodHandler(service, "ModifySettingsDefineState", [options](Repository& r, const MethodCall& c) {
        return modifySettingsDefineState(r, c, options);
    });
    repo.setMethodHandler(service, "ModifyListSettingsDefineState", [options](Repository& r, const MethodCall& c) {
        return modifyListSettingsDefineState(r, c, options);
    });
    repo.setMethodHandler(service, "ModifyReplicaSynchronization", [options](Repository& r, const MethodCall& c) {
        return modifyReplicaSynchronization(r, c, options);
    });
    repo.setMethodHandler(service, "ModifyListSynchronization", [options](Repository& r, const MethodCall& c) {
        return modifyListSynchronization(r, c, options);
    });
}

// Makes the view and its two associations and returns the view's path. Throws when the PiT or its
// source is not stored, before anything is added. The pointers to both stay usable throughout,
// because adding instances never moves existing ones.
CIMObjectPath addPiTView(Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    const CIMInstance* p = repo.find(ns, pit);
    if (p == nullptr) throw kxcim::CIMException(kxcim::CIM_ERR_NOT_FOUND, "No such PiT");
    const CIMObjectPath stored = p->getPath();
    const std::string P = aspects::classPrefix(classOf(stored));
    const std::string pitName = stringProp(*p, "ElementName");
    const CIMObjectPath source = aspects::pitSourceOf(repo, ns, stored);
    const CIMInstance* src = repo.find(ns, source);
    if (src == nullptr) throw kxcim::CIMException(kxcim::CIM_ERR_FAILED, "PiT without source");
    // The system of the view: the volume's, or the one a group's InstanceID starts with.
    std::string system = keyOf(src->getPath(), "SystemName");
    std::string systemClass = keyOf(src->getPath(), "SystemCreationClassName");
    // A group has no SystemName key, so the name is the part of the PiT's ElementName before the
    // first underscore: "array1_pit3" gives "array1". Without an underscore the whole ElementName
    // is used.
    if (system.empty()) {
        system = pitName.substr(0, pitName.find('_'));
        systemClass = P + "_StorageSystem";
    }
    const std::string viewClass = P + "_PiTView";
    // Numbered on, never with a removed view's DeviceID.
    std::string id;
    // The counter alone does not rule out a view that was added with a DeviceID of its own, so
    // each candidate is compared with the stored views and the next number drawn on a clash.
    // Number 26 ends the id in 00000000001A; prefix and twelve digits make 32 characters, which
    // fit the buffer with room for wider numbers.
    for (bool used = true; used;) {
        const std::uint64_t n = repo.nextNumber("PiT view " + ns + ":" + lower(viewClass));
        char buf[40];
        std::snprintf(buf, sizeof buf, "60080E50000000000000%012llX", static_cast<unsigned long long>(n));
        id = buf;
        used = false;
        for (const CIMInstance* v : repo.instancesOf(ns, viewClass))
            if (keyOf(v->getPath(), "DeviceID") == id) used = true;
    }
    const CIMObjectPath view = InstanceBuilder(viewClass)
                                   .s("SystemCreationClassName", systemClass)
                                   .s("SystemName", system)
                                   .s("CreationClassName", viewClass)
                                   .s("DeviceID", id)
                                   .s("Name", id)
                                   .s("ElementName", pitName + "_View")
                                   .put("Access", CIMValue(kxcim::Uint16(1)))  // readable until mapped
                                   .s("CurrentManager", stringProp(*src, "CurrentManager"))
                                   .add(repo, ns);
    // This link makes the view count in viewsOf, and so blocks deleting or restoring the PiT until
    // the view is detached.
    InstanceBuilder(P + "_ViewBasedOnPiT").ref("Antecedent", stored).ref("Dependent", view).add(repo, ns);
    // The system element is the PiT's source, not the PiT, so moving the view to another PiT
    // leaves this association alone. Clients name it to move or detach the view.
    InstanceBuilder(P + "_PiTViewSynchronized").ref("SystemElement", src->getPath()).ref("SyncedElement", view).add(repo, ns);
    return view;
}

void detachView(Repository& repo, const std::string& ns, const CIMObjectPath& view) { detach(repo, ns, view); }

// Reads the counter map directly, because nextNumber would itself add a restore. A volume never
// restored from this PiT has no entry and gives 0.
std::uint64_t restoresOfVolume(const Repository& repo, const std::string& ns, const CIMObjectPath& pit,
                               const std::string& volumeId) {
    auto it = repo.counters().find(volumeRestoreCounter(ns, pit, volumeId));
    return it == repo.counters().end() ? 0 : it->second;
}

std::uint64_t restoresOf(const Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    auto it = repo.counters().find(restoreCounter(ns, pit));
    return it == repo.counters().end() ? 0 : it->second;
}

// The association class takes its prefix from the PiT's class; the PiT is the Antecedent and the
// views the Dependents. The roles must match those set in addPiTView, or the delete and restore
// checks would find no views.
std::vector<CIMObjectPath> viewsOf(const Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    const std::string P = aspects::classPrefix(classOf(pit));
    return repo.associatorNames(ns, pit, P + "_ViewBasedOnPiT", "", "Antecedent", "Dependent");
}

// The first link is enough, since moving a view removes its old links before adding the new one.
// An empty path means the view has no link to a PiT.
CIMObjectPath pitOfView(const Repository& repo, const std::string& ns, const CIMObjectPath& view) {
    const std::string P = aspects::classPrefix(classOf(view));
    const auto pits = repo.associatorNames(ns, view, P + "_ViewBasedOnPiT", "", "Dependent", "Antecedent");
    return pits.empty() ? CIMObjectPath() : pits.front();
}

// The result is what a client passes as Synchronization to detach the view, or as TargetElement to
// move it to another PiT.
CIMObjectPath viewSyncOf(const Repository& repo, const std::string& ns, const CIMObjectPath& view) {
    const std::string P = aspects::classPrefix(classOf(view));
    const auto refs = repo.referencesTo(ns, view, P + "_PiTViewSynchronized", "SyncedElement");
    return refs.empty() ? CIMObjectPath() : refs.front()->getPath();
}

// Groups existing member views into one collection and returns the path of the synchronisation,
// not of the collection. The member paths are stored as given, without a lookup. The collection
// class must have been added by installSettingsStateMethods.
CIMObjectPath addGroupPiTView(Repository& repo, const std::string& ns, const CIMObjectPath& group,
                              const std::vector<CIMObjectPath>& memberViews) {
    const CIMInstance* g = repo.find(ns, group);
    if (g == nullptr) throw kxcim::CIMException(kxcim::CIM_ERR_NOT_FOUND, "No such group");
    const std::string P = aspects::classPrefix(classOf(g->getPath()));
    // Numbered on, never with a removed group view's number.
    const std::string viewClass = P + "_ConsistencyGroupPiTView";
    std::string id;
    for (bool used = true; used;) {
        // The counter is shared by all groups of the namespace with this view class: if group G
        // draws 1 and group H comes next, the ids are "G:CGView:1" and "H:CGView:2".
        id = keyOf(g->getPath(), "InstanceID") + ":CGView:" +
             std::to_string(repo.nextNumber("group view " + ns + ":" + lower(viewClass)));
        used = false;
        for (const CIMInstance* v : repo.instancesOf(ns, viewClass))
            if (keyOf(v->getPath(), "InstanceID") == id) used = true;
    }
    const CIMObjectPath cgView =
        InstanceBuilder(viewClass).s("InstanceID", id).s("ElementName", id).add(repo, ns);
    // Incremented before use, so the sequence starts at 1 and keeps the caller's order: three
    // views get 1, 2 and 3.
    kxcim::Uint64 n = 0;
    for (const CIMObjectPath& v : memberViews)
        InstanceBuilder("CIM_OrderedMemberOfCollection")
            .ref("Collection", cgView)
            .ref("Member", v)
            .put("AssignedSequence", CIMValue(++n))
            .add(repo, ns);
    return InstanceBuilder(P + "_CGPiTViewSynchronized")
        .ref("SystemElement", g->getPath())
        .ref("SyncedElement", cgView)
        .add(repo, ns);
}

}  // namespace settings
}  // namespace kxsim
