/*
 * Answers a replication service's calls on PiT groups and consistency groups, and builds the
 * arrays, groups, members and group views those calls work on. The group calls share one path:
 * strings are converted to the declared types, parameters are checked, references are resolved to
 * stored objects, and done() words the success as a plain answer or as a job. Groups, volumes and
 * PiTs are tied together by association instances, so lookups walk associations and a removal has
 * to take the links along. A group's system is read from its InstanceID, which makes the format of
 * that id a rule all callers depend on. ModifySettingsDefineState is taken over on the vendor
 * class and falls back to the handler registered on the general class, which therefore has to be
 * installed too.
 */
#include "sim/eseries/EseriesGroups.h"

#include "cim/CIMProperty.h"
#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace kxsim {
namespace eseries {

using kxcim::CIMInstance;
using kxcim::CIMName;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMProperty;
using kxcim::CIMValue;

namespace {

const char* const kService = "SNIA_ReplicationService";
const char* const kMember = "CIM_MemberOfCollection";
const char* const kOrderedMember = "CIM_OrderedMemberOfCollection";
const char* const kGroup = "CIM_ReplicationGroup";
// Longest PiT group label accepted, in bytes: 30 pass, 31 are answered with 4.
const std::size_t kMaxLabel = 30;
// Counts consistency groups that a volume is already in, so joining a fifth is refused.
const std::size_t kMaxGroupsPerVolume = 4;


// A path without a class name stands for "no object". Functions here return a default
// CIMObjectPath when they find nothing, and callers test the result with this.
bool empty(const CIMObjectPath& p) { return p.getClassName().getString().str().empty(); }
std::string classOf(const CIMObjectPath& p) { return p.getClassName().getString().str(); }

// Finds the object by path and then checks the class it is stored under. An unknown path and an
// object of the wrong class both give nullptr, so callers answer the two alike.
const CIMInstance* findOfClass(const Repository& repo, const std::string& ns, const CIMObjectPath& path,
                               const char* cls) {
    const CIMInstance* inst = repo.find(ns, path);
    if (inst == nullptr || !repo.isA(ns, inst->getClassName().getString().str(), cls)) return nullptr;
    return inst;
}

// The storage system of that Name, or nullptr.
const CIMInstance* systemNamed(const Repository& repo, const std::string& ns, const std::string& name) {
    for (const CIMInstance* s : repo.instancesOf(ns, "CIM_ComputerSystem"))
        if (keyOf(s->getPath(), "Name") == name) return s;
    return nullptr;
}

// Removes the object together with the associations that refer to it, leaving the objects at their
// other ends in place. The link paths are collected before the first removal, because removing
// changes what referencesTo would read.
void removeWithLinks(Repository& repo, const std::string& ns, const CIMObjectPath& object) {
    std::vector<CIMObjectPath> links;
    for (const CIMInstance* a : repo.referencesTo(ns, object, "", "")) links.push_back(a->getPath());
    for (const CIMObjectPath& l : links) repo.remove(ns, l);
    repo.remove(ns, object);
}

// The system a group belongs to: its InstanceID up to the first ":".
std::string groupSystem(const CIMObjectPath& group) {
    // "A1:CG:3" gives "A1". Without a colon, find returns npos and the whole id is taken. A system
    // name must therefore not contain a colon, or its groups would not be matched to it.
    const std::string id = keyOf(group, "InstanceID");
    return id.substr(0, id.find(':'));
}

// Reads a reference list leniently: a single reference counts as a list of one, and a missing or
// null parameter gives an empty list. Callers decide whether an empty list is an error.
std::vector<CIMObjectPath> refArray(const MethodCall& call, const char* name) {
    std::vector<CIMObjectPath> out;
    const CIMParamValue* p = call.param(name);
    if (p == nullptr || p->getValue().isNull()) return out;
    const CIMValue& v = p->getValue();
    if (!v.isArray()) {
        CIMObjectPath one;
        v.get(one);
        out.push_back(one);
        return out;
    }
    kxcim::Array<CIMObjectPath> refs;
    v.get(refs);
    for (kxcim::Uint32 i = 0; i < refs.size(); ++i) out.push_back(refs[i]);
    return out;
}

// An absent parameter and a null one are treated alike: both give dflt.
bool boolParam(const MethodCall& call, const char* name, bool dflt) {
    const CIMParamValue* p = call.param(name);
    if (p == nullptr || p->getValue().isNull()) return dflt;
    bool b = dflt;
    p->getValue().get(b);
    return b;
}

// A scalar sent as an untyped string (clients such as wbemcli send numbers and booleans without a
// PARAMTYPE) is read as the declared type, as a provider types it from its class declaration.
CIMValue coerce(const CIMParamValue& p, kxcim::CIMType want) {
    const std::string text = p.getValue().toString().str();
    char* end = nullptr;
    if (want == kxcim::CIMTYPE_BOOLEAN) {
        // Case is ignored, so "TRUE" is accepted. Other texts, including "1", fall through to the
        // exception at the end.
        if (lower(text) == "true") return CIMValue(true);
        if (lower(text) == "false") return CIMValue(false);
    } else if (!text.empty() && text[0] != '-') {
        // strtoull would accept a leading minus and wrap the value round, which is why such text
        // is kept out above. The end pointer has to reach the terminator, so "12x" is not read as
        // 12.
        const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
        if (end != nullptr && *end == '\0') {
            if (want == kxcim::CIMTYPE_UINT64) return CIMValue(kxcim::Uint64(n));
            // The range is checked before narrowing. For a uint16, "65535" is converted, while
            // "65536" matches no branch and reaches the exception instead of being cut to 0.
            if (want == kxcim::CIMTYPE_UINT32 && n <= 0xFFFFFFFFull) return CIMValue(kxcim::Uint32(n));
            if (want == kxcim::CIMTYPE_UINT16 && n <= 0xFFFFull) return CIMValue(kxcim::Uint16(n));
        }
    }
    throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                              "Parameter " + p.getParameterName().str() + " has the wrong type");
}

// Returns a copy of the call with plain strings converted to their declared types. It has to run
// before checkGroupParams, which compares types exactly and would refuse a RepositorySize sent as
// the string "1048576".
MethodCall typedCall(const MethodCall& call, const std::map<std::string, ParamSpec>& specs) {
    MethodCall out = call;
    for (CIMParamValue& p : out.in) {
        auto it = specs.find(lower(p.getParameterName().str()));
        const CIMValue& v = p.getValue();
        // Unknown names, nulls, arrays and values that already have a type pass through unchanged;
        // judging them is left to checkGroupParams.
        if (it == specs.end() || v.isNull() || v.isArray() || v.getType() != kxcim::CIMTYPE_STRING) continue;
        const kxcim::CIMType want = it->second.types.front();
        // Strings need no conversion, and a reference is not built from text: one sent as a string
        // stays a string and fails the type check later.
        if (want == kxcim::CIMTYPE_STRING || want == kxcim::CIMTYPE_REFERENCE || it->second.isArray) continue;
        p = CIMParamValue(p.getParameterName(), coerce(p, want));
    }
    return out;
}

// Null parameters carry no array-ness on the wire: accept either form for them.
void checkGroupParams(const MethodCall& call, const std::map<std::string, ParamSpec>& specs) {
    for (const CIMParamValue& p : call.in) {
        // Names are looked up in lower case, so a client may write them in any case, but the keys
        // of a specs table must be lower case to be found.
        auto it = specs.find(lower(p.getParameterName().str()));
        if (it == specs.end())
            throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                      "Unknown parameter " + p.getParameterName().str() + " of " + call.method);
        const CIMValue& v = p.getValue();
        bool typeOk = false;
        // The type has to fit even when the value is null; the null exemption below covers the
        // array form and nothing else.
        for (kxcim::CIMType t : it->second.types) typeOk = typeOk || v.getType() == t;
        if (!typeOk || (!v.isNull() && v.isArray() != it->second.isArray))
            throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                      "Parameter " + p.getParameterName().str() + " has the wrong type");
    }
}

