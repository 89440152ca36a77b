// Snapshot replicas of an LSI-family array, for the simulator.
//
// The generic "CreateReplica" (sim/ReplicationMethods.h) makes every replica a volume of the source's
// class. An LSI-family provider shows a snapshot replica (copy type 4) as a snapshot volume instead:
// installSnapshotReplicas makes such a replica a <P>_SnapshotVolume (a subclass of
// <P>_StorageVolume, same keys and properties), tied to its source by a CIM_StorageSynchronized that
// clients find through the replica's references, while clones stay <P>_StorageVolume with their
// <P>_VolumeCopySynchronized. Everything else of the method (checks, answers, jobs) is unchanged.
#pragma once

#include "sim/Repository.h"

#include <string>

namespace kxsim {
namespace generic {

// Adds <prefix>_SnapshotVolume to ns and installs the snapshot form of "CreateReplica" on
// <prefix>_StorageConfigurationService. Call after the replication methods are installed.
void installSnapshotReplicas(Repository& repo, const std::string& ns, const std::string& prefix);

}  // namespace generic
}  // namespace kxsim
