/*
 * Simulates creating, deleting and assigning storage volumes by editing instances in a Repository.
 * Each handler takes the array name from the SystemName key of the call's target and the vendor
 * prefix from its class, finishes its checks and only then changes instances, so a refused call
 * leaves the data as it was. RemainingManagedSpace ties creation to deletion: one subtracts the
 * volume's whole blocks, the other adds them back. The per-volume setting links both to the
 * affinity call and exists only where its class is registered. Across changes the handlers keep
 * paths and copied values, not instance pointers.
 */
#include "sim/ProvisioningMethods.h"

#include "cim/CIMProperty.h"
#include "sim/MethodSupport.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace kxsim {
namespace provisioning {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMValue;

namespace {

// Typed as Uint64 so that block arithmetic stays in 64 bits and BlockSize is stored as uint64, the
// type u64Prop needs when returnToPool reads it back.
const kxcim::Uint64 kBlockSize = 512;

// Finds the array by an exact match on Name. A null path means there is none, and createVolume
// then leaves out the CIM_SystemDevice association.
CIMObjectPath systemPathOf(Repository& repo, const std::string& ns, const std::string& prefix,
                           const std::string& system) {
    for (const CIMInstance* s : repo.instancesOf(ns, prefix + "_StorageSystem")) {
        if (stringProp(*s, "Name") == system) return s->getPath();
    }
    return CIMObjectPath();
}

// Adds an association instance whose two reference properties, named a and b, hold the paths pa
// and pb. It adds to the repository, so instance pointers obtained earlier must not be used after
// it.
void addAssoc(Repository& repo, const std::string& ns, const std::string& cls, const char* a, const CIMObjectPath& pa,
              const char* b, const CIMObjectPath& pb) {
    CIMInstance inst{kxcim::CIMName(cls.c_str())};
    inst.addProperty(kxcim::CIMProperty(kxcim::CIMName(a), CIMValue(pa)));
    inst.addProperty(kxcim::CIMProperty(kxcim::CIMName(b), CIMValue(pb)));
    repo.addInstance(ns, inst);
}

// The InstanceID joins array and device, so "ARRAY1" and "V1" give "ARRAY1:setting:V1". The device
// id is also stored on its own because settingOf searches by that property.
void addSetting(Repository& repo, const std::string& ns, const std::string& prefix, const std::string& system,
                const std::string& deviceId) {
    CIMInstance setting{kxcim::CIMName((prefix + "_StorageVolumeSetting").c_str())};
    setting.addProperty(kxcim::CIMProperty("InstanceID", CIMValue(kxcim::String(system + ":setting:" + deviceId))));
    setting.addProperty(kxcim::CIMProperty("StorageVolume_DeviceID", CIMValue(kxcim::String(deviceId))));
    // A new setting starts with controller A; assignAffinity is what replaces the value later.
    setting.addProperty(kxcim::CIMProperty("PreferredManager", CIMValue(kxcim::String(controllerName(system, 'A')))));
    repo.addInstance(ns, setting);
}

const CIMInstance* settingOf(Repository& repo, const std::string& ns, const std::string& prefix,
                             const std::string& deviceId) {
    // Callers treat the missing class like a missing setting: returnToPool has one instance less
    // to remove, while assignAffinity answers 4.
    if (repo.findClass(ns, prefix + "_StorageVolumeSetting") == nullptr) return nullptr;
    for (const CIMInstance* s : repo.instancesOf(ns, prefix + "_StorageVolumeSetting")) {
        if (stringProp(*s, "StorageVolume_DeviceID") == deviceId) return s;
    }
    return nullptr;
}

// Shared by all repositories of the process and not reset, so a test cannot count on the number
// its first volume gets. Atomic, so concurrent creations draw different numbers.
std::atomic<unsigned> g_volumeCounter{0};

// Validates the call, converts the size to blocks, stores the volume and then links it to array,
// pool and setting. Every refusal returns before the first addInstance; a new check belongs above
// that point too, or a refused call would leave a half-built volume behind.
MethodResult createVolume(Repository& repo, const MethodCall& call, const ProvisioningOptions& options) {
    // The names are lower case because ParamSpecs is keyed that way. A parameter the handler
    // starts to read must also be listed here, or checkParams rejects the call that carries it.
    checkParams(call, {{"elementname", {kxcim::CIMTYPE_STRING, false}},
                       {"elementtype", {kxcim::CIMTYPE_UINT16, false}},
                       {"goal", {kxcim::CIMTYPE_REFERENCE, false}},
                       {"size", {kxcim::CIMTYPE_UINT64, false}},
                       {"inpool", {kxcim::CIMTYPE_REFERENCE, false}},
                       {"theelement", {kxcim::CIMTYPE_REFERENCE, false}}});
    const std::string& ns = call.nameSpace;
    const std::string system = keyOf(call.target, "SystemName");
    const std::string prefix = prefixOf(call.target);

    // Modifying an existing element is not offered by this provider.
    CIMObjectPath element;
    // A null TheElement counts as absent, so such a call goes on as a creation.
    if (refParam(call, "TheElement", element)) return answer(5);
    kxcim::Uint16 elementType = 2;
    if (const CIMParamValue* p = call.param("ElementType")) {
        if (p->getValue().isNull()) return answer(5);
        p->getValue().get(elementType);
    } else {
        return answer(5);
    }
    if (elementType != 2 && elementType != 5) return answer(5);
    CIMObjectPath poolPath;
    if (!refParam(call, "InPool", poolPath)) return answer(5);
    const CIMInstance* pool = onSystem(repo, ns, poolPath, "CIM_StoragePool", system, "InstanceID");
    if (pool == nullptr) return answer(5);
    CIMObjectPath goal;
    // The goal is optional: absent or null passes, but a given one must exist in the repository.
    if (refParam(call, "Goal", goal) && repo.find(ns, goal) == nullptr) return answer(5);
    const CIMParamValue* sizeParam = call.param("Size");
    if (sizeParam == nullptr || sizeParam->getValue().isNull()) return answer(5);
    kxcim::Uint64 size = 0;
    sizeParam->getValue().get(size);
    if (size == 0) return answer(5);
    // Rounds up without computing size + 511, which could overflow. A size of 1000 gives 1 + 1 = 2
    // blocks, and 1024 gives exactly 2.
    kxcim::Uint64 blocks = size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0);
    kxcim::Uint64 remaining = u64Prop(*pool, "RemainingManagedSpace");
    // Compared in blocks: a size near 2^64 rounded up to whole blocks must not wrap to a small number.
    if (blocks > remaining / kBlockSize) return answer(4097);
    // The check above limits blocks to remaining / 512, so this product cannot overflow and is at
    // most remaining.
    kxcim::Uint64 bytes = blocks * kBlockSize;