// The answer; `made` (when not empty) is the object the method made, answered as `outName` and named
// by the job as its affected element.
MethodResult done(Repository& repo, const MethodCall& call, const GroupOptions& options,
                  const char* outName = nullptr, const CIMObjectPath& made = CIMObjectPath()) {
    // Has three forms of success: 0 with the made object; 4096 with a job alone; or 4096 with both
    // the job and the object when pathWithJob is set. It is called after the work is done, so the
    // job never stands for changes still to come.
    MethodResult r = answer(0);
    const bool hasMade = outName != nullptr && !empty(made);
    if (options.groupJob) {
        r = answer(4096);
        // The job class takes its prefix from the class of the service that was called, so the job
        // belongs to the same dialect as the service.
        const std::string jobClass = aspects::classPrefix(classOf(call.target)) + "_ConcreteJob";
        std::vector<CIMObjectPath> affected;
        // A call that made nothing, such as a delete, starts its job with an empty list of
        // affected elements.
        if (hasMade && options.jobNamesMade) affected.push_back(made);
        const CIMObjectPath job = repo.startJob(call.nameSpace, jobClass, *options.groupJob, affected);
        r.out.push_back(CIMParamValue("Job", CIMValue(job)));
        // The made object is left out of the answer here. A client then has to get it from the
        // job's affected elements, if jobNamesMade put it there, or look it up.
        if (!options.pathWithJob) return r;
    }
    if (hasMade) r.out.push_back(CIMParamValue(outName, CIMValue(made)));
    return r;
}

// 0 when the volume may join the group, else the provider's answer.
kxcim::Uint32 checkNewMember(const Repository& repo, const std::string& ns, const CIMObjectPath& group,
                             const CIMObjectPath& volume, CIMObjectPath& stored) {
    const CIMInstance* v = findOfClass(repo, ns, volume, "CIM_StorageVolume");
    // The volume has to be on the group's own system; one from another array is answered like an
    // unknown volume.
    if (v == nullptr || keyOf(v->getPath(), "SystemName") != groupSystem(group)) return 5;
    const std::string cls = classOf(v->getPath());
    // A view can pass the volume test above, so it is ruled out by its class name: a PiTView may
    // not become a member of a group.
    if (lower(cls) == lower(aspects::classPrefix(cls) + "_PiTView")) return 5;
    // Hands the stored path back to the caller, which links this path and not the one the client
    // sent.
    stored = v->getPath();
    const std::vector<CIMObjectPath> groups = groupsOf(repo, ns, stored);
    for (const CIMObjectPath& g : groups)
        if (Repository::samePath(g, group)) return 4;
    // The count is taken before the join, hence >=: a volume in three groups may join a fourth,
    // and one in four is refused.
    if (groups.size() >= kMaxGroupsPerVolume) return 4;
    return 0;
}

