// Replication-pair control and synchronized sets of a storage-configuration service, for the
// simulator, with small fixtures of replication pairs (CIM_StorageSynchronized associations).
//
// Classes (addSyncClasses, on top of addLookupClasses): volumes and storage-configuration services of
// the 3PAR (TPD_), LSI (LSISSI_), HP EVA (HPEVA_), IBM SVC (IBMTSSVC_) and test (TST_) dialects;
// CIM_StorageSynchronized (SystemElement, SyncedElement) with the subclasses TPD_StorageSynchronized,
// LSISSI_VolumeCopySynchronized, LSISSI_StorageSynchronized, IBMTSSVC_LocalStorageSynchronized,
// HPEVA_StorageSynchronized, TST_StorageSynchronized; IBMTSSVC_SynchronizedSet (key InstanceID) with
// its subclass IBMTSSVC_FlashCopyStorageSynchronizedSet; CIM_MemberOfCollection (Collection, Member).
//
// Methods (installSyncMethods, on CIM_StorageConfigurationService and so on every vendor subclass).
// Every in-parameter is checked first: an unknown name or a value of another CIM type is
// CIM_ERR_INVALID_PARAMETER.
//   "ModifySynchronization" (Operation uint16, Synchronization ref, Force / Restore boolean): a
//     missing operation or an unknown pair answers 5; 2 (detach) removes the pair, 3 fracture gives
//     SyncState 13, 4 resync and 5 restore SyncState 6, 8 quiesce SyncState 9; the other codes of
//     2..13 and the vendor codes from 32768 are accepted without change; any other code answers 5.
//   "CreateSynchronizedSet" (ElementName string, CopyType uint16): a new
//     IBMTSSVC_FlashCopyStorageSynchronizedSet named in "Set"; an empty or missing name answers 5, a
//     name already used 4.
//   "ModifySynchronizedSet" (SynchronizedSet ref, Operation uint16, Synchronization ref): 0 adds the
//     pair to the set (CIM_MemberOfCollection), 1 removes it; an unknown set or pair answers 5, a pair
//     already in (0) or not in (1) the set 4, another operation 1 (not supported).
//   "DeleteSynchronizedSet" (Set ref, Force boolean): an unknown set answers 5; a set with members
//     and no Force 6 (in use); else the set goes with its memberships.
// With a job script, a successful "ModifySynchronization" changes the repository at once and
// answers 4096 with a "Job" reference (TST_ConcreteJob).
#pragma once

#include "sim/Repository.h"

#include <optional>
#include <string>
#include <vector>

namespace kxsim {
namespace sync {

struct SyncOptions {
    std::optional<JobScript> modifyJob;  // "ModifySynchronization" answers 4096 with this job
};

void installSyncMethods(Repository& repo, const SyncOptions& options = SyncOptions());

// The classes above (addLookupClasses included).
void addSyncClasses(Repository& repo, const std::string& ns);

// One array of a dialect: system, hosted storage-configuration service and volumes.
struct SyncArray {
    kxcim::CIMObjectPath system;
    kxcim::CIMObjectPath service;
    std::vector<kxcim::CIMObjectPath> volumes;  // DeviceID "<deviceIdPrefix><i>", Name "<name prefix><i>"
};

// prefix: "TPD", "LSISSI", "HPEVA", "IBMTSSVC" or "TST". Volume i (from 1) has DeviceID
// deviceIdPrefix + i, Name systemName + "-vol" + i and ElementName "vol" + i.
SyncArray addSyncArray(Repository& repo, const std::string& ns, const std::string& prefix,
                       const std::string& systemName, int volumeCount, const std::string& deviceIdPrefix = "dev");

// A pair association of class cls (SystemElement source, SyncedElement target) with CopyType and
// SyncState (uint16) and, when given, CopyRate (uint16).
kxcim::CIMObjectPath addSyncPair(Repository& repo, const std::string& ns, const std::string& cls,
                                 const kxcim::CIMObjectPath& source, const kxcim::CIMObjectPath& target,
                                 kxcim::Uint16 copyType, kxcim::Uint16 syncState,
                                 std::optional<kxcim::Uint16> copyRate = std::nullopt);

// The pair association between source and target (any subclass of CIM_StorageSynchronized), or
// nullptr.
const kxcim::CIMInstance* findSyncPair(const Repository& repo, const std::string& ns,
                                       const kxcim::CIMObjectPath& source, const kxcim::CIMObjectPath& target);

// A synchronized set (IBMTSSVC_FlashCopyStorageSynchronizedSet) with that InstanceID and ElementName.
kxcim::CIMObjectPath addSynchronizedSet(Repository& repo, const std::string& ns, const std::string& instanceId,
                                        const std::string& elementName);
// The synchronisation paths that are members of the set, in order.
std::vector<kxcim::CIMObjectPath> setMembers(const Repository& repo, const std::string& ns,
                                             const kxcim::CIMObjectPath& set);

}  // namespace sync
}  // namespace kxsim