    std::string name = stringParam(call, "ElementName");
    const std::string volumeClass = prefix + "_StorageVolume";
    if (!name.empty()) {
        // Names need to be unique per array only: the same ElementName on another system is
        // accepted. The comparison is case-sensitive.
        for (const CIMInstance* v : repo.instancesOf(ns, "CIM_StorageVolume")) {
            if (keyOf(v->getPath(), "SystemName") == system && stringProp(*v, "ElementName") == name)
                return answer(4);
        }
    }

    char uuid[40];
    const unsigned number = ++g_volumeCounter;
    // The 24 fixed characters and 8 hex digits make 32, which fits the buffer with its terminator.
    // Number 10 ends the id in "0000000A".
    std::snprintf(uuid, sizeof uuid, "60080E50001F2A1B0000C0DE%08X", number);
    if (name.empty()) name = std::string("Volume-") + std::to_string(number);
    CIMInstance volume{kxcim::CIMName(volumeClass.c_str())};
    auto put = [&](const char* n, const CIMValue& v) { volume.addProperty(kxcim::CIMProperty(kxcim::CIMName(n), v)); };
    const std::string systemClass = prefix + "_StorageSystem";
    put("SystemCreationClassName", CIMValue(kxcim::String(systemClass)));
    put("SystemName", CIMValue(kxcim::String(system)));
    put("CreationClassName", CIMValue(kxcim::String(volumeClass)));
    put("DeviceID", CIMValue(kxcim::String(uuid)));
    put("Name", CIMValue(kxcim::String(uuid)));
    put("NameFormat", CIMValue(kxcim::Uint16(2)));
    put("ElementName", CIMValue(kxcim::String(name)));
    put("BlockSize", CIMValue(kBlockSize));
    put("NumberOfBlocks", CIMValue(blocks));
    put("ConsumableBlocks", CIMValue(blocks));
    // Type 5 differs from type 2 in this flag alone; both take their full size from the pool.
    put("ThinlyProvisioned", CIMValue(elementType == 5));
    put("Primordial", CIMValue(false));
    // Adding an instance may move the repository's instances: keep the pool's path, not the pointer.
    const CIMObjectPath poolInstancePath = pool->getPath();
    CIMObjectPath volumePath = repo.addInstance(ns, volume);