// Checks every volume first; adds them all or none.
kxcim::Uint32 addMembers(Repository& repo, const std::string& ns, const CIMObjectPath& group,
                         const std::vector<CIMObjectPath>& volumes) {
    // Works in two passes: the first checks each volume and collects its stored path, the second
    // links them. An error in the last volume thus leaves no earlier one linked.
    std::vector<CIMObjectPath> stored;
    for (const CIMObjectPath& v : volumes) {
        CIMObjectPath s;
        const kxcim::Uint32 code = checkNewMember(repo, ns, group, v, s);
        if (code != 0) return code;
        // checkNewMember sees stored memberships only, and nothing is stored during this pass. A
        // volume listed twice in one call would get past it, so it is caught here.
        for (const CIMObjectPath& o : stored)
            if (Repository::samePath(o, s)) return 4;
        stored.push_back(s);
    }
    for (const CIMObjectPath& s : stored) addGroupMember(repo, ns, group, s);
    return 0;
}

// ---- handlers ----------------------------------------------------------------------------------

MethodResult createPiTGroup(Repository& repo, const MethodCall& rawCall, const GroupOptions& options) {
    const std::map<std::string, ParamSpec> specs = {{"basevolume", ParamSpec(kxcim::CIMTYPE_REFERENCE)},
                            {"label", ParamSpec(kxcim::CIMTYPE_STRING)},
                            {"repositorysize", ParamSpec(kxcim::CIMTYPE_UINT64)}};
    const MethodCall call = typedCall(rawCall, specs);
    checkGroupParams(call, specs);
    CIMObjectPath volume;
    const std::string label = stringParam(call, "Label");
    const CIMParamValue* size = call.param("RepositorySize");
    // Starting from 0 makes a missing size, a null size and an explicit 0 all end in the same
    // answer, 5.
    kxcim::Uint64 bytes = 0;
    if (size != nullptr && !size->getValue().isNull()) size->getValue().get(bytes);
    if (!refParam(call, "BaseVolume", volume) || label.empty() || bytes == 0) return answer(5);
    const std::string system = keyOf(call.target, "SystemName");
    const CIMInstance* v = findOfClass(repo, call.nameSpace, volume, "CIM_StorageVolume");
    // The system comes from the path of the service that was called, so a service makes PiT groups
    // for volumes of its own array alone.
    if (v == nullptr || system.empty() || keyOf(v->getPath(), "SystemName") != system) return answer(5);
    const CIMObjectPath stored = v->getPath();
    // From here on the parameters are usable and the refusals are conflicts, answered with 4.
    // Moving this test above the checks for 5 would change the code for a call with several
    // errors.
    if (label.size() > kMaxLabel) return answer(4);
    // A base volume has at most one PiT group; a second is refused whatever its label.
    if (!empty(aspects::pitGroupOf(repo, call.nameSpace, stored))) return answer(4);
    // Labels must be unique among PiT groups, ignoring case. The query covers a broad collection
    // class, so the loop first keeps just the instances whose class is the PiTGroup class of their
    // own prefix.
    for (const CIMInstance* g : repo.instancesOf(call.nameSpace, "CIM_SystemSpecificCollection")) {
        const std::string cls = classOf(g->getPath());
        if (lower(cls) != lower(aspects::classPrefix(cls) + "_PiTGroup")) continue;
        if (keyOf(g->getPath(), "InstanceID").find(system) != 0) continue;
        if (lower(stringProp(*g, "ElementName")) == lower(label)) return answer(4);
    }
    const CIMObjectPath group = aspects::addPiTGroup(repo, call.nameSpace, stored, label);
    // addPiTGroup takes no size, so it is set as a separate step once the group exists.
    repo.setProperty(call.nameSpace, group, "RepositorySize", CIMValue(bytes));
    return done(repo, call, options, "PiTGroup", group);
}

MethodResult createGroup(Repository& repo, const MethodCall& rawCall, const GroupOptions& options) {
    const std::map<std::string, ParamSpec> specs = {{"groupname", ParamSpec(kxcim::CIMTYPE_STRING)},
                            {"members", ParamSpec(kxcim::CIMTYPE_REFERENCE, true)},
                            {"persistent", ParamSpec(kxcim::CIMTYPE_BOOLEAN)},
                            {"deleteonemptyelement", ParamSpec(kxcim::CIMTYPE_BOOLEAN)},
                            {"deleteonunassociated", ParamSpec(kxcim::CIMTYPE_BOOLEAN)},
                            {"serviceaccesspoint", ParamSpec(kxcim::CIMTYPE_REFERENCE)}};
    const MethodCall call = typedCall(rawCall, specs);
    checkGroupParams(call, specs);
    const std::string name = stringParam(call, "GroupName");
    const std::string system = keyOf(call.target, "SystemName");
    // The system is looked up here so that a bad target is answered with 5. Without this test,
    // addConsistencyGroup below would throw CIM_ERR_NOT_FOUND.
    if (name.empty() || systemNamed(repo, call.nameSpace, system) == nullptr) return answer(5);
    // Names are compared without regard to case and per system: with "Daily" on one array, "daily"
    // is refused there but is free on another.
    for (const CIMInstance* g : repo.instancesOf(call.nameSpace, kGroup))
        if (groupSystem(g->getPath()) == system && lower(stringProp(*g, "ElementName")) == lower(name))
            return answer(4);
    const std::vector<CIMObjectPath> members = refArray(call, "Members");
    // The group is stored before its members are checked, because the check and the links both
    // need its path. That is why a failure further down has to undo it.
    const CIMObjectPath group = addConsistencyGroup(repo, call.nameSpace, system, name);
    // An empty or missing member list is no error here: the group is created without members.
    if (!members.empty()) {
        const kxcim::Uint32 code = addMembers(repo, call.nameSpace, group, members);
        if (code != 0) {
            // Takes back the group and its link to the system, so a refused call leaves no empty
            // group behind. The number it drew is not returned, and the next group gets a later
            // one.
            removeWithLinks(repo, call.nameSpace, group);
            return answer(code);
        }
    }
    return done(repo, call, options, "ReplicationGroup", group);
}

