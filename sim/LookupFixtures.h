// Small provider fixtures for the system, service, pool, volume and job lookups: systems of several
// vendors, pools, volumes (with or without a Name), IBM SVC concise volumes, hosted services,
// collections and a job class. Tests build each case's data with these helpers, in the order the
// provider is to return it.
#pragma once

#include "sim/Repository.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxsim {

// The CIM classes the lookups read and one vendor subclass per dialect: storage systems
// (LSISSI_, DCIM_, NETAPP_, OEMX_StorageSystem, IBMTSSVC_Cluster, FUJITSU_StorageComputerSystem,
// Symm_StorageSystem, TPD_StorageSystem, HPEVA_StorageSystem, TST_System), pools
// (TST_StoragePool, FUJITSU_ThinProvisioningPool), volumes (TST_StorageVolume,
// NETAPP_StorageVolume, IBMTSSVC_StorageVolume with the standard device keys; TSTI_StorageVolume
// keyed by InstanceID alone), IBMTSSVC_ConciseVolume (keys Cluster, DeviceID, UniqueID),
// controller-configuration and storage-configuration services with CIM_HostedService,
// CIM_SystemSpecificCollection and TST_ConcreteJob.
void addLookupClasses(Repository& repo, const std::string& ns);

// Each adds one instance at the end of the namespace's order and returns its path.
kxcim::CIMObjectPath addSystem(Repository& repo, const std::string& ns, const std::string& cls,
                               const std::string& name);
kxcim::CIMObjectPath addPool(Repository& repo, const std::string& ns, const std::string& cls,
                             const std::string& instanceId, const std::string& elementName);
// A volume with the keys CreationClassName, DeviceID, SystemCreationClassName (systemClass),
// SystemName; without a Name property when name is nullopt.
kxcim::CIMObjectPath addVolume(Repository& repo, const std::string& ns, const std::string& cls,
                               const std::string& systemName, const std::string& deviceId,
                               const std::optional<std::string>& name, const std::string& systemClass = "TST_System");
// A TSTI_StorageVolume: key InstanceID only, property Name.
kxcim::CIMObjectPath addInstanceIdVolume(Repository& repo, const std::string& ns, const std::string& instanceId,
                                         const std::string& name);
kxcim::CIMObjectPath addConciseVolume(Repository& repo, const std::string& ns, const std::string& cluster,
                                      const std::string& deviceId, const std::string& uniqueId);
// A service of cls hosted by the system (CIM_HostedService).
kxcim::CIMObjectPath addHostedService(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& system,
                                      const std::string& cls, const std::string& name);
kxcim::CIMObjectPath addCollection(Repository& repo, const std::string& ns, const std::string& instanceId,
                                   const std::string& elementName);

}  // namespace kxsim
