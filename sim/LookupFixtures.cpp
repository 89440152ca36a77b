/*
 * Fills a Repository with a small CIM schema and lets a test add systems, pools, volumes, services
 * and collections to it one at a time. addLookupClasses() comes first, since the instance helpers
 * name classes that it registers. Each helper lays out its properties as name and value pairs and
 * hands them to add(), which builds the CIMInstance, stores it and returns its path. That path
 * ties objects together: addHostedService() takes the path of a system and puts it in an
 * association. The helpers keep no state of their own, so a test's calls reach the repository in
 * the order they are made.
 */
#include "sim/LookupFixtures.h"

namespace kxsim {

using kxcim::CIMInstance;
using kxcim::CIMName;
using kxcim::CIMObjectPath;
using kxcim::CIMProperty;
using kxcim::CIMValue;
using kxcim::String;

namespace {

// Volumes are keyed by DeviceID and services by Name; the other three key names are the same in
// both lists.
const std::vector<std::string> kDeviceKeys = {"CreationClassName", "DeviceID", "SystemCreationClassName", "SystemName"};
const std::vector<std::string> kServiceKeys = {"CreationClassName", "Name", "SystemCreationClassName", "SystemName"};

// Properties go in exactly in the order of props. Nothing here checks that the keys of cls are
// among them, so each caller has to supply them itself.
CIMObjectPath add(Repository& repo, const std::string& ns, const std::string& cls,
                  const std::vector<std::pair<std::string, CIMValue>>& props) {
    CIMInstance inst{CIMName(cls.c_str())};
    for (const auto& p : props) inst.addProperty(CIMProperty(CIMName(p.first.c_str()), p.second));
    return repo.addInstance(ns, inst);
}

CIMValue text(const std::string& s) { return CIMValue(String(s)); }

}  // namespace

void addLookupClasses(Repository& repo, const std::string& ns) {
    repo.addNamespace(ns);
    // A class passed without keys is registered with an empty list, as TST_StoragePool is. Every
    // superclass named below is added before its subclasses.
    auto cls = [&](const std::string& name, const std::string& super, std::vector<std::string> keys = {}) {
        repo.addClass(ns, ClassDef{name, super, std::move(keys)});
    };
    cls("CIM_ManagedElement", "");
    cls("CIM_ComputerSystem", "CIM_ManagedElement", {"CreationClassName", "Name"});
    for (const char* s : {"LSISSI_StorageSystem", "DCIM_StorageSystem", "NETAPP_StorageSystem", "OEMX_StorageSystem",
                          "IBMTSSVC_Cluster", "FUJITSU_StorageComputerSystem", "Symm_StorageSystem",
                          "TPD_StorageSystem", "HPEVA_StorageSystem", "TST_System"})
        cls(s, "CIM_ComputerSystem");
    cls("CIM_StoragePool", "CIM_ManagedElement", {"InstanceID"});
    cls("TST_StoragePool", "CIM_StoragePool");
    cls("FUJITSU_ThinProvisioningPool", "CIM_StoragePool");
    cls("CIM_StorageVolume", "CIM_ManagedElement", kDeviceKeys);
    cls("TST_StorageVolume", "CIM_StorageVolume");
    cls("NETAPP_StorageVolume", "CIM_StorageVolume");
    cls("IBMTSSVC_StorageVolume", "CIM_StorageVolume");
    // Unlike its sibling volume classes this one brings its own key list, InstanceID alone, where
    // CIM_StorageVolume lists the four device keys.
    cls("TSTI_StorageVolume", "CIM_StorageVolume", {"InstanceID"});
    cls("IBMTSSVC_ConciseVolume", "CIM_ManagedElement", {"Cluster", "DeviceID", "UniqueID"});
    cls("CIM_Service", "CIM_ManagedElement", kServiceKeys);
    cls("CIM_ControllerConfigurationService", "CIM_Service");
    cls("TST_ControllerConfigurationService", "CIM_ControllerConfigurationService");
    cls("CIM_StorageConfigurationService", "CIM_Service");
    cls("TST_StorageConfigurationService", "CIM_StorageConfigurationService");
    cls("CIM_Dependency", "", {"Antecedent", "Dependent"});
    cls("CIM_HostedService", "CIM_Dependency");
    cls("CIM_SystemSpecificCollection", "CIM_ManagedElement", {"InstanceID"});
    cls("CIM_ConcreteJob", "CIM_ManagedElement", {"InstanceID"});
    cls("TST_ConcreteJob", "CIM_ConcreteJob");
}

CIMObjectPath addSystem(Repository& repo, const std::string& ns, const std::string& cls, const std::string& name) {
    return add(repo, ns, cls, {{"CreationClassName", text(cls)}, {"Name", text(name)}, {"ElementName", text(name)}});
}

CIMObjectPath addPool(Repository& repo, const std::string& ns, const std::string& cls, const std::string& instanceId,
                      const std::string& elementName) {
    return add(repo, ns, cls, {{"InstanceID", text(instanceId)}, {"ElementName", text(elementName)}});
}

CIMObjectPath addVolume(Repository& repo, const std::string& ns, const std::string& cls, const std::string& systemName,
                        const std::string& deviceId, const std::optional<std::string>& name,
                        const std::string& systemClass) {
    std::vector<std::pair<std::string, CIMValue>> props = {{"CreationClassName", text(cls)},
                                                           {"DeviceID", text(deviceId)},
                                                           {"SystemCreationClassName", text(systemClass)},
                                                           {"SystemName", text(systemName)}};
    // nullopt leaves the property out altogether, while an empty string still adds a Name with an
    // empty value.
    if (name) props.push_back({"Name", text(*name)});
    // A deviceId of 0001 gives the label vol 0001, so a volume without a Name still has an
    // ElementName.
    props.push_back({"ElementName", text("vol " + deviceId)});
    return add(repo, ns, cls, props);
}

CIMObjectPath addInstanceIdVolume(Repository& repo, const std::string& ns, const std::string& instanceId,
                                  const std::string& name) {
    return add(repo, ns, "TSTI_StorageVolume", {{"InstanceID", text(instanceId)}, {"Name", text(name)}});
}

CIMObjectPath addConciseVolume(Repository& repo, const std::string& ns, const std::string& cluster,
                               const std::string& deviceId, const std::string& uniqueId) {
    return add(repo, ns, "IBMTSSVC_ConciseVolume",
               {{"Cluster", text(cluster)}, {"DeviceID", text(deviceId)}, {"UniqueID", text(uniqueId)}});
}

CIMObjectPath addHostedService(Repository& repo, const std::string& ns, const CIMObjectPath& system,
                               const std::string& cls, const std::string& name) {
    // The service names its host through the Name key of the system path. If the path has no such
    // key, systemName stays empty and the service is added all the same.
    std::string systemName;
    for (const auto& k : system.getKeyBindings())
        if (k.getName().getString() == "Name") systemName = k.getValue().str();
    CIMObjectPath service = add(repo, ns, cls,
                                {{"CreationClassName", text(cls)},
                                 {"Name", text(name)},
                                 {"SystemCreationClassName", text(system.getClassName().getString().str())},
                                 {"SystemName", text(systemName)}});
    // The association holds both paths, so the service has to be stored first: its path is known
    // only once add() has returned.
    add(repo, ns, "CIM_HostedService", {{"Antecedent", CIMValue(system)}, {"Dependent", CIMValue(service)}});
    return service;
}

CIMObjectPath addCollection(Repository& repo, const std::string& ns, const std::string& instanceId,
                            const std::string& elementName) {
    return add(repo, ns, "CIM_SystemSpecificCollection",
               {{"InstanceID", text(instanceId)}, {"ElementName", text(elementName)}});
}

}  // namespace kxsim