// Resolves the ReplicationGroup parameter. It gives nullptr when the parameter is missing, when it
// names no replication group, and when the group is on another system than the called service;
// callers answer 5 for all three.
const CIMInstance* groupParam(const Repository& repo, const MethodCall& call) {
    CIMObjectPath path;
    if (!refParam(call, "ReplicationGroup", path)) return nullptr;
    const CIMInstance* g = findOfClass(repo, call.nameSpace, path, kGroup);
    if (g == nullptr || groupSystem(g->getPath()) != keyOf(call.target, "SystemName")) return nullptr;
    return g;
}

MethodResult addMembersMethod(Repository& repo, const MethodCall& rawCall, const GroupOptions& options) {
    const std::map<std::string, ParamSpec> specs = {{"replicationgroup", ParamSpec(kxcim::CIMTYPE_REFERENCE)},
                            {"members", ParamSpec(kxcim::CIMTYPE_REFERENCE, true)},
                            {"serviceaccesspoint", ParamSpec(kxcim::CIMTYPE_REFERENCE)}};
    const MethodCall call = typedCall(rawCall, specs);
    checkGroupParams(call, specs);
    const CIMInstance* g = groupParam(repo, call);
    const std::vector<CIMObjectPath> members = refArray(call, "Members");
    // Unlike in createGroup, an empty member list is refused, since the call would have nothing to
    // do.
    if (g == nullptr || members.empty()) return answer(5);
    // addMembers adds all or none, so an error code can be returned without undoing anything.
    const kxcim::Uint32 code = addMembers(repo, call.nameSpace, g->getPath(), members);
    if (code != 0) return answer(code);
    return done(repo, call, options);
}

MethodResult removeMembers(Repository& repo, const MethodCall& rawCall, const GroupOptions& options) {
    const std::map<std::string, ParamSpec> specs = {{"replicationgroup", ParamSpec(kxcim::CIMTYPE_REFERENCE)},
                            {"members", ParamSpec(kxcim::CIMTYPE_REFERENCE, true)},
                            {"deleteonemptyelement", ParamSpec(kxcim::CIMTYPE_BOOLEAN)},
                            {"serviceaccesspoint", ParamSpec(kxcim::CIMTYPE_REFERENCE)}};
    const MethodCall call = typedCall(rawCall, specs);
    checkGroupParams(call, specs);
    const CIMInstance* g = groupParam(repo, call);
    const std::vector<CIMObjectPath> members = refArray(call, "Members");
    if (g == nullptr || members.empty()) return answer(5);
    // The path is copied because the group may itself be removed further down.
    const CIMObjectPath group = g->getPath();
    std::vector<CIMObjectPath> links;
    // The first pass only collects links. One volume that is not a member fails the whole call
    // with 5 while the memberships are still untouched.
    for (const CIMObjectPath& m : members) {
        bool found = false;
        for (const CIMInstance* a : repo.referencesTo(call.nameSpace, group, kMember, "Collection"))
            if (Repository::samePath(refProp(*a, "Member"), m)) {
                links.push_back(a->getPath());
                found = true;
            }
        if (!found) return answer(5);
    }
    for (const CIMObjectPath& l : links) repo.remove(call.nameSpace, l);
    // A leaving member's copies in the group's PiTs go with it.
    for (const CIMObjectPath& m : members) aspects::dropFromGroupPiTs(repo, call.nameSpace, group, m);
    // Emptiness is tested after the links are gone. The group is deleted if this call took its
    // last member and the flag is true; a missing flag means that the empty group stays.
    if (groupMembers(repo, call.nameSpace, group).empty() && boolParam(call, "DeleteOnEmptyElement", false))
        removeWithLinks(repo, call.nameSpace, group);
    return done(repo, call, options);
}

MethodResult deleteGroup(Repository& repo, const MethodCall& rawCall, const GroupOptions& options) {
    const std::map<std::string, ParamSpec> specs = {{"replicationgroup", ParamSpec(kxcim::CIMTYPE_REFERENCE)},
                            {"removeelements", ParamSpec(kxcim::CIMTYPE_BOOLEAN)},
                            {"serviceaccesspoint", ParamSpec(kxcim::CIMTYPE_REFERENCE)}};
    const MethodCall call = typedCall(rawCall, specs);
    checkGroupParams(call, specs);
    const CIMInstance* g = groupParam(repo, call);
    if (g == nullptr) return answer(5);
    const CIMObjectPath group = g->getPath();
    const std::vector<CIMObjectPath> pits = aspects::pitsOf(repo, call.nameSpace, group);
    // All PiTs are checked before the first is removed, so a view on any one of them blocks the
    // delete with 4 and the others survive as well.
    for (const CIMObjectPath& p : pits)
        if (!settings::viewsOf(repo, call.nameSpace, p).empty()) return answer(4);
    // The PiTs go while the group still exists. Removing the group cuts the associations that
    // refer to it, which tie its contents to it.
    for (const CIMObjectPath& p : pits) aspects::removePiT(repo, call.nameSpace, p);
    removeWithLinks(repo, call.nameSpace, group);
    return done(repo, call, options);
}

