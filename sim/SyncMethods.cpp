/*
 * Answers calls that control replication pairs and synchronized sets, and builds the classes and
 * instances those calls work on. The handlers keep no state of their own: pairs, sets and
 * memberships are all instances in the Repository, and a membership is a separate association that
 * names one set and one pair. A handler checks parameter types first, then resolves the references
 * it was given to stored instances, and changes the repository only after its last refusal, so a
 * refused call leaves the data as it was. The fixture functions at the end write the same kinds of
 * instances directly, without the handlers' checks.
 */
#include "sim/SyncMethods.h"

#include "cim/CIMProperty.h"
#include "sim/LookupFixtures.h"
#include "sim/MethodSupport.h"

#include <utility>

namespace kxsim {
namespace sync {

using kxcim::CIMInstance;
using kxcim::CIMName;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMProperty;
using kxcim::CIMValue;
using kxcim::String;

namespace {

// Lookups use these base classes, so an instance of a vendor subclass is found as well. New sets
// are stored in a subclass of kSetClass and are found through it.
const char* const kSyncClass = "CIM_StorageSynchronized";
const char* const kSetClass = "IBMTSSVC_SynchronizedSet";
const char* const kMemberClass = "CIM_MemberOfCollection";

// The stored instance of cls (or a subclass) that is the same object as path, or nullptr.
const CIMInstance* findOfClass(const Repository& repo, const std::string& ns, const CIMObjectPath& path,
                               const char* cls) {
    // A linear scan in which the first match wins. A path to an existing object of another class
    // also gives nullptr, so callers answer a wrong kind of object just like an unknown one.
    for (const CIMInstance* inst : repo.instancesOf(ns, cls))
        if (Repository::samePath(inst->getPath(), path)) return inst;
    return nullptr;
}

// Reads a reference property without failing: an absent or null property gives an empty path. The
// test against PEG_NOT_FOUND has to come first, because that value is no index getProperty could
// use.
CIMObjectPath refProperty(const CIMInstance& inst, const char* name) {
    CIMObjectPath p;
    kxcim::Uint32 i = inst.findProperty(CIMName(name));
    if (i != kxcim::PEG_NOT_FOUND && !inst.getProperty(i).getValue().isNull()) inst.getProperty(i).getValue().get(p);
    return p;
}

// The membership association of the pair in the set, or nullptr.
const CIMInstance* findMembership(const Repository& repo, const std::string& ns, const CIMObjectPath& set,
                                  const CIMObjectPath& pair) {
    // Both ends must match. A pair may belong to several sets and a set may hold several pairs, so
    // one end alone does not identify the association.
    for (const CIMInstance* m : repo.instancesOf(ns, kMemberClass))
        if (Repository::samePath(refProperty(*m, "Collection"), set) &&
            Repository::samePath(refProperty(*m, "Member"), pair))
            return m;
    return nullptr;
}

// Adds the properties in the order given and returns the path the repository assigned, which
// callers pass on as a reference to the new object.
CIMObjectPath addInstance(Repository& repo, const std::string& ns, const std::string& cls,
                          const std::vector<std::pair<std::string, CIMValue>>& props) {
    CIMInstance inst{CIMName(cls.c_str())};
    for (const auto& p : props) inst.addProperty(CIMProperty(CIMName(p.first.c_str()), p.second));
    return repo.addInstance(ns, inst);
}

MethodResult modifySynchronization(Repository& repo, const MethodCall& call, const SyncOptions& options) {
    // The table keys are in lower case, while the reads below use the mixed-case names. A new
    // parameter needs an entry here as well as its read.
    checkParams(call, {{"operation", {kxcim::CIMTYPE_UINT16}},
                       {"synchronization", {kxcim::CIMTYPE_REFERENCE}},
                       {"force", {kxcim::CIMTYPE_BOOLEAN}},
                       {"restore", {kxcim::CIMTYPE_BOOLEAN}}});
    kxcim::Uint16 operation = 0;
    CIMObjectPath pairPath;
    if (!u16Param(call, "Operation", operation) || !refParam(call, "Synchronization", pairPath)) return answer(5);
    // Accepts 2 to 13 and 32768 to 65535. Codes such as 14 or 32767 stop here, before the pair is
    // looked up.
    const bool known = (operation >= 2 && operation <= 13) || operation >= 32768;
    if (!known) return answer(5);
    const CIMInstance* pair = findOfClass(repo, call.nameSpace, pairPath, kSyncClass);
    if (pair == nullptr) return answer(5);
    // The path is copied out so that the steps below do not read through a pointer into the
    // repository they are changing.
    const CIMObjectPath stored = pair->getPath();
    switch (operation) {
        case 2:
            repo.remove(call.nameSpace, stored);
            break;
        case 3:
            repo.setProperty(call.nameSpace, stored, "SyncState", CIMValue(kxcim::Uint16(13)));
            break;
        // Both codes share one branch that writes nothing but SyncState, so a resync and a restore
        // cannot be told apart afterwards.
        case 4:
        case 5:
            repo.setProperty(call.nameSpace, stored, "SyncState", CIMValue(kxcim::Uint16(6)));
            break;
        case 8:
            repo.setProperty(call.nameSpace, stored, "SyncState", CIMValue(kxcim::Uint16(9)));
            break;
        // Accepted codes without an effect of their own, such as 6 or 32768, end here and still go
        // on to the success answer.
        default:
            break;
    }
    // Refusals have returned by now, so a job is started for accepted operations alone, including
    // those that changed nothing.
    if (!options.modifyJob) return answer(0);
    MethodResult r = answer(4096);
    r.out.push_back(
        CIMParamValue("Job", CIMValue(repo.startJob(call.nameSpace, "TST_ConcreteJob", *options.modifyJob))));
    return r;
}

MethodResult createSynchronizedSet(Repository& repo, const MethodCall& call) {
    checkParams(call, {{"elementname", {kxcim::CIMTYPE_STRING}}, {"copytype", {kxcim::CIMTYPE_UINT16}}});
    const CIMParamValue* nameParam = call.param("ElementName");
    if (nameParam == nullptr || nameParam->getValue().isNull()) return answer(5);
    String name;
    nameParam->getValue().get(name);
    if (name.str().empty()) return answer(5);
    // The name is compared with the sets of the whole namespace, and case counts: "Daily" and
    // "daily" are two different names.
    for (const CIMInstance* s : repo.instancesOf(call.nameSpace, kSetClass)) {
        kxcim::Uint32 i = s->findProperty(CIMName("ElementName"));
        if (i == kxcim::PEG_NOT_FOUND) continue;
        String existing;
        s->getProperty(i).getValue().get(existing);
        if (existing.str() == name.str()) return answer(4);
    }
    // The result of u16Param is ignored because CopyType is optional; 0 is the value it starts
    // from.
    kxcim::Uint16 copyType = 0;
    u16Param(call, "CopyType", copyType);
    // With two sets stored, the name "nightly" gives "set:3:nightly". The number is a count and
    // can come up again after a delete; the name, just checked to be unused, is what keeps the ids
    // of sets made here apart.
    const std::string id =
        "set:" + std::to_string(repo.instancesOf(call.nameSpace, kSetClass).size() + 1) + ":" + name.str();
    CIMObjectPath set = addInstance(
        repo, call.nameSpace, "IBMTSSVC_FlashCopyStorageSynchronizedSet",
        {{"InstanceID", CIMValue(String(id))}, {"ElementName", CIMValue(name)}, {"CopyType", CIMValue(copyType)}});
    MethodResult r = answer(0);
    r.out.push_back(CIMParamValue("Set", CIMValue(set)));
    return r;
}

MethodResult modifySynchronizedSet(Repository& repo, const MethodCall& call) {
    checkParams(call, {{"synchronizedset", {kxcim::CIMTYPE_REFERENCE}},
                       {"operation", {kxcim::CIMTYPE_UINT16}},
                       {"synchronization", {kxcim::CIMTYPE_REFERENCE}}});
    CIMObjectPath setPath;
    kxcim::Uint16 operation = 0;
    if (!refParam(call, "SynchronizedSet", setPath) || !u16Param(call, "Operation", operation)) return answer(5);
    const CIMInstance* set = findOfClass(repo, call.nameSpace, setPath, kSetClass);
    if (set == nullptr) return answer(5);
    // The order of the checks decides the answer: an unknown set gives 5 even with an unsupported
    // operation, and an unsupported operation gives 1 before Synchronization is read at all.
    if (operation != 0 && operation != 1) return answer(1);
    CIMObjectPath pairPath;
    if (!refParam(call, "Synchronization", pairPath)) return answer(5);
    const CIMInstance* pair = findOfClass(repo, call.nameSpace, pairPath, kSyncClass);
    if (pair == nullptr) return answer(5);
    // Uses the stored paths, not the caller's, so that the lookup and a new association refer to
    // the objects as the repository knows them.
    const CIMInstance* membership = findMembership(repo, call.nameSpace, set->getPath(), pair->getPath());
    if (operation == 0) {
        if (membership != nullptr) return answer(4);
        addInstance(repo, call.nameSpace, kMemberClass,
                    {{"Collection", CIMValue(set->getPath())}, {"Member", CIMValue(pair->getPath())}});
    } else {
        if (membership == nullptr) return answer(4);
        // Passes a copy of the path, so the argument does not depend on the instance that is being
        // removed.
        repo.remove(call.nameSpace, CIMObjectPath(membership->getPath()));
    }
    return answer(0);
}

MethodResult deleteSynchronizedSet(Repository& repo, const MethodCall& call) {
    checkParams(call, {{"set", {kxcim::CIMTYPE_REFERENCE}}, {"force", {kxcim::CIMTYPE_BOOLEAN}}});
    CIMObjectPath setPath;
    if (!refParam(call, "Set", setPath)) return answer(5);
    const CIMInstance* set = findOfClass(repo, call.nameSpace, setPath, kSetClass);
    if (set == nullptr) return answer(5);
    const CIMObjectPath stored = set->getPath();
    bool force = false;
    const CIMParamValue* forceParam = call.param("Force");
    // A missing or null Force counts as false, which protects a set that still has members.
    if (forceParam != nullptr && !forceParam->getValue().isNull()) forceParam->getValue().get(force);
    // The members are collected as copies before anything is removed, so the loop below does not
    // walk data that it changes.
    const std::vector<CIMObjectPath> members = setMembers(repo, call.nameSpace, stored);
    if (!members.empty() && !force) return answer(6);
    for (const CIMObjectPath& m : members) {
        // Looking the link up again on each pass means that a pair linked twice, and so listed
        // twice, loses one link per pass and ends with none.
        const CIMInstance* membership = findMembership(repo, call.nameSpace, stored, m);
        if (membership != nullptr) repo.remove(call.nameSpace, CIMObjectPath(membership->getPath()));
    }
    // The set goes last, after its memberships. The pairs themselves stay.
    repo.remove(call.nameSpace, stored);
    return answer(0);
}

}  // namespace

void installSyncMethods(Repository& repo, const SyncOptions& options) {
    const std::string service = "CIM_StorageConfigurationService";
    // The options are captured by value, since the handler is called long after this function has
    // returned. The other three handlers need no options and are registered directly.
    repo.setMethodHandler(service, "ModifySynchronization", [options](Repository& r, const MethodCall& c) {
        return modifySynchronization(r, c, options);
    });
    repo.setMethodHandler(service, "CreateSynchronizedSet", createSynchronizedSet);
    repo.setMethodHandler(service, "ModifySynchronizedSet", modifySynchronizedSet);
    repo.setMethodHandler(service, "DeleteSynchronizedSet", deleteSynchronizedSet);
}

void addSyncClasses(Repository& repo, const std::string& ns) {
    // Has to come first: superclasses used below, such as CIM_StorageVolume and
    // CIM_SystemSpecificCollection, are not declared in this function.
    addLookupClasses(repo, ns);
    // Keys are given for root classes alone; a subclass is declared with an empty key list.
    // Superclasses are added before the classes that name them.
    auto cls = [&](const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
        repo.addClass(ns, ClassDef{name, super, std::move(keys)});
    };
    for (const char* p : {"TPD", "LSISSI", "HPEVA"}) cls(std::string(p) + "_StorageVolume", "CIM_StorageVolume");
    for (const char* p : {"TPD", "LSISSI", "HPEVA", "IBMTSSVC"})
        cls(std::string(p) + "_StorageConfigurationService", "CIM_StorageConfigurationService");
    cls("CIM_Synchronized", "", {"SystemElement", "SyncedElement"});
    cls(kSyncClass, "CIM_Synchronized");
    // Deriving each vendor's pair class from kSyncClass is what lets the handlers and findSyncPair
    // find pairs of any dialect with one query.
    for (const char* c : {"TPD_StorageSynchronized", "LSISSI_VolumeCopySynchronized", "LSISSI_StorageSynchronized",
                          "IBMTSSVC_LocalStorageSynchronized", "HPEVA_StorageSynchronized", "TST_StorageSynchronized"})
        cls(c, kSyncClass);
    cls(kSetClass, "CIM_SystemSpecificCollection");
    cls("IBMTSSVC_FlashCopyStorageSynchronizedSet", kSetClass);
    cls(kMemberClass, "", {"Collection", "Member"});
}

SyncArray addSyncArray(Repository& repo, const std::string& ns, const std::string& prefix,
                       const std::string& systemName, int volumeCount, const std::string& deviceIdPrefix) {
    // Two prefixes have system class names of their own; the others follow the pattern, so "HPEVA"
    // gives "HPEVA_StorageSystem".
    const std::string systemClass = prefix == "IBMTSSVC" ? "IBMTSSVC_Cluster"
                                    : prefix == "TST"    ? "TST_System"
                                                         : prefix + "_StorageSystem";
    SyncArray a;
    a.system = addSystem(repo, ns, systemClass, systemName);
    a.service = addHostedService(repo, ns, a.system, prefix + "_StorageConfigurationService", "config-" + systemName);
    // Numbering starts at 1 while the vector starts at 0, so volumes[0] is volume 1. A count of 0
    // gives an array without volumes.
    for (int i = 1; i <= volumeCount; ++i) {
        const std::string n = std::to_string(i);
        a.volumes.push_back(addInstance(repo, ns, prefix + "_StorageVolume",
                                        {{"CreationClassName", CIMValue(String(prefix + "_StorageVolume"))},
                                         {"DeviceID", CIMValue(String(deviceIdPrefix + n))},
                                         {"SystemCreationClassName", CIMValue(String(systemClass))},
                                         {"SystemName", CIMValue(String(systemName))},
                                         {"Name", CIMValue(String(systemName + "-vol" + n))},
                                         {"ElementName", CIMValue(String("vol" + n))}}));
    }
    return a;
}

CIMObjectPath addSyncPair(Repository& repo, const std::string& ns, const std::string& cls, const CIMObjectPath& source,
                          const CIMObjectPath& target, kxcim::Uint16 copyType, kxcim::Uint16 syncState,
                          std::optional<kxcim::Uint16> copyRate) {
    std::vector<std::pair<std::string, CIMValue>> props = {{"SystemElement", CIMValue(source)},
                                                           {"SyncedElement", CIMValue(target)},
                                                           {"CopyType", CIMValue(copyType)},
                                                           {"SyncState", CIMValue(syncState)}};
    // Without a rate the property is left off the instance altogether, so a client sees it as
    // absent and not as 0.
    if (copyRate) props.push_back({"CopyRate", CIMValue(*copyRate)});
    return addInstance(repo, ns, cls, props);
}

const CIMInstance* findSyncPair(const Repository& repo, const std::string& ns, const CIMObjectPath& source,
                                const CIMObjectPath& target) {
    // Direction matters: the source must be the SystemElement. Asking with the two ends swapped
    // does not find the pair.
    for (const CIMInstance* inst : repo.instancesOf(ns, kSyncClass))
        if (Repository::samePath(refProperty(*inst, "SystemElement"), source) &&
            Repository::samePath(refProperty(*inst, "SyncedElement"), target))
            return inst;
    return nullptr;
}

CIMObjectPath addSynchronizedSet(Repository& repo, const std::string& ns, const std::string& instanceId,
                                 const std::string& elementName) {
    // Stores the set as given. Unlike createSynchronizedSet, it does not check for a used name and
    // sets no CopyType.
    return addInstance(repo, ns, "IBMTSSVC_FlashCopyStorageSynchronizedSet",
                       {{"InstanceID", CIMValue(String(instanceId))}, {"ElementName", CIMValue(String(elementName))}});
}

// Gives one entry per membership association, so an unknown set and an empty set both give an
// empty list.
std::vector<CIMObjectPath> setMembers(const Repository& repo, const std::string& ns, const CIMObjectPath& set) {
    std::vector<CIMObjectPath> out;
    for (const CIMInstance* m : repo.instancesOf(ns, kMemberClass))
        if (Repository::samePath(refProperty(*m, "Collection"), set)) out.push_back(refProperty(*m, "Member"));
    return out;
}

}  // namespace sync
}  // namespace kxsim
