// Volume provisioning methods of a storage-configuration service, for the simulator.
//
// "CreateOrModifyElementFromStoragePool", "ReturnToStoragePool" and the LSI-family
// "AssignStorageResourceAffinity", installed on CIM_StorageConfigurationService (so on every vendor
// subclass). They act on the array that hosts the service, as an E-Series provider does:
//   - every in-parameter is checked before anything changes: an unknown parameter or one of the wrong
//     CIM type is CIM_ERR_INVALID_PARAMETER; a missing, null or unknown pool, goal, volume or
//     controller answers 5 (Invalid Parameter); a size beyond the pool's free space answers 4097
//     (Size Not Supported); an element name already used on the array answers 4 (Failed);
//   - a new volume (<P>_StorageVolume, 512-byte blocks, rounded up) is placed in the pool
//     (CIM_AllocatedFromStoragePool, CIM_SystemDevice), takes the pool's free space and gets a
//     <P>_StorageVolumeSetting whose PreferredManager is the first controller; the answer names it
//     in "TheElement";
//   - a volume that is still mapped (CIM_ProtocolControllerForUnit) cannot be returned to its pool:
//     4 (Failed); otherwise it goes away with its associations and setting, and the pool gets its
//     space back;
//   - the affinity call sets the PreferredManager of each named volume to the controller's Name.
// With a job script in the options, creation and deletion change the repository at once and answer
// 4096 with a "Job" reference (<P>_ConcreteJob) and, for creation, "TheElement".
#pragma once

#include "sim/Repository.h"

#include <optional>
#include <string>

namespace kxsim {
namespace provisioning {

struct ProvisioningOptions {
    std::optional<JobScript> createJob;  // creation answers 4096 with this job
    std::optional<JobScript> deleteJob;  // deletion answers 4096 with this job
};

// Installs the three handlers on CIM_StorageConfigurationService.
void installProvisioningMethods(Repository& repo, const ProvisioningOptions& options = ProvisioningOptions());

// Adds to the E-Series namespace ns (classes of addEseriesClasses with this prefix) the LSI-family
// provisioning model: CIM_StorageSetting, <P>_StorageVolumeSetting (one per existing volume, owned by
// controller A), <P>_StorageProcessorSystem with the two controllers "<system>:A" and "<system>:B".
void addProvisioningModel(Repository& repo, const std::string& ns, const std::string& prefix,
                          const std::string& systemName);

// Names of the controllers added by addProvisioningModel, in order.
std::string controllerName(const std::string& systemName, char which);

}  // namespace provisioning
}  // namespace kxsim