// The PiTs of the same container as pit (its PiT group, or its consistency group), in creation order.
std::vector<CIMObjectPath> siblings(const Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    // Collects what the age of a PiT is measured against. A collection that is not a replication
    // group is taken as its PiT group and answers at once; otherwise the PiT's source is asked for
    // all of its PiTs.
    const auto groups = repo.associatorNames(ns, pit, kOrderedMember, "CIM_SystemSpecificCollection", "Member",
                                             "Collection");
    for (const CIMObjectPath& g : groups)
        if (findOfClass(repo, ns, g, kGroup) == nullptr) return aspects::pitsOfGroup(repo, ns, g);
    return aspects::pitsOf(repo, ns, aspects::pitSourceOf(repo, ns, pit));
}

// The parameters accepted by the two branches below that do not go through the general handler.
// Calls passed on to that handler are not checked against this table here.
const std::map<std::string, ParamSpec> kModifyParams = {
    {"operation", ParamSpec(kxcim::CIMTYPE_UINT16)},          {"settingsstate", ParamSpec(kxcim::CIMTYPE_REFERENCE)},
    {"targetelement", ParamSpec(kxcim::CIMTYPE_REFERENCE)},   {"targetgroup", ParamSpec(kxcim::CIMTYPE_REFERENCE)},
    {"targetpool", ParamSpec(kxcim::CIMTYPE_REFERENCE)},      {"targetaccesspoint", ParamSpec(kxcim::CIMTYPE_REFERENCE)},
    {"targetelementcount", ParamSpec(kxcim::CIMTYPE_UINT64)}, {"targetsettinggoal", ParamSpec(kxcim::CIMTYPE_REFERENCE)},
    {"waitforcopystate", ParamSpec(kxcim::CIMTYPE_UINT16)}};

// Steps in for two cases, deleting a PiT (4) and creating a view of a consistency group's PiT (5),
// and passes the rest to the general handler unchanged.
MethodResult modifySettingsDefineState(Repository& repo, const MethodCall& call) {
    // This function is registered on the vendor's class and looks up the handler on kService.
    // Registered on kService itself, it would find itself and call itself without end.
    const MethodHandler* generic = repo.findMethodHandler(call.nameSpace, kService, call.method);
    if (generic == nullptr) throw kxcim::CIMException(kxcim::CIM_ERR_METHOD_NOT_AVAILABLE, call.method);
    kxcim::Uint16 op = 0;
    CIMObjectPath state;
    const bool haveOp = u16Param(call, "Operation", op);
    const bool haveState = refParam(call, "SettingsState", state);
    // Each step yields an empty result if the one before found nothing: no state gives no
    // SettingData path, and that gives no PiT. A single test on p then covers the whole chain.
    const CIMInstance* s = haveState ? findOfClass(repo, call.nameSpace, state, "CIM_SettingsDefineState") : nullptr;
    const CIMObjectPath pit = s == nullptr ? CIMObjectPath() : refProp(*s, "SettingData");
    const CIMInstance* p = empty(pit) ? nullptr : repo.find(call.nameSpace, pit);
    // Incomplete or unresolvable calls go to the general handler too, so that the errors for them
    // are decided in one place.
    if (!haveOp || p == nullptr) return (*generic)(repo, call);
    const CIMObjectPath stored = p->getPath();
    if (op == 4) {
        // Only the oldest or the newest PiT of its container (by the array's key, whatever order the
        // provider lists them in) may go, and only while no view is based on it.
        checkGroupParams(call, kModifyParams);
        const aspects::AgeRank rank =
            aspects::ageRank(repo, call.nameSpace, stored, siblings(repo, call.nameSpace, stored));
        // With three PiTs in a container, the middle one is refused until it has become the oldest
        // or the newest.
        if (!rank.oldest && !rank.newest) return answer(4);
        if (!settings::viewsOf(repo, call.nameSpace, stored).empty()) return answer(4);
        aspects::removePiT(repo, call.nameSpace, stored);
        return answer(0);
    }
    const std::string cls = classOf(stored);
    const bool groupPiT = lower(cls) == lower(aspects::classPrefix(cls) + "_ConsistencyGroupPiT");
    CIMObjectPath target;
    // Applies only when the client names no target. With a TargetElement given, the call goes to
    // the general handler even for a consistency group's PiT.
    if (op == 5 && groupPiT && !refParam(call, "TargetElement", target)) {
        // Let the generic handler check the parameters; answer the group view instead of its view.
        checkGroupParams(call, kModifyParams);
        const CIMObjectPath view = addGroupPiTViewOf(repo, call.nameSpace, stored);
        MethodResult r = answer(0);
        r.out.push_back(CIMParamValue("TargetElement", CIMValue(view)));
        return r;
    }
    return (*generic)(repo, call);
}

// The DeviceID of a new member view: numbered on, never one a removed view had.
std::string nextViewId(Repository& repo, const std::string& ns, const std::string& viewClass) {
    for (;;) {
        // The counter is kept per namespace and view class, with the class in lower case so that
        // different spellings share one sequence.
        const std::uint64_t n = repo.nextNumber("member view " + ns + ":" + lower(viewClass));
        char buf[40];
        // The number fills twelve upper-case hex digits, so number 10 ends the id in 00000000000A.
        std::snprintf(buf, sizeof buf, "60080E500000000000C0%012llX", static_cast<unsigned long long>(n));
        bool used = false;
        for (const CIMInstance* v : repo.instancesOf(ns, viewClass))
            if (keyOf(v->getPath(), "DeviceID") == buf) used = true;
        // An id already held by a stored view, for instance one added with a fixed DeviceID, is
        // skipped by drawing the next number.
        if (!used) return buf;
    }
}

