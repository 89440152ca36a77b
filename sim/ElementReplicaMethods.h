// Element replicas for the simulator: the replication service's "CreateElementReplica" method and an
// ETERNUS array with candidate target volumes of each kind.
//
// "CreateElementReplica" (installed on CIM_ReplicationService, so on every vendor subclass) acts as an
// SMI-S provider does:
//   - every in-parameter is checked before anything changes: an unknown parameter or one of the wrong
//     CIM type is CIM_ERR_INVALID_PARAMETER; a missing or unknown source, an unknown target or pool,
//     or a SyncType other than 6 (Mirror), 7 (Snapshot), 8 (Clone) or 32768 answers 5 (Invalid
//     Parameter); a target that is the source itself, whose size differs from the source's, or that
//     already takes part in a synchronisation, answers 4 (Failed);
//   - without a target a new volume of the source's class and size is made (ElementName from the
//     parameter, else generated; "Purpose" "+0x03" for a snapshot, "+0x00" otherwise) in the given pool
//     or the source's;
//   - a <P>_StorageSynchronized association (P the service's class prefix, CIM_StorageSynchronized
//     when the namespace has no such class) joins source (SystemElement) and target (SyncedElement)
//     with SyncType, SyncState 6 (Synchronized), CopyType 4 (UnSyncAssoc) for snapshots, 3 (Sync)
//     otherwise, and Mode; the answer names the target in "TargetElement";
//   - with a job script in the options the association is made at once and the answer is 4096 with a
//     "Job" reference (<P>_ConcreteJob, else CIM_ConcreteJob).
#pragma once

#include "sim/Repository.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kxsim {
namespace elementreplica {

struct ElementReplicaOptions {
    std::optional<JobScript> job;  // creation answers 4096 with this job
};

void installElementReplicaMethods(Repository& repo, const ElementReplicaOptions& options = ElementReplicaOptions());

// ---- ETERNUS array with target candidates (namespace masking::eternus::kNameSpace) ----------------
//
// Built on the ETERNUS masking fixture (system masking::eternus::kSystem, its views and mapped
// volumes, which get "Purpose" "+0x00" and a size of kSmallBlocks here). Adds the replication and
// configuration services of the system, the disk groups kDg0 and kDg1, the thin-provisioning pool
// kTpp0 (names are the pools' ElementNames), and FUJITSU_StorageVolume instances, all of 512-byte
// blocks, in this order (UID = Name = DeviceID; "size" = kBlocks unless stated):
//   kSource      "srcvol"        STD  DG0       the source volume
//   kSdvLab0     "ZeplaD_sdv0"   SDV  DG0
//   kSdv1        "sdv1"          SDV  DG1
//   kSdvLab1     "ZeplaD_sdv1"   SDV  DG1
//   kSdvSmall    "ZeplaD_small"  SDV  DG0       kSmallBlocks
//   kSdvSp       "SP_sdv"        SDV  DG0
//   kSdvMapped   "ZeplaD_mapped" SDV  DG0       exposed through masking::eternus::kView1
//   kSdvBusy     "ZeplaD_busy"   SDV  DG0       target of a synchronisation of kOther
//   kStdLab1     "ZeplaD_std1"   STD  DG1
//   kStd0        "std0"          STD  DG0
//   kTpvLab      "ZeplaD_tpv"    TPV  TPP0
//   kTpv         "tpv"           TPV  TPP0
//   kOdd         "odd"           "+0x09" (no kind) DG0
//   kBkpSdv      "BKP_sdv"       SDV  DG0
//   kBkpTpv      "BKP_tpv"       TPV  TPP0
//   kOther       "other"         STD  DG1       kSmallBlocks; source of kSdvBusy's synchronisation
namespace eternusrep {
extern const char* const kReplicationService;  // FUJITSU_ReplicationService Name
extern const char* const kDg0;
extern const char* const kDg1;
extern const char* const kTpp0;
extern const char* const kSource;
extern const char* const kSdvLab0;
extern const char* const kSdv1;
extern const char* const kSdvLab1;
extern const char* const kSdvSmall;
extern const char* const kSdvSp;
extern const char* const kSdvMapped;
extern const char* const kSdvBusy;
extern const char* const kStdLab1;
extern const char* const kStd0;
extern const char* const kTpvLab;
extern const char* const kTpv;
extern const char* const kOdd;
extern const char* const kBkpSdv;
extern const char* const kBkpTpv;
extern const char* const kOther;
constexpr std::uint64_t kBlocks = 20971520;  // 10 GiB
constexpr std::uint64_t kSmallBlocks = 2097152;
}  // namespace eternusrep

void loadEternusReplicationFixture(Repository& repo);

// Adds a FUJITSU_StorageSynchronized association between two volumes of the fixture (by UID).
void addEternusPairing(Repository& repo, const std::string& sourceUid, const std::string& targetUid,
                       std::uint16_t syncType, std::uint16_t syncState);

// Adds a FUJITSU_StorageVolume of the fixture's system (uid, element name, purpose, blocks, pool name)
// and returns its path.
kxcim::CIMObjectPath addEternusVolume(Repository& repo, const std::string& uid, const std::string& elementName,
                                      const std::string& purpose, std::uint64_t blocks, const std::string& poolName);

}  // namespace elementreplica
}  // namespace kxsim