    CIMObjectPath systemPath = systemPathOf(repo, ns, prefix, system);
    // A namespace without a matching storage system still gets its volume, just without this
    // association.
    if (!systemPath.getClassName().isNull())
        addAssoc(repo, ns, "CIM_SystemDevice", "GroupComponent", systemPath, "PartComponent", volumePath);
    addAssoc(repo, ns, "CIM_AllocatedFromStoragePool", "Antecedent", poolInstancePath, "Dependent", volumePath);
    // Both operands were fixed before the volume was added, and bytes never exceeds remaining, so
    // the result cannot wrap. With 10240 bytes free, a request for 1000 takes 1024 and leaves
    // 9216.
    repo.setProperty(ns, poolPath, "RemainingManagedSpace", CIMValue(kxcim::Uint64(remaining - bytes)));
    if (repo.findClass(ns, prefix + "_StorageVolumeSetting") != nullptr) addSetting(repo, ns, prefix, system, uuid);

    MethodResult result;
    result.out.push_back(CIMParamValue("TheElement", CIMValue(volumePath)));
    // The job starts after all changes are made, so the volume is already usable while the job is
    // still being reported.
    if (options.createJob) {
        CIMObjectPath job = repo.startJob(ns, prefix + "_ConcreteJob", *options.createJob);
        result.out.push_back(CIMParamValue("Job", CIMValue(job)));
        result.returnValue = CIMValue(kxcim::Uint32(4096));
    }
    return result;
}

// Reads everything it needs from the volume first, then credits the pool, and removes the volume
// last. The pool is found through an association that is itself removed here, so that lookup has
// to stay ahead of the removals.
MethodResult returnToPool(Repository& repo, const MethodCall& call, const ProvisioningOptions& options) {
    checkParams(call, {{"theelement", {kxcim::CIMTYPE_REFERENCE, false}}});
    const std::string& ns = call.nameSpace;
    const std::string system = keyOf(call.target, "SystemName");
    const std::string prefix = prefixOf(call.target);
    CIMObjectPath volumePath;
    if (!refParam(call, "TheElement", volumePath)) return answer(5);
    const CIMInstance* volume = onSystem(repo, ns, volumePath, "CIM_StorageVolume", system, "SystemName");
    if (volume == nullptr) return answer(5);
    const CIMObjectPath stored = volume->getPath();
    if (!repo.referencesTo(ns, stored, "CIM_ProtocolControllerForUnit", "").empty()) return answer(4);

    // Uses the stored block count, not the size once requested: 2 blocks of 512 return the 1024
    // bytes that creation took.
    const kxcim::Uint64 bytes = u64Prop(*volume, "BlockSize") * u64Prop(*volume, "NumberOfBlocks");
    const std::string deviceId = stringProp(*volume, "DeviceID");
    CIMObjectPath poolPath = poolOf(repo, ns, stored);
    if (!poolPath.getClassName().isNull()) {
        if (const CIMInstance* pool = repo.find(ns, poolPath)) {
            kxcim::Uint64 remaining = u64Prop(*pool, "RemainingManagedSpace");
            repo.setProperty(ns, poolPath, "RemainingManagedSpace", CIMValue(kxcim::Uint64(remaining + bytes)));
        }
    }
    // Paths are collected before the first removal, so the loop that removes them does not depend
    // on pointers into a repository that is changing.
    std::vector<CIMObjectPath> gone;
    for (const CIMInstance* a : repo.referencesTo(ns, stored, "", "")) gone.push_back(a->getPath());
    if (const CIMInstance* setting = settingOf(repo, ns, prefix, deviceId)) gone.push_back(setting->getPath());
    for (const CIMObjectPath& p : gone) repo.remove(ns, p);
    repo.remove(ns, stored);

    MethodResult result;
    if (options.deleteJob) {
        CIMObjectPath job = repo.startJob(ns, prefix + "_ConcreteJob", *options.deleteJob);
        result.out.push_back(CIMParamValue("Job", CIMValue(job)));
        result.returnValue = CIMValue(kxcim::Uint32(4096));
    }
    return result;
}

// Works in two passes: the first resolves each volume to its setting, the second writes. If the
// second of two volumes is unknown, the answer is 5 and the first keeps its old PreferredManager.
MethodResult assignAffinity(Repository& repo, const MethodCall& call) {
    checkParams(call, {{"resourcetype", {kxcim::CIMTYPE_UINT16, false}},
                       {"storageprocessor", {kxcim::CIMTYPE_REFERENCE, false}},
                       {"storageresources", {kxcim::CIMTYPE_REFERENCE, true}}});
    const std::string& ns = call.nameSpace;
    const std::string system = keyOf(call.target, "SystemName");
    const std::string prefix = prefixOf(call.target);
    const CIMParamValue* type = call.param("ResourceType");
    if (type == nullptr || type->getValue().isNull()) return answer(5);
    kxcim::Uint16 resourceType = 0;
    type->getValue().get(resourceType);
    if (resourceType != 2) return answer(5);
    CIMObjectPath processorPath;
    if (!refParam(call, "StorageProcessor", processorPath)) return answer(5);
    const CIMInstance* processor = repo.find(ns, processorPath);
    if (processor == nullptr || stringProp(*processor, "Name").find(system) == std::string::npos) return answer(5);
    const std::string manager = stringProp(*processor, "Name");
    const CIMParamValue* resources = call.param("StorageResources");
    if (resources == nullptr || resources->getValue().isNull()) return answer(5);
    kxcim::Array<CIMObjectPath> volumes;
    resources->getValue().get(volumes);
    if (volumes.size() == 0) return answer(5);
    std::vector<CIMObjectPath> settings;
    for (kxcim::Uint32 i = 0; i < volumes.size(); ++i) {
        const CIMInstance* volume = onSystem(repo, ns, volumes[i], "CIM_StorageVolume", system, "SystemName");
        if (volume == nullptr) return answer(5);
        const CIMInstance* setting = settingOf(repo, ns, prefix, stringProp(*volume, "DeviceID"));
        // The volume itself is valid here but has no setting to change, hence 4 and not the 5 of
        // an unknown volume.
        if (setting == nullptr) return answer(4);
        settings.push_back(setting->getPath());
    }
    for (const CIMObjectPath& s : settings)
        repo.setProperty(ns, s, "PreferredManager", CIMValue(kxcim::String(manager)));
    return answer(0);
}

}  // namespace