// Declares the methods on the class (keeping what it declares already).
void declare(Repository& repo, const std::string& ns, const std::string& cls, const std::vector<MethodDef>& defs) {
    const ClassDef* existing = repo.findClass(ns, cls);
    // Does nothing for a class that does not exist in the namespace, so the classes have to be
    // added before the methods are installed.
    if (existing == nullptr) return;
    // Edits a copy and stores it with addClass, as the definition found is read-only.
    ClassDef def = *existing;
    for (const MethodDef& m : defs) {
        auto same = [&](const MethodDef& d) { return lower(d.name) == lower(m.name); };
        // Drops a declaration of the same name, in whatever case, before adding the new one.
        // Installing twice therefore does not list a method twice.
        def.methods.erase(std::remove_if(def.methods.begin(), def.methods.end(), same), def.methods.end());
        def.methods.push_back(m);
    }
    repo.addClass(ns, def);
}

}  // namespace

// Handlers are registered by class without a namespace, while the declarations at the end go into
// ns alone. Another namespace needs its own call for its classes to declare the methods.
void installEseriesGroupMethods(Repository& repo, const std::string& ns, const std::string& prefix,
                                const GroupOptions& options) {
    // Each handler keeps its own copy of the options, as it is called after this function has
    // returned. Changing the caller's options later has no effect.
    repo.setMethodHandler(kService, "CreatePiTGroup",
                          [options](Repository& r, const MethodCall& c) { return createPiTGroup(r, c, options); });
    repo.setMethodHandler(kService, "CreateGroup",
                          [options](Repository& r, const MethodCall& c) { return createGroup(r, c, options); });
    repo.setMethodHandler(kService, "AddMembers",
                          [options](Repository& r, const MethodCall& c) { return addMembersMethod(r, c, options); });
    repo.setMethodHandler(kService, "RemoveMembers",
                          [options](Repository& r, const MethodCall& c) { return removeMembers(r, c, options); });
    repo.setMethodHandler(kService, "DeleteGroup",
                          [options](Repository& r, const MethodCall& c) { return deleteGroup(r, c, options); });
    // Registered on the vendor class and not on kService, so that the general handler stays in
    // place for the fallback.
    repo.setMethodHandler(prefix + "_ReplicationService", "ModifySettingsDefineState",
                          [](Repository& r, const MethodCall& c) { return modifySettingsDefineState(r, c); });

    const kxcim::CIMType ref = kxcim::CIMTYPE_REFERENCE;
    const std::string vol = "CIM_StorageVolume";
    const std::string grp = kGroup;
    // These declarations say what clients find in the class. What a call may pass is decided by
    // the specs table in each handler, so a change to a parameter has to be made in both places.
    declare(repo, ns, kService,
            {{"CreatePiTGroup",
              kxcim::CIMTYPE_UINT32,
              {{"BaseVolume", ref, false, vol},
               {"Label", kxcim::CIMTYPE_STRING},
               {"RepositorySize", kxcim::CIMTYPE_UINT64}}},
             {"CreateGroup",
              kxcim::CIMTYPE_UINT32,
              {{"GroupName", kxcim::CIMTYPE_STRING},
               {"Members", ref, true, vol},
               {"Persistent", kxcim::CIMTYPE_BOOLEAN},
               {"DeleteOnEmptyElement", kxcim::CIMTYPE_BOOLEAN},
               {"DeleteOnUnassociated", kxcim::CIMTYPE_BOOLEAN}}},
             {"AddMembers", kxcim::CIMTYPE_UINT32, {{"ReplicationGroup", ref, false, grp}, {"Members", ref, true, vol}}},
             {"RemoveMembers",
              kxcim::CIMTYPE_UINT32,
              {{"ReplicationGroup", ref, false, grp},
               {"Members", ref, true, vol},
               {"DeleteOnEmptyElement", kxcim::CIMTYPE_BOOLEAN}}},
             {"DeleteGroup",
              kxcim::CIMTYPE_UINT32,
              {{"ReplicationGroup", ref, false, grp}, {"RemoveElements", kxcim::CIMTYPE_BOOLEAN}}}});
}

CIMObjectPath addConsistencyGroup(Repository& repo, const std::string& ns, const std::string& systemName,
                                  const std::string& elementName) {
    const CIMInstance* sys = systemNamed(repo, ns, systemName);
    // Throws instead of answering a code, because fixtures call this directly. createGroup makes
    // sure beforehand that the system exists.
    if (sys == nullptr) throw kxcim::CIMException(kxcim::CIM_ERR_NOT_FOUND, "No system " + systemName);
    const std::string P = aspects::classPrefix(classOf(sys->getPath()));
    // Numbered on, never with a removed group's number (a group made in place of a removed one is
    // another group on an array); per-group bases keep the consistency-group PiT names of different
    // groups apart.
    std::uint64_t n = 0;
    std::string id;
    // Draws numbers until the id is free. The counter avoids numbers it has already given out; the
    // scan avoids ids stored by other means.
    for (bool used = true; used;) {
        n = repo.nextNumber("consistency group " + ns + ":" + systemName);
        id = systemName + ":CG:" + std::to_string(n);
        used = false;
        for (const CIMInstance* g : repo.instancesOf(ns, kGroup))
            if (keyOf(g->getPath(), "InstanceID") == id) used = true;
    }
    // The second group of system "A1" gets the id "A1:CG:2" and starts its sequence at 2001, while
    // the first starts at 1001. The ranges stay apart as long as a group uses no more than a
    // thousand numbers.
    const CIMObjectPath group = InstanceBuilder(P + "_ConsistencyGroup")
                                    .s("InstanceID", id)
                                    .s("ElementName", elementName)
                                    .put("NextSequenceNumber", CIMValue(kxcim::Uint64(n * 1000 + 1)))
                                    .add(repo, ns);
    // Ties the group to its system. The link needs the path of the stored group, so it comes
    // second, and removeWithLinks takes it away again with the group.
    InstanceBuilder("CIM_HostedCollection").ref("Antecedent", sys->getPath()).ref("Dependent", group).add(repo, ns);
    return group;
}

