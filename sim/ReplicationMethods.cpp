/*
 * Simulates making and attaching volume replicas by editing a Repository directly. An installed
 * handler checks the parameters of its MethodCall, looks up the volumes on the array that hosts
 * the service and only then writes instances, so an answer of 1, 4 or 5 leaves the repository as
 * it was. Both handlers end the same way: addSync writes the pair association, then addJob may
 * turn the answer into a started job. addReplicationModel supplies classes and capabilities for
 * this and needs a namespace that exists already. The one piece of state kept outside the
 * repository is the counter that numbers replicas.
 */
#include "sim/ReplicationMethods.h"

#include "cim/CIMProperty.h"
#include "sim/MethodSupport.h"

#include <atomic>
#include <cstdio>
#include <utility>

namespace kxsim {
namespace replication {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMValue;

namespace {

// The volume at path when it is a CIM_StorageVolume of the system; else nullptr.
const CIMInstance* volumeOn(Repository& repo, const std::string& ns, const CIMObjectPath& path,
                            const std::string& system) {
    return onSystem(repo, ns, path, "CIM_StorageVolume", system, "SystemName");
}

kxcim::Uint64 sizeOf(const CIMInstance& volume) {
    return u64Prop(volume, "BlockSize") * u64Prop(volume, "NumberOfBlocks");
}

// The pair class of a dialect that names its pairs with a class of its own: 3PAR and IBM SVC for
// every pair; the LSI family (<P>_VolumeCopySynchronized) for full copies only. Empty: none.
std::string dialectSyncClass(const std::string& prefix, bool volumeCopy) {
    // The two fixed dialects ignore volumeCopy. Any other prefix gets a name only when volumeCopy
    // is true, and that name is merely built here: the caller has to check that the class exists.
    if (prefix == "TPD") return "TPD_StorageSynchronized";
    if (prefix == "IBMTSSVC") return "IBMTSSVC_LocalStorageSynchronized";
    return volumeCopy ? prefix + "_VolumeCopySynchronized" : std::string();
}

// Ties the replica to its source under the dialect's own pair class when the array has it (the class
// whose path the plug-in builds for the pair), else under a plain CIM_StorageSynchronized.
CIMObjectPath addSync(Repository& repo, const std::string& ns, const std::string& prefix, const CIMObjectPath& source,
                      const CIMObjectPath& target, kxcim::Uint16 copyType, bool volumeCopy) {
    std::string cls = "CIM_StorageSynchronized";
    const std::string own = dialectSyncClass(prefix, volumeCopy);
    // The dialect class is used only when the namespace defines it, because addInstance throws for
    // an unknown class.
    if (!own.empty() && repo.findClass(ns, own) != nullptr) cls = own;
    CIMInstance sync{kxcim::CIMName(cls.c_str())};
    auto put = [&](const char* n, const CIMValue& v) { sync.addProperty(kxcim::CIMProperty(kxcim::CIMName(n), v)); };
    put("SystemElement", CIMValue(source));
    put("SyncedElement", CIMValue(target));
    put("CopyType", CIMValue(copyType));
    // Copy type 4 gives SyncType 7. Everything else gives 8, which for attachReplica covers copy
    // types 2, 3 and 5.
    put("SyncType", CIMValue(kxcim::Uint16(copyType == 4 ? 7 : 8)));
    put("SyncState", CIMValue(kxcim::Uint16(6)));
    return repo.addInstance(ns, sync);
}

// Runs last in both handlers, when the repository changes are done. Without a script the result
// stays as the caller built it; with one, the job starts at once and its reference joins any
// out-parameters already there, so CreateReplica still returns TargetElement.
void addJob(Repository& repo, const std::string& ns, const std::string& prefix, const std::optional<JobScript>& job,
            MethodResult& result) {
    if (!job) return;
    // The vendor's job class is optional in a namespace, so the plain CIM class stands in for it.
    // startJob throws if the chosen class does not derive from CIM_ConcreteJob.
    const std::string jobClass =
        repo.findClass(ns, prefix + "_ConcreteJob") != nullptr ? prefix + "_ConcreteJob" : "CIM_ConcreteJob";
    result.out.push_back(CIMParamValue("Job", CIMValue(repo.startJob(ns, jobClass, *job))));
    result.returnValue = CIMValue(kxcim::Uint32(4096));
}

// Shared by every repository in the process and not part of a repository's saved state, so
// restoring a repository does not make replica numbers repeat.
std::atomic<unsigned> g_replicaCounter{0};

// Works in two phases: everything up to the free-space check only reads and may answer early, and
// everything after it writes. A new check belongs in the first phase, or a refused call would
// leave a half-made replica behind.
MethodResult createReplica(Repository& repo, const MethodCall& call, const ReplicationOptions& options) {
    checkParams(call, {{"elementname", {kxcim::CIMTYPE_STRING}},
                       {"copytype", {kxcim::CIMTYPE_UINT16}},
                       {"sourceelement", {kxcim::CIMTYPE_REFERENCE}},
                       {"targetsettinggoal", {kxcim::CIMTYPE_REFERENCE}},
                       {"targetpool", {kxcim::CIMTYPE_REFERENCE}}});
    const std::string& ns = call.nameSpace;
    const std::string system = keyOf(call.target, "SystemName");
    const std::string prefix = prefixOf(call.target);

    kxcim::Uint16 copyType = 0;
    if (!u16Param(call, "CopyType", copyType)) return answer(5);
    // Known but unsupported copy types are told apart from invalid ones here, so this test has to
    // come before the general range test below.
    if (copyType == 2 || copyType == 3) return answer(1);
    if (copyType != 4 && copyType != 5) return answer(5);
    CIMObjectPath sourcePath;
    if (!refParam(call, "SourceElement", sourcePath)) return answer(5);
    const CIMInstance* source = volumeOn(repo, ns, sourcePath, system);
    if (source == nullptr) return answer(5);
    // The stored path replaces the one the client sent, so the new associations and the replica's
    // keys use the repository's own spelling.
    const CIMObjectPath storedSource = source->getPath();
    CIMObjectPath goal;
    // The goal is optional. It is only looked up to prove that it exists, and none of its settings
    // reach the new volume.
    if (refParam(call, "TargetSettingGoal", goal) && repo.find(ns, goal) == nullptr) return answer(5);
    CIMObjectPath poolPath;
    if (refParam(call, "TargetPool", poolPath)) {
        const CIMInstance* pool = repo.find(ns, poolPath);
        // A pool counts as belonging to this array when its InstanceID contains the system name
        // anywhere in the text, so pool ids in the model must embed that name.
        if (pool == nullptr || !repo.isA(ns, str(pool->getClassName().getString()), "CIM_StoragePool") ||
            keyOf(pool->getPath(), "InstanceID").find(system) == std::string::npos)
            return answer(5);
        poolPath = pool->getPath();
    } else {
        // With several pools the first association in repository order decides. With none,
        // poolPath keeps its null class name, which later skips both the space check and the
        // allocation.
        auto pools = repo.associatorNames(ns, storedSource, "CIM_AllocatedFromStoragePool", "CIM_StoragePool", "", "");
        if (!pools.empty()) poolPath = pools.front();
    }

    std::string name = stringParam(call, "ElementName");
    if (!name.empty()) {
        for (const CIMInstance* v : repo.instancesOf(ns, "CIM_StorageVolume")) {
            // Only volumes of the same system are compared, and the names must match exactly,
            // letter case included.
            if (keyOf(v->getPath(), "SystemName") == system && stringProp(*v, "ElementName") == name) return answer(4);
        }
    }
    const kxcim::Uint64 blockSize = u64Prop(*source, "BlockSize");
    const kxcim::Uint64 blocks = u64Prop(*source, "NumberOfBlocks");
    const kxcim::Uint64 bytes = blockSize * blocks;
    bool poolHasSpace = false;
    kxcim::Uint64 remaining = 0;
    if (!poolPath.getClassName().isNull()) {
        // A pool that does not report RemainingManagedSpace is treated as having no limit, since
        // poolHasSpace then stays false. An exact fit is accepted: 2048 blocks of 512 bytes need
        // 1048576, and a pool with just that much left ends at 0.
        if (const CIMInstance* pool = repo.find(ns, poolPath))
            remaining = u64Prop(*pool, "RemainingManagedSpace", &poolHasSpace);
        if (poolHasSpace && remaining < bytes) return answer(4);
    }

    char uuid[40];
    // Taken only after the checks have passed, so refused calls use up no number.
    const unsigned number = ++g_replicaCounter;
    // 24 fixed characters and 8 hexadecimal digits make 32, which fits the buffer with its
    // terminator. The default name below shows the same number in decimal: number 26 ends the id
    // in 0000001A and gives Replica-26.
    std::snprintf(uuid, sizeof uuid, "60080E50001F2A1B0000AEC0%08X", number);
    if (name.empty()) name = std::string("Replica-") + std::to_string(number);
    const std::string volumeClass = str(storedSource.getClassName().getString());
    CIMInstance volume{kxcim::CIMName(volumeClass.c_str())};
    auto put = [&](const char* n, const CIMValue& v) { volume.addProperty(kxcim::CIMProperty(kxcim::CIMName(n), v)); };
    put("SystemCreationClassName", CIMValue(kxcim::String(keyOf(storedSource, "SystemCreationClassName"))));
    put("SystemName", CIMValue(kxcim::String(keyOf(storedSource, "SystemName"))));
    put("CreationClassName", CIMValue(kxcim::String(volumeClass)));
    put("DeviceID", CIMValue(kxcim::String(uuid)));
    put("Name", CIMValue(kxcim::String(uuid)));
    put("ElementName", CIMValue(kxcim::String(name)));
    put("BlockSize", CIMValue(blockSize));
    put("NumberOfBlocks", CIMValue(blocks));
    put("ConsumableBlocks", CIMValue(blocks));
    put("Primordial", CIMValue(false));
    // The volume goes in first because its stored path is needed by both associations and by the
    // TargetElement answer.
    const CIMObjectPath replicaPath = repo.addInstance(ns, volume);
    if (!poolPath.getClassName().isNull()) {
        CIMInstance alloc{kxcim::CIMName("CIM_AllocatedFromStoragePool")};
        alloc.addProperty(kxcim::CIMProperty("Antecedent", CIMValue(poolPath)));
        alloc.addProperty(kxcim::CIMProperty("Dependent", CIMValue(replicaPath)));
        repo.addInstance(ns, alloc);
        // The subtraction cannot wrap below zero, because a pool with fewer than bytes left has
        // already been answered with 4.
        if (poolHasSpace) repo.setProperty(ns, poolPath, "RemainingManagedSpace", CIMValue(remaining - bytes));
    }
    addSync(repo, ns, prefix, storedSource, replicaPath, copyType, copyType == 5);

    MethodResult result;
    result.out.push_back(CIMParamValue("TargetElement", CIMValue(replicaPath)));
    addJob(repo, ns, prefix, options.createJob, result);
    return result;
}

// Pairs two existing volumes and creates no volume itself. svcForm only widens the set of accepted
// parameters; the checks and the stored association are the same for both method names.
MethodResult attachReplica(Repository& repo, const MethodCall& call, const ReplicationOptions& options, bool svcForm) {
    ParamSpecs specs = {{"sourceelement", {kxcim::CIMTYPE_REFERENCE}},
                        {"targetelement", {kxcim::CIMTYPE_REFERENCE}},
                        {"copytype", {kxcim::CIMTYPE_UINT16}}};
    if (svcForm) {
        specs["backgroundcopyrate"] = {kxcim::CIMTYPE_UINT16};
        // Clients may send this one in either of two CIM types, so both are listed.
        specs["cleanrate"] = {kxcim::CIMTYPE_UINT16, kxcim::CIMTYPE_SINT32};
        specs["incremental"] = {kxcim::CIMTYPE_BOOLEAN};
        specs["elementname"] = {kxcim::CIMTYPE_STRING};
        specs["grainsize"] = {kxcim::CIMTYPE_UINT16};
    }
    checkParams(call, specs);
    const std::string& ns = call.nameSpace;
    const std::string system = keyOf(call.target, "SystemName");
    const std::string prefix = prefixOf(call.target);

    kxcim::Uint16 copyType = 0;
    if (!u16Param(call, "CopyType", copyType) || copyType < 2 || copyType > 5) return answer(5);
    kxcim::Uint16 grain = 0;
    // An absent GrainSize is fine because u16Param then returns false; a value that is present
    // must be 64 or 256.
    if (u16Param(call, "GrainSize", grain) && grain != 64 && grain != 256) return answer(5);
    CIMObjectPath sourcePath;
    CIMObjectPath targetPath;
    if (!refParam(call, "SourceElement", sourcePath) || !refParam(call, "TargetElement", targetPath)) return answer(5);
    const CIMInstance* source = volumeOn(repo, ns, sourcePath, system);
    const CIMInstance* target = volumeOn(repo, ns, targetPath, system);
    if (source == nullptr || target == nullptr) return answer(5);
    // Compares the stored paths by class and keys, so one volume written in two ways is still
    // recognised as the same.
    if (Repository::samePath(source->getPath(), target->getPath())) return answer(5);
    if (sizeOf(*target) < sizeOf(*source)) return answer(5);
    const CIMObjectPath storedSource = source->getPath();
    const CIMObjectPath storedTarget = target->getPath();
    // Only the SyncedElement role is searched: a volume may be the source of many pairs but the
    // target of one. Pair classes are found through CIM_StorageSynchronized, so a dialect class
    // must derive from it to be noticed here.
    if (!repo.referencesTo(ns, storedTarget, "CIM_StorageSynchronized", "SyncedElement").empty()) return answer(4);
    addSync(repo, ns, prefix, storedSource, storedTarget, copyType, true);

    MethodResult result;
    addJob(repo, ns, prefix, options.attachJob, result);
    return result;
}

}  // namespace

// Each handler captures its own copy of options, so the caller's object need not outlive this
// call. Registering on the base class is enough, since handler lookup climbs from a vendor
// subclass to its superclasses.
void installReplicationMethods(Repository& repo, const ReplicationOptions& options) {
    repo.setMethodHandler("CIM_StorageConfigurationService", "CreateReplica",
                          [options](Repository& r, const MethodCall& c) { return createReplica(r, c, options); });
    repo.setMethodHandler(
        "CIM_StorageConfigurationService", "AttachOrModifyReplica",
        [options](Repository& r, const MethodCall& c) { return attachReplica(r, c, options, false); });
    repo.setMethodHandler("CIM_StorageConfigurationService", "AttachReplica",
                          [options](Repository& r, const MethodCall& c) { return attachReplica(r, c, options, true); });
}

// Existing classes are left as they are, but the capabilities instances are always added. A second
// call with the same system and a repeated type therefore throws CIM_ERR_ALREADY_EXISTS.
void addReplicationModel(Repository& repo, const std::string& ns, const std::string& prefix,
                         const std::string& systemName, const std::vector<unsigned>& syncTypes) {
    auto ensure = [&](const std::string& name, const std::string& super, std::vector<std::string> keys) {
        if (repo.findClass(ns, name) == nullptr) repo.addClass(ns, ClassDef{name, super, std::move(keys)});
    };
    // Bases come before the classes that derive from them, because addClass refuses an unknown
    // superclass.
    ensure("CIM_ManagedElement", "", {});
    ensure("CIM_Synchronized", "", {"SystemElement", "SyncedElement"});
    ensure("CIM_StorageSynchronized", "CIM_Synchronized", {"SystemElement", "SyncedElement"});
    const std::string pairClass = dialectSyncClass(prefix, false);
    if (!pairClass.empty()) ensure(pairClass, "CIM_StorageSynchronized", {"SystemElement", "SyncedElement"});
    ensure("CIM_ElementCapabilities", "", {"ManagedElement", "Capabilities"});
    ensure("CIM_ConcreteJob", "CIM_ManagedElement", {"InstanceID"});
    ensure("CIM_StorageReplicationCapabilities", "CIM_ManagedElement", {"InstanceID"});
    const std::string capsClass = prefix + "_StorageReplicationCapabilities";
    // No keys are given, so instances take InstanceID from the superclass through keysOf.
    ensure(capsClass, "CIM_StorageReplicationCapabilities", {});

    CIMObjectPath service;
    if (repo.findClass(ns, "CIM_StorageConfigurationService") != nullptr) {
        for (const CIMInstance* s : repo.instancesOf(ns, "CIM_StorageConfigurationService")) {
            if (keyOf(s->getPath(), "SystemName") == systemName) {
                // The first service of this system wins. If none is found, the null class name of
                // service makes the loop below add capabilities without links.
                service = s->getPath();
                break;
            }
        }
    }
    for (unsigned type : syncTypes) {
        CIMInstance caps{kxcim::CIMName(capsClass.c_str())};
        // The type is part of the key, so each type gets an instance of its own: system A1 with
        // type 6 becomes A1:ReplicationCaps:6.
        caps.addProperty(kxcim::CIMProperty(
            "InstanceID", CIMValue(kxcim::String(systemName + ":ReplicationCaps:" + std::to_string(type)))));
        caps.addProperty(
            kxcim::CIMProperty("SupportedSynchronizationType", CIMValue(static_cast<kxcim::Uint16>(type))));
        const CIMObjectPath capsPath = repo.addInstance(ns, caps);
        if (!service.getClassName().isNull()) {
            CIMInstance link{kxcim::CIMName("CIM_ElementCapabilities")};
            link.addProperty(kxcim::CIMProperty("ManagedElement", CIMValue(service)));
            link.addProperty(kxcim::CIMProperty("Capabilities", CIMValue(capsPath)));
            repo.addInstance(ns, link);
        }
    }
}

}  // namespace replication
}  // namespace kxsim