// Settings and controller instances both take their names from here, so a new PreferredManager
// equals the Name of a controller that addProvisioningModel adds. ("ARRAY1", 'B') gives
// "ARRAY1:B".
std::string controllerName(const std::string& systemName, char which) {
    return systemName + ":" + std::string(1, which);
}

// The lambdas capture options by value because they outlive this call and the default argument is
// a temporary. Changing the caller's options afterwards has no effect on installed handlers.
void installProvisioningMethods(Repository& repo, const ProvisioningOptions& options) {
    repo.setMethodHandler("CIM_StorageConfigurationService", "CreateOrModifyElementFromStoragePool",
                          [options](Repository& r, const MethodCall& c) { return createVolume(r, c, options); });
    repo.setMethodHandler("CIM_StorageConfigurationService", "ReturnToStoragePool",
                          [options](Repository& r, const MethodCall& c) { return returnToPool(r, c, options); });
    repo.setMethodHandler("CIM_StorageConfigurationService", "AssignStorageResourceAffinity",
                          [](Repository& r, const MethodCall& c) { return assignAffinity(r, c); });
}

// Call this after the array's volumes are loaded, since it gives settings to those it finds.
// Volumes created later get theirs from createVolume, which looks for the class registered here.
void addProvisioningModel(Repository& repo, const std::string& ns, const std::string& prefix,
                          const std::string& systemName) {
    // Checked first because the namespace may already have this shared base class; the two
    // prefixed classes below are added without such a check.
    if (repo.findClass(ns, "CIM_StorageSetting") == nullptr)
        repo.addClass(ns, ClassDef{"CIM_StorageSetting", "CIM_ManagedElement", {"InstanceID"}});
    repo.addClass(ns, ClassDef{prefix + "_StorageVolumeSetting", "CIM_StorageSetting", {}});
    repo.addClass(ns, ClassDef{prefix + "_StorageProcessorSystem", "CIM_ComputerSystem", {}});
    for (char which : {'A', 'B'}) {
        CIMInstance controller{kxcim::CIMName((prefix + "_StorageProcessorSystem").c_str())};
        const std::string cls = prefix + "_StorageProcessorSystem";
        controller.addProperty(kxcim::CIMProperty("CreationClassName", CIMValue(kxcim::String(cls))));
        controller.addProperty(kxcim::CIMProperty("Name", CIMValue(kxcim::String(controllerName(systemName, which)))));
        controller.addProperty(
            kxcim::CIMProperty("ElementName", CIMValue(kxcim::String(std::string("Controller ") + which))));
        repo.addInstance(ns, controller);
    }
    // The ids are copied out before any setting is added, because adding instances may move those
    // that instancesOf points to.
    std::vector<std::string> ids;
    for (const CIMInstance* v : repo.instancesOf(ns, "CIM_StorageVolume")) {
        if (keyOf(v->getPath(), "SystemName") == systemName) ids.push_back(stringProp(*v, "DeviceID"));
    }
    for (const std::string& id : ids) addSetting(repo, ns, prefix, systemName, id);
}

}  // namespace provisioning
}  // namespace kxsim