// Links without any check. Callers that need the rules on system, duplicates and the group limit
// go through addMembers.
void addGroupMember(Repository& repo, const std::string& ns, const CIMObjectPath& group, const CIMObjectPath& volume) {
    InstanceBuilder(kMember).ref("Collection", group).ref("Member", volume).add(repo, ns);
}

// Walks the membership association from the group to its volumes; groupsOf walks the same
// association the other way, with the two roles swapped.
std::vector<CIMObjectPath> groupMembers(const Repository& repo, const std::string& ns, const CIMObjectPath& group) {
    return repo.associatorNames(ns, group, kMember, "CIM_StorageVolume", "Collection", "Member");
}

std::vector<CIMObjectPath> groupsOf(const Repository& repo, const std::string& ns, const CIMObjectPath& volume) {
    // The kGroup filter matters for the limit: memberships in other kinds of collection are not
    // returned and so do not count towards it.
    return repo.associatorNames(ns, volume, kMember, kGroup, "Member", "Collection");
}

CIMObjectPath findGroup(const Repository& repo, const std::string& ns, const std::string& systemName,
                        const std::string& elementName) {
    // Here the name must match exactly, case included, although createGroup treats names that
    // differ only in case as the same. Gives an empty path when nothing matches.
    for (const CIMInstance* g : repo.instancesOf(ns, kGroup))
        if (groupSystem(g->getPath()) == systemName && stringProp(*g, "ElementName") == elementName)
            return g->getPath();
    return CIMObjectPath();
}

// Makes one view for each member volume held in the PiT, bundles them into a group view, and links
// that view to the PiT. Returns the path of the group view.
CIMObjectPath addGroupPiTViewOf(Repository& repo, const std::string& ns, const CIMObjectPath& groupPiT) {
    const CIMInstance* p = repo.find(ns, groupPiT);
    if (p == nullptr) throw kxcim::CIMException(kxcim::CIM_ERR_NOT_FOUND, "No such PiT");
    const CIMObjectPath pit = p->getPath();
    const std::string pitName = stringProp(*p, "ElementName");
    const CIMObjectPath group = aspects::pitSourceOf(repo, ns, pit);
    // A PiT whose source is a single volume is refused with an exception before anything has been
    // created.
    if (findOfClass(repo, ns, group, kGroup) == nullptr)
        throw kxcim::CIMException(kxcim::CIM_ERR_FAILED, "Not a consistency-group PiT");
    const std::string P = aspects::classPrefix(classOf(pit));
    const std::string viewClass = P + "_PiTView";
    std::vector<CIMObjectPath> views;
    for (const CIMObjectPath& vol : groupMembers(repo, ns, group)) {
        const CIMInstance* v = repo.find(ns, vol);
        // A member that joined after the PiT was taken has no copy in it.
        if (v == nullptr || !aspects::holdsVolume(repo, ns, pit, keyOf(v->getPath(), "DeviceID"))) continue;
        const std::string id = nextViewId(repo, ns, viewClass);
        // The view takes over the system keys of its member volume, so it appears as a further
        // volume of the same array, under a DeviceID of its own.
        const CIMObjectPath view = InstanceBuilder(viewClass)
                                       .s("SystemCreationClassName", keyOf(v->getPath(), "SystemCreationClassName"))
                                       .s("SystemName", keyOf(v->getPath(), "SystemName"))
                                       .s("CreationClassName", viewClass)
                                       .s("DeviceID", id)
                                       .s("Name", id)
                                       .s("ElementName", stringProp(*v, "ElementName") + "_CGView")
                                       .put("Access", CIMValue(kxcim::Uint16(1)))  // readable until mapped
                                       .s("CurrentManager", stringProp(*v, "CurrentManager"))
                                       .add(repo, ns);
        // Records which member volume this view is a copy of; the group view made below does not
        // tell that for a single view.
        InstanceBuilder(P + "_PiTViewSynchronized").ref("SystemElement", v->getPath()).ref("SyncedElement", view).add(repo, ns);
        views.push_back(view);
    }
    // Called after the loop because it needs the finished views, and also when the list is empty.
    // It returns the association and not the group view, so the view is read from the
    // SyncedElement reference next.
    const CIMObjectPath sync = settings::addGroupPiTView(repo, ns, group, views);
    const CIMInstance* s = repo.find(ns, sync);
    const CIMObjectPath groupView = refProp(*s, "SyncedElement");
    // Replaces the view's name by one derived from the PiT: a PiT called "nightly" gives
    // "nightly_View".
    repo.setProperty(ns, groupView, "ElementName", CIMValue(kxcim::String(pitName + "_View")));
    InstanceBuilder(P + "_ViewBasedOnPiT").ref("Antecedent", pit).ref("Dependent", groupView).add(repo, ns);
    return groupView;
}

