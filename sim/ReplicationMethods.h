// Replica methods of a storage-configuration service, for the simulator.
//
// "CreateReplica", "AttachOrModifyReplica" and "AttachReplica", installed on
// CIM_StorageConfigurationService (so on every vendor subclass). They act on the array that hosts the
// service, as a provider does:
//   - every in-parameter is checked before anything changes: an unknown parameter or one of the wrong
//     CIM type is CIM_ERR_INVALID_PARAMETER (AttachReplica takes "CleanRate" as uint16 or sint32);
//   - CreateReplica: copy types 4 (UnSyncAssoc, snapshot) and 5 (UnSyncUnAssoc, clone) are made, 2
//     and 3 answer 1 (Not Supported), any other value 5 (Invalid Parameter); a missing, null or
//     unknown source, an unknown goal or a pool of another system answer 5; an element name already
//     used on the array answers 4 (Failed), as does a pool without room. The new volume (the
//     source's class, size and block size) goes into the named pool, else the source's, and a
//     CIM_StorageSynchronized (SystemElement source, SyncedElement replica, CopyType, SyncType 7
//     snapshot / 8 clone, SyncState 6) ties it to the source, of the dialect's own pair class when the
//     namespace has it (TPD_StorageSynchronized on 3PAR, IBMTSSVC_LocalStorageSynchronized on IBM SVC,
//     <P>_VolumeCopySynchronized for a clone elsewhere); the answer names the replica in "TargetElement";
//   - AttachOrModifyReplica / AttachReplica: copy types 2 to 5 attach, any other value answers 5;
//     source and target must be distinct volumes of the array, the target at least as large as the
//     source and not yet a replica: 5 otherwise, 4 when the target is already synchronised. The new
//     association (of the dialect's own pair class as above, <P>_VolumeCopySynchronized on the other
//     dialects, when the namespace has it) gets the copy type.
// With a job script in the options, the methods change the repository at once and answer 4096 with a
// "Job" reference (<P>_ConcreteJob).
#pragma once

#include "sim/Repository.h"

#include <optional>
#include <string>
#include <vector>

namespace kxsim {
namespace replication {

struct ReplicationOptions {
    std::optional<JobScript> createJob;  // CreateReplica answers 4096 with this job
    std::optional<JobScript> attachJob;  // the attach methods answer 4096 with this job
};

// Installs the three handlers on CIM_StorageConfigurationService.
void installReplicationMethods(Repository& repo, const ReplicationOptions& options = ReplicationOptions());

// Adds to namespace ns the replication model of an array: the classes CIM_StorageSynchronized (and
// its bases, when missing) with the 3PAR or IBM SVC pair class, CIM_StorageReplicationCapabilities, <P>_StorageReplicationCapabilities
// and CIM_ElementCapabilities, and one capabilities instance per supported synchronisation type
// (SupportedSynchronizationType, uint16), tied to the system's storage-configuration service when
// there is one.
void addReplicationModel(Repository& repo, const std::string& ns, const std::string& prefix,
                         const std::string& systemName, const std::vector<unsigned>& syncTypes = {6, 8});

}  // namespace replication
}  // namespace kxsim
