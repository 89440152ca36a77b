/*
 * Builds a small simulated array inside a repository and reads keys and properties of CIM objects
 * back as plain text. LoadDialectArray declares the classes first, then adds the instances, and
 * carries the pool's path and each volume's path into the association that ties them together. The
 * two readers answer an empty string for something absent, so a caller cannot tell an absent value
 * from an empty one.
 */
#include "ReplicaTestSupport.h"

namespace reptest {

// The name comparison is case-sensitive, so "deviceid" does not find "DeviceID"; the first match
// ends the search.
std::string KeyOf(const CIMObjectPath& path, const std::string& key) {
    const auto& keys = path.getKeyBindings();
    for (kxcim::Uint32 i = 0; i < keys.size(); ++i)
        if (keys[i].getName().getString().str() == key) return keys[i].getValue().str();
    return std::string();
}

std::string PropText(const kxcim::CIMInstance& inst, const char* name) {
    // The index has to be tested before getProperty uses it, because an absent property yields
    // PEG_NOT_FOUND instead of a position.
    kxcim::Uint32 i = inst.findProperty(kxcim::CIMName(name));
    return i == kxcim::PEG_NOT_FOUND ? std::string() : inst.getProperty(i).getValue().toString().str();
}

void LoadDialectArray(kxsim::Repository& repo, const DialectArray& a) {
    const std::string& ns = a.ns;
    const std::string& P = a.prefix;
    repo.addNamespace(ns);
    auto add = [&](const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
        repo.addClass(ns, kxsim::ClassDef{name, super, std::move(keys)});
    };
    // Only the SVC dialect departs from the pattern: "HPEVA" gives HPEVA_StorageSystem, while
    // "IBMTSSVC" gives IBMTSSVC_Cluster.
    const std::string systemClass = P == "IBMTSSVC" ? "IBMTSSVC_Cluster" : P + "_StorageSystem";
    // Superclasses are added before the classes that name them, and an empty superclass marks a
    // root.
    add("CIM_ManagedElement", "");
    add("CIM_ComputerSystem", "CIM_ManagedElement", {"CreationClassName", "Name"});
    add(systemClass, "CIM_ComputerSystem");
    add("CIM_StoragePool", "CIM_ManagedElement", {"InstanceID"});
    add(P + "_StoragePool", "CIM_StoragePool");
    add("CIM_LogicalDevice", "CIM_ManagedElement",
        {"SystemCreationClassName", "SystemName", "CreationClassName", "DeviceID"});
    add("CIM_StorageVolume", "CIM_LogicalDevice");
    add(P + "_StorageVolume", "CIM_StorageVolume");
    add("CIM_Service", "CIM_ManagedElement", {"SystemCreationClassName", "SystemName", "CreationClassName", "Name"});
    add("CIM_StorageConfigurationService", "CIM_Service");
    add(P + "_StorageConfigurationService", "CIM_StorageConfigurationService");
    add("CIM_StorageSetting", "CIM_ManagedElement", {"InstanceID"});
    add(P + "_StorageSetting", "CIM_StorageSetting");
    add("CIM_Dependency", "", {"Antecedent", "Dependent"});
    add("CIM_AllocatedFromStoragePool", "CIM_Dependency", {"Antecedent", "Dependent"});
    add("CIM_ElementSettingData", "", {"ManagedElement", "SettingData"});
    kxsim::replication::addReplicationModel(repo, ns, P, a.system, {});

    Inst(systemClass).s("CreationClassName", systemClass).s("Name", a.system).add(repo, ns);
    CIMObjectPath pool =
        Inst(P + "_StoragePool").s("InstanceID", a.system + ":pool0").s("ElementName", "pool0").add(repo, ns);
    // Both volumes share the pool and the size 512 * 2048 = 1 MiB. An id needs at least two
    // characters, since its last two form the name: an id ending in 01 becomes vol_01.
    for (const std::string& id : {a.sourceId, a.targetId}) {
        CIMObjectPath v = Inst(P + "_StorageVolume")
                              .s("SystemCreationClassName", systemClass)
                              .s("SystemName", a.system)
                              .s("CreationClassName", P + "_StorageVolume")
                              .s("DeviceID", id)
                              .s("Name", id)
                              .s("ElementName", "vol_" + id.substr(id.size() - 2))
                              .u64("BlockSize", 512)
                              .u64("NumberOfBlocks", 2048)
                              .add(repo, ns);
        Inst("CIM_AllocatedFromStoragePool").ref("Antecedent", pool).ref("Dependent", v).add(repo, ns);
    }
    Inst(P + "_StorageConfigurationService")
        .s("SystemCreationClassName", systemClass)
        .s("SystemName", a.system)
        .s("CreationClassName", P + "_StorageConfigurationService")
        .s("Name", "StorageConfigurationService")
        .add(repo, ns);
}

}  // namespace reptest
