// E-Series point-in-time model of the simulator: PiT groups, PiTs, consistency-group PiTs, and the
// replication-service methods that take PiTs.
//
// Model (classes from addEseriesClasses, prefix P taken from the class names of the objects given):
//   - P_PiTGroup (CIM_SystemSpecificCollection): InstanceID "<system>:PG:<volume DeviceID>",
//     ElementName = label (the volume's ElementName + "_SMIS_PG" by default), BaseVolume (reference,
//     not a key: kept off the association queries), NextSequenceNumber (uint64, the counter of PiT
//     names, never reused); CIM_HostedCollection from the system.
//   - P_PiT (CIM_SynchronizationAspect): InstanceID == ElementName == "<system>_PiT_<volume DeviceID>_<n>"
//     (starts with a digit, so it never parses as an object path), SequenceNumber (uint64, n),
//     WhenPointInTime (datetime, falling as n grows: the array's clock is no guide to a PiT group's
//     order), SyncType 7; CIM_SettingsDefineState (ManagedElement
//     the base volume, SettingData the PiT) and CIM_OrderedMemberOfCollection (Collection the PiT
//     group, Member the PiT, AssignedSequence n).
//   - P_ConsistencyGroupPiT (CIM_SynchronizationAspect) of a CIM_ReplicationGroup: InstanceID ==
//     ElementName == "<system>_CGPiT_<n>", the counter kept on the group (NextSequenceNumber);
//     CIM_SettingsDefineState (ManagedElement the group, SettingData the PiT). It holds a PiT of each
//     volume that was a member of the group when it was taken: P_ConsistencyGroupPiTMember
//     (CIM_Dependency; Antecedent the volume, Dependent the group PiT). A volume taken out of the group
//     (RemoveMembers) takes its PiTs with it: the group's PiTs no longer hold it.
//
// Methods (installAspectMethods, on SNIA_ReplicationService and so on every vendor subclass). Every
// in-parameter is checked first: an unknown name or a value of another CIM type (or array-ness) is
// CIM_ERR_INVALID_PARAMETER. A request that does not pass the checks below changes nothing.
//   "CreateSynchronizationAspect" (Name string, SyncType uint16, Mode uint16, SourceElement ref,
//     SourceGroup ref, Consistency uint16, ServiceAccessPoint ref): SyncType must be 7 (snapshot),
//     Mode null, 2 or 3; exactly one of SourceElement / SourceGroup non-null, else 5. SourceElement:
//     a volume of the service's system (not a PiT view) that has a PiT group, else 5 (unknown) or 4
//     (no PiT group); SourceGroup: a CIM_ReplicationGroup whose InstanceID contains the system name,
//     else 5, with at least one member volume, else 4. A full group (options.maxPiTsPerGroup)
//     answers 4. The Name parameter is accepted and
//     not used (the provider names its PiTs). Answer 0 with "SettingsState" = the new
//     CIM_SettingsDefineState path.
//   "CreateListSynchronizationAspect" (Names string[], SyncType uint16, Mode uint16,
//     SourceElements ref[], Consistency uint16, ServiceAccessPoint ref): SourceElements must be a
//     non-empty array of volumes that qualify as above (5 or 4 for the first that does not, nothing
//     created); Names, when not null, must have one entry per source (else 5); one PiT per source,
//     in order; answer 0 with "SettingsStates" (reference array, in order).
// With a job script in the options the methods change the repository at once and answer 4096 with a
// "Job" reference (P_ConcreteJob) whose CIM_AffectedJobElement associations name the PiTs made, plus
// the settings states when options.settingsStateWithJob.
#pragma once

#include "sim/Repository.h"

#include <optional>
#include <string>
#include <vector>