std::vector<CIMObjectPath> memberViews(const Repository& repo, const std::string& ns, const CIMObjectPath& groupView) {
    // The group view is the collection here and its members are volumes. They are linked by the
    // ordered membership class, not by the one that ties volumes to a consistency group.
    return repo.associatorNames(ns, groupView, kOrderedMember, "CIM_StorageVolume", "Collection", "Member");
}

std::vector<CIMObjectPath> addArray(Repository& repo, const std::string& ns, const std::string& P,
                                    const std::string& systemName, const std::vector<ArrayVolume>& volumes) {
    const std::string sysClass = P + "_StorageSystem";
    // The display name uses the last four characters, so "array-0042" gives "ESeries-0042".
    // systemName must have at least four characters, since substr throws for a start beyond the
    // end.
    const CIMObjectPath system = InstanceBuilder(sysClass)
                                     .s("CreationClassName", sysClass)
                                     .s("Name", systemName)
                                     .s("ElementName", "ESeries-" + systemName.substr(systemName.size() - 4))
                                     .add(repo, ns);
    std::vector<CIMObjectPath> out;
    for (const ArrayVolume& v : volumes) {
        // 2097152 blocks of 512 bytes make each volume exactly 1 GiB.
        const kxcim::Uint64 blocks = 2097152;
        // The uuid serves as both DeviceID and Name. The result lists the volumes in the order of
        // the input, so callers can match them by index.
        out.push_back(InstanceBuilder(P + "_StorageVolume")
                          .s("SystemCreationClassName", sysClass)
                          .s("SystemName", systemName)
                          .s("CreationClassName", P + "_StorageVolume")
                          .s("DeviceID", v.uuid)
                          .s("Name", v.uuid)
                          .s("ElementName", v.name)
                          .put("BlockSize", CIMValue(kxcim::Uint64(512)))
                          .put("NumberOfBlocks", CIMValue(blocks))
                          .put("ConsumableBlocks", CIMValue(blocks))
                          .s("CurrentManager", "Controller A of " + systemName)
                          .add(repo, ns));
        InstanceBuilder("CIM_SystemDevice").ref("GroupComponent", system).ref("PartComponent", out.back()).add(repo, ns);
    }
    // Creates a service and hosts it on the system in one step. Its Name carries the system name,
    // so "ReplicationService" on "A1" becomes "A1:ReplicationService" and stays distinct between
    // arrays.
    auto service = [&](const std::string& cls, const std::string& name) {
        const CIMObjectPath p = InstanceBuilder(cls)
                                    .s("SystemCreationClassName", sysClass)
                                    .s("SystemName", systemName)
                                    .s("CreationClassName", cls)
                                    .s("Name", systemName + ":" + name)
                                    .s("ElementName", name)
                                    .add(repo, ns);
        InstanceBuilder("CIM_HostedService").ref("Antecedent", system).ref("Dependent", p).add(repo, ns);
        return p;
    };
    service(P + "_ReplicationService", "ReplicationService");
    const CIMObjectPath secretService = service(P + "_SharedSecretService", "SharedSecretService");
    // ServiceCreationClassName and ServiceName repeat the class and Name that the lambda gave the
    // service. If that naming pattern changes, these values have to change with it.
    const CIMObjectPath secret = InstanceBuilder(P + "_SharedSecret")
                                     .s("SystemCreationClassName", sysClass)
                                     .s("SystemName", systemName)
                                     .s("ServiceCreationClassName", P + "_SharedSecretService")
                                     .s("ServiceName", systemName + ":SharedSecretService")
                                     .s("RemoteID", systemName)
                                     .s("Secret", "")
                                     .add(repo, ns);
    // Links the secret to its service, so that it can also be reached by association and not by
    // its keys alone.
    InstanceBuilder("CIM_SharedSecretIsShared").ref("Antecedent", secretService).ref("Dependent", secret).add(repo, ns);
    return out;
}

// Replaces the whole list of namespaces: the old entries are removed, then one is added per name.
// An empty list leaves no namespace registered.
void setInteropNamespaces(Repository& repo, const std::vector<std::string>& names) {
    const std::string interop = "interop";
    std::vector<CIMObjectPath> old;
    // The paths are collected first, so that nothing is removed while the instances are still
    // being walked.
    for (const CIMInstance* n : repo.instancesOf(interop, "CIM_Namespace")) old.push_back(n->getPath());
    for (const CIMObjectPath& p : old) repo.remove(interop, p);
    for (const std::string& name : names)
        InstanceBuilder("CIM_Namespace")
            .s("SystemCreationClassName", "CIM_ComputerSystem")
            .s("SystemName", "smis-sim.localdomain")
            .s("ObjectManagerCreationClassName", "CIM_ObjectManager")
            .s("ObjectManagerName", "smis-sim")
            .s("CreationClassName", "CIM_Namespace")
            .s("Name", name)
            .add(repo, interop);
}

// Returns the first secret stored for the system, or an empty path if there is none.
CIMObjectPath sharedSecretOf(const Repository& repo, const std::string& ns, const std::string& systemName) {
    for (const CIMInstance* s : repo.instancesOf(ns, "CIM_SharedSecret"))
        if (keyOf(s->getPath(), "SystemName") == systemName) return s->getPath();
    return CIMObjectPath();
}

}  // namespace eseries
}  // namespace kxsim
