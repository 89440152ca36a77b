// The default fixture: one E-Series array as its SMI-S provider shows it.
//
// Namespaces "interop" (CIM_Namespace instances naming the array namespace) and the array namespace;
// a storage system, two pools, eight volumes, the configuration, controller-configuration,
// replication, hardware-id management and shared-secret services (CIM_HostedService), two hosts with
// FC and iSCSI initiators (CIM_StorageHardwareID, CIM_MemberOfCollection), their masking views
// (CIM_SCSIProtocolController with privileges) and one volume mapped to the first host
// (CIM_ProtocolControllerForUnit). No key value contains "*".
#pragma once

#include "sim/Repository.h"

#include <string>
#include <vector>

namespace kxsim {

struct EseriesFixtureOptions {
    std::string nameSpace = "root/netapp/santricity";
    std::string prefix = "NETAPP";  // class prefix: NETAPP, LSISSI or DCIM
    std::string systemName = "600A0B80005AB3C0000000005F1E2D3C";
    std::string systemElementName = "ESeries-Demo";
    std::string controllerSerial = "021540000123";
    // The volumes' UUIDs: this, then the digits 1 to 8.
    std::string volumeIdPrefix = "60080E50001F2A1B000012345E8A000";
};

// Names of what the fixture holds, for tests and the demo.
struct EseriesFixtureInfo {
    std::string nameSpace;
    std::string systemName;
    std::vector<std::string> volumeIds;   // DeviceID == Name, in insertion order
    std::vector<std::string> hostNames;   // host ElementNames
    std::vector<std::string> initiators;  // StorageIDs: host 1 FC, host 1 iSCSI, host 2 FC, host 2 iSCSI
    std::string mappedVolumeId;           // mapped to hostNames[0] as LUN 0
};

// Adds the classes of the E-Series dialect (and the CIM classes they derive from) to `ns`.
void addEseriesClasses(Repository& repo, const std::string& ns, const std::string& prefix);

EseriesFixtureInfo loadEseriesFixture(Repository& repo, const EseriesFixtureOptions& options);
// One more array of the same make in a namespace that holds the classes already (loadEseriesFixture):
// everything the fixture's array has, under options.systemName, with its own volume UUIDs
// (options.volumeIdPrefix) and controller serial. Hosts and initiators are the fixture's, so that
// one host's ports reach both arrays, as on a SAN where a backup host is zoned to each.
EseriesFixtureInfo addEseriesArray(Repository& repo, const EseriesFixtureOptions& options);
// Adds an initiator port to the array host of that ElementName on the system, as an administrator adds
// another machine's port to a host: a hardware id (StorageID storageId, IDType 2 for a port WWN, 5 for
// an iSCSI name) that is a member of the host and a subject of its privilege, so that the host's view
// serves it too. Answers the hardware id, or an empty path when the system has no host of that name.
kxcim::CIMObjectPath addHostPort(Repository& repo, const std::string& ns, const std::string& systemName,
                                 const std::string& hostName, const std::string& storageId, kxcim::Uint16 idType);
// The default options; usable as Simulator::loadFixture(kxsim::loadDefaultFixture).
void loadDefaultFixture(Repository& repo);

}  // namespace kxsim