namespace kxsim {
namespace aspects {

struct AspectOptions {
    std::optional<JobScript> createJob;  // both methods answer 4096 with this job
    bool settingsStateWithJob = true;    // with a job, the settings states are still returned
    bool jobNamesMade = true;            // the job names the PiTs made as its affected elements
    unsigned maxPiTsPerGroup = 32;       // a PiT group (or consistency group) holding that many answers 4
};

// Installs both handlers on SNIA_ReplicationService.
void installAspectMethods(Repository& repo, const AspectOptions& options = AspectOptions());

// The class-name prefix of a class name: up to its first "_", the whole name when it has none.
std::string classPrefix(const std::string& className);

// Adds the PiT group of a volume (a stored volume of the namespace; throws CIM_ERR_NOT_FOUND
// otherwise). An empty label gives the volume's ElementName followed by "_SMIS_PG".
kxcim::CIMObjectPath addPiTGroup(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& volume,
                                 const std::string& label = "");
// The PiT group of a volume (the first whose BaseVolume is the volume), or an empty path.
kxcim::CIMObjectPath pitGroupOf(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& volume);
// The base volume of a PiT group, or an empty path.
kxcim::CIMObjectPath baseVolumeOf(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& group);

// Takes a PiT of a volume in its PiT group (the group must exist: CIM_ERR_FAILED otherwise) and
// returns the PiT's path. The settings-state path is settingsStateOf(pit).
kxcim::CIMObjectPath addPiT(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& volume);
// Takes a consistency-group PiT of a CIM_ReplicationGroup of the system and returns its path. It holds
// a PiT of each volume that is a member of the group now (P_ConsistencyGroupPiTMember).
kxcim::CIMObjectPath addGroupPiT(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& group,
                                 const std::string& systemName);
// The volumes a consistency-group PiT holds a PiT of, in order.
std::vector<kxcim::CIMObjectPath> groupPiTVolumes(const Repository& repo, const std::string& ns,
                                                  const kxcim::CIMObjectPath& pit);
// A volume taken out of a group: the group's PiTs no longer hold a PiT of it.
void dropFromGroupPiTs(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& group,
                       const kxcim::CIMObjectPath& volume);

// The PiTs (or consistency-group PiTs) whose CIM_SettingsDefineState names `element` (a volume or a
// replication group), in creation order.
std::vector<kxcim::CIMObjectPath> pitsOf(const Repository& repo, const std::string& ns,
                                         const kxcim::CIMObjectPath& element);
// The PiTs that are members of a PiT group, in creation order.
std::vector<kxcim::CIMObjectPath> pitsOfGroup(const Repository& repo, const std::string& ns,
                                              const kxcim::CIMObjectPath& group);
// The first CIM_SettingsDefineState whose SettingData is the PiT, or an empty path.
kxcim::CIMObjectPath settingsStateOf(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit);
// The ManagedElement of that settings state (volume or group), or an empty path.
kxcim::CIMObjectPath pitSourceOf(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit);
// The PiT (P_PiT or P_ConsistencyGroupPiT, any CIM_SynchronizationAspect) with that ElementName
// (exact), or an empty path.
kxcim::CIMObjectPath findPiTByName(const Repository& repo, const std::string& ns, const std::string& name);
// Removes a PiT with every association that names it; false when it is absent.
bool removePiT(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit);

// Whether a consistency-group PiT (or, for a PiT, its source) holds a copy of the volume of that
// DeviceID; heldVolumes: the DeviceIDs (lower case) a group PiT holds, in no particular order;
// holdingsRecorded: whether the namespace records what group PiTs hold (it declares the member class).
bool holdsVolume(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit,
                 const std::string& volumeId);
std::vector<std::string> heldVolumes(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& groupPiT);
bool holdingsRecorded(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& groupPiT);

// The key the array orders a PiT's container by, smallest the oldest: SequenceNumber for a PiT of a
// PiT group, WhenPointInTime (in microseconds) for a consistency-group PiT; 0 for an unknown PiT.
kxcim::Uint64 ageOf(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit);
// The same of a PiT instance at hand.
kxcim::Uint64 ageOf(const kxcim::CIMInstance& pit);
// Where a PiT stands by ageOf among the PiTs of its container (pits may hold the PiT itself): oldest
// when every other one is newer, newest when every other one is older (both for a PiT alone).
struct AgeRank {
    bool oldest = true;
    bool newest = true;
};
AgeRank ageRank(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit,
                const std::vector<kxcim::CIMObjectPath>& pits);

}  // namespace aspects
}  // namespace kxsim
