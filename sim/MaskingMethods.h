// LUN masking methods of an E-Series / LSI-family provider, for the simulator.
//
// Controller-configuration service: "ExposePaths", "HidePaths", "ExposeLUsToStorageHardwareIDCollection",
// "HideLUsFromStorageHardwareIDCollection". Hardware-id management service: "CreateHardwareIDCollection",
// "AddHardwareIDsToCollection". They act on the array that hosts the service (its volumes, hosts,
// hardware ids, privileges and views) the way the array does:
//   - a host (<P>_Host) has at most one view; its view carries the host's ElementName and is reached
//     from the host's hardware ids through their privilege;
//   - a volume has at most one mapping (CIM_ProtocolControllerForUnit with DeviceNumber and
//     DeviceAccess); LUN numbers are unique within a view;
//   - every parameter is checked before anything changes: an unknown parameter or one of the wrong
//     type is a CIM error (CIM_ERR_INVALID_PARAMETER); bad values answer 5 (Invalid Parameter),
//     4097 (invalid volume), 4098 (invalid initiator) or 4 (Failed: mapping conflict), and leave the
//     repository unchanged.
// ExposePaths maps into the named view, else into the view of the ports' host, else into a new view
// of a new host (named "host-" + the first port) made from the ports; ports the array does not know
// join the host of the view. HidePaths (and its collection form) takes the volumes out of the named
// view, else out of the view of the ports' host; a volume not mapped there answers 4. Target ports
// are accepted and not used (the array does not mask by target port).
#pragma once

#include "sim/Repository.h"

#include <string>

namespace kxsim {
namespace masking {

// Installs the handlers on CIM_ControllerConfigurationService and
// CIM_StorageHardwareIDManagementService (and so on every vendor subclass of them).
void installMaskingMethods(Repository& repo);

// Gives every storage system of ns (instances of systemClass) that has none a
// <prefix>_ControllerConfigurationService and a <prefix>_StorageHardwareIDManagementService
// (CIM_HostedService; the service classes are added when missing), keyed like the E-Series fixture's
// ("<system>:ControllerConfigurationService"). For fixtures that hold the masking model only
// (sim/MaskingFixtures.h).
void addMaskingServices(Repository& repo, const std::string& ns, const std::string& systemClass,
                        const std::string& prefix);

}  // namespace masking
}  // namespace kxsim
