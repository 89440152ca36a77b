/*
 * Simulates a storage array's point-in-time copies by adding, linking, ranking and removing
 * instances in a Repository. The two handlers hooked in by installAspectMethods check parameter
 * types, then values, then the sources, and only after that let addPiT or addGroupPiT write. Those
 * draw a number from nextSequence, build the aspect and its settings state through addAspect, and
 * add the links particular to their kind; finish then turns the new paths into the answer. No
 * state is held here between calls, so each lookup scans the repository again. A volume must have
 * been given a group by addPiTGroup before addPiT can serve it.
 */
#include "sim/AspectMethods.h"

#include "cim/CIMDateTime.h"
#include "cim/CIMProperty.h"
#include "sim/MethodSupport.h"

#include <map>
#include <utility>

namespace kxsim {
namespace aspects {

using kxcim::CIMInstance;
using kxcim::CIMName;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMProperty;
using kxcim::CIMValue;

namespace {

// Names of the base classes used in lookups. A settings state ties a PiT to its source, and an
// ordered membership ties it to its PiT group; addAspect and addPiT write these links and pitsOf
// and pitsOfGroup read them back, so both sides must use the same constant.
const char* const kSettingsState = "CIM_SettingsDefineState";
const char* const kOrderedMember = "CIM_OrderedMemberOfCollection";
const char* const kAspect = "CIM_SynchronizationAspect";


// The stored instance of cls (or a subclass) that is the same object as path, or nullptr.
const CIMInstance* findOfClass(const Repository& repo, const std::string& ns, const CIMObjectPath& path,
                               const char* cls) {
    // The class test uses the class of the stored instance, not the one named in the path. The
    // result points at the repository's instance, so callers copy its path before they change the
    // repository.
    const CIMInstance* inst = repo.find(ns, path);
    if (inst == nullptr || !repo.isA(ns, inst->getClassName().getString().str(), cls)) return nullptr;
    return inst;
}

// The array stamps a PiT from two sources that need not agree: its clock (WhenPointInTime) and a
// sequence counter (SequenceNumber). It orders a PiT group's PiTs by sequence and a consistency
// group's PiTs by time (ageOf); here the other stamp runs backwards (a clock set back, a sequence
// that wrapped), so that whoever orders by the wrong stamp gets the order reversed.
const kxcim::Uint64 kClockMinutes = 60ull * 24 * 28 * 12;
// Descending sequence numbers are counted down from here: the first PiT of a consistency group
// gets 4294967295 - 1 = 4294967294, the second 4294967293.
const kxcim::Uint64 kSequenceTop = 0xFFFFFFFFull;

// Minute m of the simulated array's year.
kxcim::CIMDateTime pointInTime(kxcim::Uint64 m) {
    // The simulated year has 12 months of 28 days, 483840 minutes, so that every month and day
    // made below exists in the real calendar. Minute 483839, the last one, becomes month 12, day
    // 28, 23:59; minute 483840 wraps to month 1, day 1, 00:00.
    const kxcim::Uint64 minutes = m % kClockMinutes;
    // A month is 60 * 24 * 28 = 40320 minutes. Month and day count from 1 and so need the + 1,
    // while hour and minute count from 0.
    const kxcim::Uint32 month = static_cast<kxcim::Uint32>(minutes / (60 * 24 * 28)) + 1;
    const kxcim::Uint32 day = static_cast<kxcim::Uint32>(minutes / (60 * 24) % 28) + 1;
    const kxcim::Uint32 hour = static_cast<kxcim::Uint32>(minutes / 60 % 24);
    const kxcim::Uint32 minute = static_cast<kxcim::Uint32>(minutes % 60);
    return kxcim::CIMDateTime(2026, month, day, hour, minute, 0, 0, 6, 0);
}

// Takes the next number of the counter kept on `holder` (starting at 1) and stores the one after. A
// container made again under a removed one's id (a volume's new PiT group) goes on counting where
// the removed one stopped: a PiT name is never given twice.
kxcim::Uint64 nextSequence(Repository& repo, const std::string& ns, const CIMObjectPath& holder) {
    const CIMInstance* inst = repo.find(ns, holder);
    // 0 stands for no number kept yet and is turned into 1 below, so numbering also starts
    // properly for a holder that is not stored.
    const kxcim::Uint64 kept = inst == nullptr ? 0 : u64Prop(*inst, "NextSequenceNumber");
    const CIMObjectPath at = inst == nullptr ? holder : inst->getPath();
    // The key is built from the stored path where there is one, with the path in lower case, so
    // that spellings of the same holder that differ only in case share one counter.
    const std::string counter = "PiT sequence " + ns + ":" + lower(Repository::localPath(at).toString().str());
    const kxcim::Uint64 n = repo.nextNumber(counter, kept == 0 ? 1 : kept);
    // The property holds the number to be given next, not the last one given: after PiT 1 it reads
    // 2.
    repo.setProperty(ns, holder, "NextSequenceNumber", CIMValue(kxcim::Uint64(n + 1)));
    return n;
}

// The n-th PiT of its container; byTime: the container orders its PiTs by WhenPointInTime.
CIMObjectPath addAspect(Repository& repo, const std::string& ns, const std::string& cls, const std::string& name,
                        kxcim::Uint64 n, bool byTime, const CIMObjectPath& source) {
    // Exactly one of the two stamps rises with n. For n = 1 and 2 in a PiT group the sequence is 1
    // and 2 while the minute is 483838 and 483837 (23:58, then 23:57 on the last day). In a
    // consistency group the minute is 1 and 2 while the sequence falls. ageOf must pick the rising
    // stamp for each kind. The time order of a consistency group holds while n stays below 483840,
    // where the year wraps.
    const kxcim::Uint64 sequence = byTime ? kSequenceTop - n : n;
    const kxcim::Uint64 minute = byTime ? n : kClockMinutes - 1 - n % kClockMinutes;
    // InstanceID and ElementName are the same text, so the name that findPiTByName looks for also
    // identifies the instance.
    CIMObjectPath pit = InstanceBuilder(cls)
                            .s("InstanceID", name)
                            .s("ElementName", name)
                            .u64("SequenceNumber", sequence)
                            .put("WhenPointInTime", CIMValue(pointInTime(minute)))
                            .u16("SyncType", 7)
                            .add(repo, ns);
    // This link is the record of what the PiT was taken of. pitsOf, settingsStateOf and
    // pitSourceOf all depend on it, and so does the limit on PiTs per consistency group.
    InstanceBuilder(kSettingsState).ref("ManagedElement", source).ref("SettingData", pit).add(repo, ns);
    return pit;
}

// ---- method handlers -------------------------------------------------------------------------

// Unlike the shared checkParams, a null value passes whatever array form is declared.
struct AspectParam {
    kxcim::CIMType type;
    bool isArray;
};

// Keys of specs must be in lower case, because each parameter name is lowered before it is looked
// up. Only parameters that were sent are looked at; a missing one is left for the handler to
// judge.
void checkAspectParams(const MethodCall& call, const std::map<std::string, AspectParam>& specs) {
    for (const CIMParamValue& p : call.in) {
        auto it = specs.find(lower(p.getParameterName().str()));
        if (it == specs.end())
            throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                      "Unknown parameter " + p.getParameterName().str() + " of " + call.method);
        // The type must match even when the value is null; only the array form is waived for null.
        const CIMValue& v = p.getValue();
        // A null value carries no array-ness on the wire (a PARAMVALUE without a value).
        if (v.getType() != it->second.type || (!v.isNull() && v.isArray() != it->second.isArray))
            throw kxcim::CIMException(kxcim::CIM_ERR_INVALID_PARAMETER,
                                      "Parameter " + p.getParameterName().str() + " has the wrong type");
    }
}

// Treats a parameter that is absent and one sent as null alike, so the handlers need a single
// nullptr test for both.
const CIMValue* given(const MethodCall& call, const char* name) {
    const CIMParamValue* p = call.param(name);
    if (p == nullptr || p->getValue().isNull()) return nullptr;
    return &p->getValue();
}

// SyncType must be 7 (snapshot); Mode, when given, synchronous (2) or asynchronous (3).
bool commonParamsValid(const MethodCall& call) {
    // Runs after checkAspectParams, which has already made sure that SyncType and Mode are single
    // uint16 values, so the reads below match the stored type. A missing SyncType is refused,
    // whereas a missing Mode passes.
    const CIMValue* syncType = given(call, "SyncType");
    if (syncType == nullptr) return false;
    kxcim::Uint16 st = 0;
    syncType->get(st);
    if (st != 7) return false;
    if (const CIMValue* mode = given(call, "Mode")) {
        kxcim::Uint16 m = 0;
        mode->get(m);
        if (m != 2 && m != 3) return false;
    }
    return true;
}

// 0 when the volume can take a PiT, else the answer of the provider (5 unknown, 4 no room or group).
kxcim::Uint32 checkSourceVolume(const Repository& repo, const std::string& ns, const CIMObjectPath& path,
                                const std::string& system, const AspectOptions& options, CIMObjectPath& stored) {
    // The order of the checks decides the code: an unknown volume, one of another system or a view
    // gives 5 before the group is looked at for 4.
    const CIMInstance* volume = findOfClass(repo, ns, path, "CIM_StorageVolume");
    if (volume == nullptr || keyOf(volume->getPath(), "SystemName") != system) return 5;
    const std::string cls = volume->getClassName().getString().str();
    if (lower(cls) == lower(classPrefix(cls) + "_PiTView")) return 5;  // a view cannot be the base of a PiT
    // Handed back so that the caller goes on with the path as stored rather than as spelled in the
    // request. It is also set when the answer is 4, so only a result of 0 makes it usable.
    stored = volume->getPath();
    CIMObjectPath group = pitGroupOf(repo, ns, stored);
    // An empty class name is how pitGroupOf says that the volume has no group.
    if (group.getClassName().getString().str().empty()) return 4;
    // With the default limit of 32, a group holding 31 PiTs still takes one and a group holding 32
    // does not. The list method has to count its own sources on top of this.
    if (pitsOfGroup(repo, ns, group).size() >= options.maxPiTsPerGroup) return 4;
    return 0;
}

// The answer for the PiTs made; a job names them as its affected elements.
MethodResult finish(Repository& repo, const MethodCall& call, const AspectOptions& options, const char* outName,
                    const std::vector<CIMObjectPath>& pits, bool asArray) {
    // The PiTs must already be stored with their links, since the answer returns the settings
    // states and not the PiTs themselves.
    std::vector<CIMObjectPath> states;
    for (const CIMObjectPath& pit : pits) states.push_back(settingsStateOf(repo, call.nameSpace, pit));
    MethodResult r = answer(0);
    if (options.createJob) {
        r = answer(4096);
        // The job class follows the class prefix of the service the call was sent to: a target of
        // class SNIA_ReplicationService gives SNIA_ConcreteJob.
        const std::string jobClass = classPrefix(call.target.getClassName().getString().str()) + "_ConcreteJob";
        r.out.push_back(
            CIMParamValue("Job", CIMValue(repo.startJob(call.nameSpace, jobClass, *options.createJob,
                                                        options.jobNamesMade ? pits : std::vector<CIMObjectPath>{}))));
        // Leaves Job as the only output. Otherwise the settings states are added after it, under
        // the same 4096 answer.
        if (!options.settingsStateWithJob) return r;
    }
    if (asArray) {
        kxcim::Array<CIMObjectPath> refs;
        for (const CIMObjectPath& p : states) refs.append(p);
        r.out.push_back(CIMParamValue(outName, CIMValue(refs)));
    } else
        r.out.push_back(CIMParamValue(outName, CIMValue(states.front())));
    // The single form takes the first state and so needs at least one PiT; its caller passes
    // exactly one.
    return r;
}

// Takes one PiT, of a volume or of a replication group. Malformed parameters throw, while refused
// values come back as an answer code.
MethodResult createSynchronizationAspect(Repository& repo, const MethodCall& call, const AspectOptions& options) {
    checkAspectParams(call, {{"name", {kxcim::CIMTYPE_STRING, false}},
                             {"synctype", {kxcim::CIMTYPE_UINT16, false}},
                             {"mode", {kxcim::CIMTYPE_UINT16, false}},
                             {"sourceelement", {kxcim::CIMTYPE_REFERENCE, false}},
                             {"sourcegroup", {kxcim::CIMTYPE_REFERENCE, false}},
                             {"consistency", {kxcim::CIMTYPE_UINT16, false}},
                             {"serviceaccesspoint", {kxcim::CIMTYPE_REFERENCE, false}}});
    if (!commonParamsValid(call)) return answer(5);
    const CIMValue* element = given(call, "SourceElement");
    const CIMValue* group = given(call, "SourceGroup");
    // True when both sources are given and also when neither is, so exactly one is left from here
    // on.
    if ((element == nullptr) == (group == nullptr)) return answer(5);
    const std::string system = keyOf(call.target, "SystemName");
    CIMObjectPath pit;
    if (element != nullptr) {
        CIMObjectPath path, stored;
        element->get(path);
        kxcim::Uint32 code = checkSourceVolume(repo, call.nameSpace, path, system, options, stored);
        if (code != 0) return answer(code);
        pit = addPiT(repo, call.nameSpace, stored);
    } else {
        CIMObjectPath path;
        group->get(path);
        const CIMInstance* g = findOfClass(repo, call.nameSpace, path, "CIM_ReplicationGroup");
        // The empty test matters because an empty string is found in every InstanceID, which would
        // let a service without a SystemName reach any group.
        if (g == nullptr || system.empty() || keyOf(g->getPath(), "InstanceID").find(system) == std::string::npos)
            return answer(5);
        // Counted through the settings states, because addGroupPiT creates no ordered membership
        // that pitsOfGroup could find.
        if (pitsOf(repo, call.nameSpace, g->getPath()).size() >= options.maxPiTsPerGroup) return answer(4);
        // A PiT of a group without members would hold nothing: the array refuses it.
        if (repo.associatorNames(call.nameSpace, g->getPath(), "CIM_MemberOfCollection", "CIM_StorageVolume",
                                 "Collection", "Member")
                .empty())
            return answer(4);
        pit = addGroupPiT(repo, call.nameSpace, g->getPath(), system);
    }
    return finish(repo, call, options, "SettingsState", {pit}, false);
}

// Takes one PiT per source in two passes: the first only checks and collects stored paths, the
// second creates. Merging them would leave PiTs behind when a later source is refused.
MethodResult createListSynchronizationAspect(Repository& repo, const MethodCall& call, const AspectOptions& options) {
    checkAspectParams(call, {{"names", {kxcim::CIMTYPE_STRING, true}},
                             {"synctype", {kxcim::CIMTYPE_UINT16, false}},
                             {"mode", {kxcim::CIMTYPE_UINT16, false}},
                             {"sourceelements", {kxcim::CIMTYPE_REFERENCE, true}},
                             {"consistency", {kxcim::CIMTYPE_UINT16, false}},
                             {"serviceaccesspoint", {kxcim::CIMTYPE_REFERENCE, false}}});
    if (!commonParamsValid(call)) return answer(5);
    const CIMValue* elements = given(call, "SourceElements");
    if (elements == nullptr) return answer(5);
    kxcim::Array<CIMObjectPath> paths;
    elements->get(paths);
    if (paths.size() == 0) return answer(5);
    // Names are only counted against the sources; the PiTs get the names that addPiT builds.
    if (const CIMValue* names = given(call, "Names")) {
        kxcim::Array<kxcim::String> n;
        names->get(n);
        if (n.size() != paths.size()) return answer(5);
    }
    const std::string system = keyOf(call.target, "SystemName");
    // Every source is checked before any PiT is taken; a volume named twice needs room for two.
    std::vector<CIMObjectPath> sources;
    // How many sources of this request fall in each PiT group so far, keyed by the group's path in
    // lower case.
    std::map<std::string, unsigned> perGroup;
    for (kxcim::Uint32 i = 0; i < paths.size(); ++i) {
        CIMObjectPath stored;
        kxcim::Uint32 code = checkSourceVolume(repo, call.nameSpace, paths[i], system, options, stored);
        if (code != 0) return answer(code);
        const CIMObjectPath group = pitGroupOf(repo, call.nameSpace, stored);
        // The count is raised before the comparison, so it includes the source at hand. With 31
        // PiTs stored and a limit of 32, the first mention of a volume gives 31 + 1 = 32 and
        // passes; a second gives 31 + 2 = 33 and answers 4.
        if (pitsOfGroup(repo, call.nameSpace, group).size() + ++perGroup[lower(group.toString().str())] >
            options.maxPiTsPerGroup)
            return answer(4);
        sources.push_back(stored);
    }
    std::vector<CIMObjectPath> pits;
    // The results keep the order of the sources, and finish keeps it again for the returned
    // states.
    for (const CIMObjectPath& source : sources) pits.push_back(addPiT(repo, call.nameSpace, source));
    return finish(repo, call, options, "SettingsStates", pits, true);
}

}  // namespace

// Without an underscore, find returns npos, which substr takes as up to the end. An underscore in
// first place gives an empty prefix.
std::string classPrefix(const std::string& className) {
    return className.substr(0, className.find('_'));
}

void installAspectMethods(Repository& repo, const AspectOptions& options) {
    // Both handlers capture the options by value, because they run long after this call: the
    // default argument is a temporary that is gone once the call returns. Changing an options
    // object after installation therefore has no effect on them.
    repo.setMethodHandler("SNIA_ReplicationService", "CreateSynchronizationAspect",
                          [options](Repository& r, const MethodCall& c) {
                              return createSynchronizationAspect(r, c, options);
                          });
    repo.setMethodHandler("SNIA_ReplicationService", "CreateListSynchronizationAspect",
                          [options](Repository& r, const MethodCall& c) {
                              return createListSynchronizationAspect(r, c, options);
                          });
}

CIMObjectPath addPiTGroup(Repository& repo, const std::string& ns, const CIMObjectPath& volume,
                          const std::string& label) {
    const CIMInstance* v = findOfClass(repo, ns, volume, "CIM_StorageVolume");
    if (v == nullptr) throw kxcim::CIMException(kxcim::CIM_ERR_NOT_FOUND, "No volume " + volume.toString().str());
    const CIMObjectPath stored = v->getPath();
    // System, prefix and key come from the stored volume, so the new group matches it even if the
    // caller's path was spelled differently.
    const std::string system = keyOf(stored, "SystemName");
    const std::string prefix = classPrefix(v->getClassName().getString().str());
    const std::string name = label.empty() ? stringProp(*v, "ElementName") + "_SMIS_PG" : label;
    // BaseVolume is what pitGroupOf and baseVolumeOf use to get from one to the other. The
    // InstanceID depends only on system and DeviceID, so a group made again for the same volume
    // has the same path and thereby the same counter in nextSequence.
    CIMObjectPath group = InstanceBuilder(prefix + "_PiTGroup")
                              .s("InstanceID", system + ":PG:" + keyOf(stored, "DeviceID"))
                              .s("ElementName", name)
                              .put("BaseVolume", CIMValue(stored))
                              .put("NextSequenceNumber", CIMValue(kxcim::Uint64(1)))
                              .add(repo, ns);
    // Links the group to the first computer system of that name. If there is none, the group is
    // still created and returned, just without this association.
    for (const CIMInstance* sys : repo.instancesOf(ns, "CIM_ComputerSystem"))
        if (keyOf(sys->getPath(), "Name") == system) {
            InstanceBuilder("CIM_HostedCollection")
                .put("Antecedent", CIMValue(sys->getPath()))
                .put("Dependent", CIMValue(group))
                .add(repo, ns);
            break;
        }
    return group;
}

CIMObjectPath pitGroupOf(const Repository& repo, const std::string& ns, const CIMObjectPath& volume) {
    for (const CIMInstance* g : repo.instancesOf(ns, "CIM_SystemSpecificCollection")) {
        const std::string cls = g->getClassName().getString().str();
        // Other kinds of collection can share the base class, so a group is recognised by its own
        // class name: its prefix followed by _PiTGroup, ignoring case.
        if (lower(cls) != lower(classPrefix(cls) + "_PiTGroup")) continue;
        if (Repository::samePath(refProp(*g, "BaseVolume"), volume)) return g->getPath();
    }
    return CIMObjectPath();
}

CIMObjectPath baseVolumeOf(const Repository& repo, const std::string& ns, const CIMObjectPath& group) {
    const CIMInstance* g = repo.find(ns, group);
    return g == nullptr ? CIMObjectPath() : refProp(*g, "BaseVolume");
}

// Does not look at maxPiTsPerGroup; the handlers enforce that limit, so a direct call can fill a
// group beyond it.
CIMObjectPath addPiT(Repository& repo, const std::string& ns, const CIMObjectPath& volume) {
    const CIMInstance* v = findOfClass(repo, ns, volume, "CIM_StorageVolume");
    const CIMObjectPath group = pitGroupOf(repo, ns, volume);
    // Checked before nextSequence so that a failed call does not use up a number.
    if (v == nullptr || group.getClassName().getString().str().empty())
        throw kxcim::CIMException(kxcim::CIM_ERR_FAILED, "No PiT group for " + volume.toString().str());
    const CIMObjectPath stored = v->getPath();
    const std::string prefix = classPrefix(v->getClassName().getString().str());
    const kxcim::Uint64 n = nextSequence(repo, ns, group);
    // For system 600A, DeviceID 0B and n = 3 the name is 600A_PiT_0B_3. The number comes from the
    // volume's own group, so the DeviceID is needed to keep the PiTs of two volumes apart.
    const std::string name =
        keyOf(stored, "SystemName") + "_PiT_" + keyOf(stored, "DeviceID") + "_" + std::to_string(n);
    CIMObjectPath pit = addAspect(repo, ns, prefix + "_PiT", name, n, false, stored);
    // Makes the PiT a member of the group; without it pitsOfGroup would miss the PiT and the group
    // would never count as full.
    InstanceBuilder(kOrderedMember)
        .put("Collection", CIMValue(group))
        .put("Member", CIMValue(pit))
        .put("AssignedSequence", CIMValue(kxcim::Uint64(n)))
        .add(repo, ns);
    return pit;
}

CIMObjectPath addGroupPiT(Repository& repo, const std::string& ns, const CIMObjectPath& group,
                          const std::string& systemName) {
    // Neither the limit nor an empty group is checked here, which createSynchronizationAspect does
    // beforehand. The systemName argument serves only to build the PiT's name.
    const CIMInstance* g = findOfClass(repo, ns, group, "CIM_ReplicationGroup");
    if (g == nullptr) throw kxcim::CIMException(kxcim::CIM_ERR_NOT_FOUND, "No group " + group.toString().str());
    const CIMObjectPath stored = g->getPath();
    const std::string prefix = classPrefix(g->getClassName().getString().str());
    const kxcim::Uint64 n = nextSequence(repo, ns, stored);
    const CIMObjectPath pit = addAspect(repo, ns, prefix + "_ConsistencyGroupPiT",
                                        systemName + "_CGPiT_" + std::to_string(n), n, true, stored);
    // The group PiT holds a PiT of each volume that is a member of the group now, and of no other.
    const std::string memberClass = prefix + "_ConsistencyGroupPiTMember";
    // A namespace that does not declare the member class still gets its group PiT, only without a
    // record of the volumes; holdsVolume then falls back on the group's members.
    if (repo.findClass(ns, memberClass) != nullptr)
        for (const CIMObjectPath& volume :
             repo.associatorNames(ns, stored, "CIM_MemberOfCollection", "CIM_StorageVolume", "Collection", "Member"))
            InstanceBuilder(memberClass).ref("Antecedent", volume).ref("Dependent", pit).add(repo, ns);
    return pit;
}

std::vector<CIMObjectPath> groupPiTVolumes(const Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    const std::string memberClass = classPrefix(pit.getClassName().getString().str()) + "_ConsistencyGroupPiTMember";
    // An empty result can mean that nothing is held or that nothing is recorded; holdingsRecorded
    // tells the two apart.
    if (repo.findClass(ns, memberClass) == nullptr) return {};
    return repo.associatorNames(ns, pit, memberClass, "CIM_StorageVolume", "Dependent", "Antecedent");
}

void dropFromGroupPiTs(Repository& repo, const std::string& ns, const CIMObjectPath& group,
                       const CIMObjectPath& volume) {
    // The paths of the links are gathered first and removed after the walk, so that no instance is
    // deleted while the loops still use pointers into the repository. Only the links go: a group
    // PiT stays even when it no longer holds any volume.
    std::vector<CIMObjectPath> links;
    for (const CIMObjectPath& pit : pitsOf(repo, ns, group)) {
        const std::string memberClass =
            classPrefix(pit.getClassName().getString().str()) + "_ConsistencyGroupPiTMember";
        if (repo.findClass(ns, memberClass) == nullptr) continue;
        for (const CIMInstance* a : repo.referencesTo(ns, pit, memberClass, "Dependent"))
            if (Repository::samePath(refProp(*a, "Antecedent"), volume)) links.push_back(a->getPath());
    }
    for (const CIMObjectPath& l : links) repo.remove(ns, l);
}

bool holdingsRecorded(const Repository& repo, const std::string& ns, const CIMObjectPath& groupPiT) {
    return repo.findClass(ns, classPrefix(groupPiT.getClassName().getString().str()) + "_ConsistencyGroupPiTMember") !=
           nullptr;
}

std::vector<std::string> heldVolumes(const Repository& repo, const std::string& ns, const CIMObjectPath& groupPiT) {
    std::vector<std::string> out;
    // Given in lower case, so whoever compares against the result has to lower its own DeviceID
    // first, as holdsVolume does.
    for (const CIMObjectPath& v : groupPiTVolumes(repo, ns, groupPiT)) out.push_back(lower(keyOf(v, "DeviceID")));
    return out;
}

std::vector<CIMObjectPath> pitsOf(const Repository& repo, const std::string& ns, const CIMObjectPath& element) {
    std::vector<CIMObjectPath> out;
    // Works for both kinds of source, because addAspect writes the same association for a volume
    // and for a replication group.
    for (const CIMInstance* s : repo.instancesOf(ns, kSettingsState))
        if (Repository::samePath(refProp(*s, "ManagedElement"), element)) out.push_back(refProp(*s, "SettingData"));
    return out;
}

std::vector<CIMObjectPath> pitsOfGroup(const Repository& repo, const std::string& ns, const CIMObjectPath& group) {
    std::vector<CIMObjectPath> out;
    for (const CIMInstance* m : repo.instancesOf(ns, kOrderedMember))
        if (Repository::samePath(refProp(*m, "Collection"), group)) {
            CIMObjectPath member = refProp(*m, "Member");
            // A membership counts only if its member is still stored and is a synchronization
            // aspect, so a dangling link takes up no room under the limit.
            if (findOfClass(repo, ns, member, kAspect) != nullptr) out.push_back(member);
        }
    return out;
}

CIMObjectPath settingsStateOf(const Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    // The same scan as in pitSourceOf, which returns the source the association names instead of
    // the association itself.
    for (const CIMInstance* s : repo.instancesOf(ns, kSettingsState))
        if (Repository::samePath(refProp(*s, "SettingData"), pit)) return s->getPath();
    return CIMObjectPath();
}

CIMObjectPath pitSourceOf(const Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    for (const CIMInstance* s : repo.instancesOf(ns, kSettingsState))
        if (Repository::samePath(refProp(*s, "SettingData"), pit)) return refProp(*s, "ManagedElement");
    return CIMObjectPath();
}

CIMObjectPath findPiTByName(const Repository& repo, const std::string& ns, const std::string& name) {
    for (const CIMInstance* p : repo.instancesOf(ns, kAspect))
        if (stringProp(*p, "ElementName") == name) return p->getPath();
    return CIMObjectPath();
}

kxcim::Uint64 ageOf(const Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    const CIMInstance* p = repo.find(ns, pit);
    // The 0 for an absent PiT is lower than the numbers addPiT gives, which start at 1, so in a
    // comparison it looks like the oldest.
    return p == nullptr ? 0 : ageOf(*p);
}

kxcim::Uint64 ageOf(const CIMInstance& pit) {
    const std::string cls = pit.getClassName().getString().str();
    // The class name decides which stamp counts. Everything except a consistency-group PiT goes by
    // SequenceNumber; reading the other stamp would reverse the order, because addAspect lets it
    // run backwards.
    if (lower(cls) != lower(classPrefix(cls) + "_ConsistencyGroupPiT")) return u64Prop(pit, "SequenceNumber");
    const kxcim::CIMValue* when = propValue(pit, "WhenPointInTime");
    // Reading into a CIMDateTime needs a single datetime that is not null, so each other case is
    // turned into 0 first.
    if (when == nullptr || when->isNull() || when->getType() != kxcim::CIMTYPE_DATETIME || when->isArray()) return 0;
    kxcim::CIMDateTime t;
    when->get(t);
    return t.toMicroSeconds();
}

AgeRank ageRank(const Repository& repo, const std::string& ns, const CIMObjectPath& pit,
                const std::vector<CIMObjectPath>& pits) {
    AgeRank rank;
    const kxcim::Uint64 mine = ageOf(repo, ns, pit);
    for (const CIMObjectPath& other : pits) {
        // The PiT itself has to be skipped: its age equals its own, and the strict comparisons
        // below would clear both flags.
        if (Repository::samePath(other, pit)) continue;
        const kxcim::Uint64 age = ageOf(repo, ns, other);
        // Each flag stays true only while every other PiT agrees. Among ages 1, 2 and 3, the PiT
        // of age 2 loses oldest to 1 and newest to 3, while the PiT of age 1 keeps oldest. A tie
        // with another PiT clears both flags.
        rank.oldest = rank.oldest && age > mine;
        rank.newest = rank.newest && age < mine;
    }
    return rank;
}

bool removePiT(Repository& repo, const std::string& ns, const CIMObjectPath& pit) {
    const CIMInstance* p = repo.find(ns, pit);
    if (p == nullptr) return false;
    // Copied because p points to the instance that is about to be removed.
    const CIMObjectPath stored = p->getPath();
    std::vector<CIMObjectPath> links;
    for (const CIMInstance* a : repo.referencesTo(ns, stored, "", "")) links.push_back(a->getPath());
    // The associations go before the PiT, so none is left naming a missing instance. The group's
    // counter is not touched, so the number of a removed PiT is not handed out again.
    for (const CIMObjectPath& l : links) repo.remove(ns, l);
    return repo.remove(ns, stored);
}

bool holdsVolume(const Repository& repo, const std::string& ns, const CIMObjectPath& pit, const std::string& volumeId) {
    const CIMInstance* p = repo.find(ns, pit);
    if (p == nullptr) return false;
    const std::string cls = p->getClassName().getString().str();
    // A PiT of a PiT group has a single source, its base volume, so comparing DeviceIDs without
    // regard to case settles it.
    if (lower(cls) != lower(classPrefix(cls) + "_ConsistencyGroupPiT"))
        return lower(keyOf(pitSourceOf(repo, ns, p->getPath()), "DeviceID")) == lower(volumeId);
    // Without recorded holdings the group's present members stand in for them, so here the answer
    // changes as volumes join or leave the group. With a record, the links made when the PiT was
    // taken decide, less those dropFromGroupPiTs removed.
    if (!holdingsRecorded(repo, ns, p->getPath())) {
        for (const CIMObjectPath& m : repo.associatorNames(ns, pitSourceOf(repo, ns, p->getPath()),
                                                           "CIM_MemberOfCollection", "CIM_StorageVolume", "Collection",
                                                           "Member"))
            if (lower(keyOf(m, "DeviceID")) == lower(volumeId)) return true;
        return false;
    }
    for (const std::string& v : heldVolumes(repo, ns, p->getPath()))
        if (v == lower(volumeId)) return true;
    return false;
}

}  // namespace aspects
}  // namespace kxsim
