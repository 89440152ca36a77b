// E-Series PiT groups, consistency groups, consistency-group PiT views, the strict deletion order
// and array-level extras (a second array behind the same provider, interop namespace dialects) of the
// simulator, on top of the PiT model of sim/AspectMethods.h and sim/SettingsStateMethods.h.
//
// Model (prefix P from the class names of the objects given):
//   - P_PiTGroup: made by "CreatePiTGroup" (see aspects::addPiTGroup), ElementName = Label,
//     RepositorySize (uint64). One PiT group per volume.
//   - P_ConsistencyGroup (CIM_ReplicationGroup): InstanceID "<system>:CG:<n>" (so its path text holds
//     "_ConsistencyGroup" and the system name; n counts on per system and is never reused),
//     ElementName = GroupName, NextSequenceNumber starting
//     at a per-group base so that the consistency-group PiT names of two groups never collide;
//     CIM_HostedCollection from the system; member volumes through CIM_MemberOfCollection
//     (Collection the group, Member the volume). A volume is a member of at most 4 groups.
//   - P_ConsistencyGroupPiTView (CIM_SystemSpecificCollection) of a consistency-group PiT:
//     P_ViewBasedOnPiT (Antecedent the consistency-group PiT, Dependent the group view),
//     P_CGPiTViewSynchronized (SystemElement the group, SyncedElement the group view), and one member
//     P_PiTView per member volume of the group that the group PiT holds a copy of (CIM_OrderedMemberOfCollection from the group view;
//     P_PiTViewSynchronized with SystemElement the member's volume).
//
// Methods (installEseriesGroupMethods, on SNIA_ReplicationService; in-parameters are type-checked:
// an unknown name or another CIM type is CIM_ERR_INVALID_PARAMETER; a refused request changes
// nothing):
//   "CreatePiTGroup" (BaseVolume ref, Label string, RepositorySize uint64): 5 for an unknown volume
//     (or one of another system), a missing label or a size of 0; 4 for a label longer than 30
//     characters, a label already used by a PiT group of the system (ignoring case), or a volume that
//     has a PiT group already. Answer 0 with "PiTGroup".
//   "CreateGroup" (GroupName string, Members ref[], Persistent, DeleteOnEmptyElement,
//     DeleteOnUnassociated boolean, ServiceAccessPoint ref): 5 without a name, 4 for a name already
//     used by a group of the system (ignoring case); members, when given, are added as by
//     "AddMembers". Answer 0 with "ReplicationGroup".
//   "AddMembers" (ReplicationGroup ref, Members ref[], ServiceAccessPoint ref): 5 for an unknown
//     group, no members or a member that is not a volume of the group's system; 4 for a volume that
//     is a member already or already belongs to 4 groups.
//   "RemoveMembers" (ReplicationGroup, Members, DeleteOnEmptyElement, ServiceAccessPoint): 5 for an
//     unknown group or a volume that is not a member; the group goes when it is left empty and
//     DeleteOnEmptyElement is true.
//   "DeleteGroup" (ReplicationGroup ref, RemoveElements boolean, ServiceAccessPoint ref): 5 for an
//     unknown group; 4 while a consistency-group PiT of the group has a view; else the group goes
//     with its memberships and its consistency-group PiTs.
//   "ModifySettingsDefineState", on P_ReplicationService in front of the generic handler: operation 4
//     deletes only the oldest or the newest PiT of its PiT group (by SequenceNumber) or consistency
//     group (by WhenPointInTime, see aspects::ageRank) and only while it has no view, else 4 (answered
//     here, without the generic handler's job); operation 5 of a
//     consistency-group PiT without a TargetElement makes a consistency-group PiT view with its
//     member views and answers it as "TargetElement". Everything else goes to the generic handler.
// With a job script in the options the group methods change the repository at once and answer 4096
// with a "Job" reference (P_ConcreteJob); the job of a creation names the PiT group or group made
// through CIM_AffectedJobElement (unless options.jobNamesMade is false), which is also answered
// ("PiTGroup", "ReplicationGroup") when options.pathWithJob.
// Ids of new groups, PiTs and views are numbered on and never repeat a removed object's
// (Repository::nextNumber).
#pragma once

#include "sim/Repository.h"

#include <optional>
#include <string>
#include <vector>

namespace kxsim {
namespace eseries {

struct GroupOptions {
    std::optional<JobScript> groupJob;  // every group method answers 4096 with this job
    bool pathWithJob = true;            // with a job, the group made is still answered
    // With a job: the job names what the method made (CIM_AffectedJobElement). False with
    // pathWithJob false: a job that names nothing at all, whatever it made.
    bool jobNamesMade = true;
};

// Installs the handlers above and declares the methods on the classes (for clients that type their
// arguments from the class, such as wbemcli). Needs the aspect and settings-state methods installed.
void installEseriesGroupMethods(Repository& repo, const std::string& ns, const std::string& prefix,
                                const GroupOptions& options = GroupOptions());

// A consistency group of the system (P from the system's class name) with that ElementName.
kxcim::CIMObjectPath addConsistencyGroup(Repository& repo, const std::string& ns, const std::string& systemName,
                                         const std::string& elementName);
// Adds a volume to a group (no checks).
void addGroupMember(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& group,
                    const kxcim::CIMObjectPath& volume);
// The member volumes of a group, in order.
std::vector<kxcim::CIMObjectPath> groupMembers(const Repository& repo, const std::string& ns,
                                               const kxcim::CIMObjectPath& group);
// The groups a volume is a member of.
std::vector<kxcim::CIMObjectPath> groupsOf(const Repository& repo, const std::string& ns,
                                           const kxcim::CIMObjectPath& volume);
// The consistency group of that ElementName on the system (exact), or an empty path.
kxcim::CIMObjectPath findGroup(const Repository& repo, const std::string& ns, const std::string& systemName,
                               const std::string& elementName);

// A view of a consistency-group PiT with one member view per member volume of its group; returns the
// group view.
kxcim::CIMObjectPath addGroupPiTViewOf(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& groupPiT);
// The member views of a group view, in order.
std::vector<kxcim::CIMObjectPath> memberViews(const Repository& repo, const std::string& ns,
                                              const kxcim::CIMObjectPath& groupView);

// A second array in the namespace of an E-Series fixture: a storage system of that name (class
// P_StorageSystem), its replication and shared-secret services with one shared secret, and volumes
// with the given UUIDs and ElementNames.
struct ArrayVolume {
    std::string uuid;
    std::string name;
};
std::vector<kxcim::CIMObjectPath> addArray(Repository& repo, const std::string& ns, const std::string& prefix,
                                           const std::string& systemName, const std::vector<ArrayVolume>& volumes);

// Replaces the CIM_Namespace instances of the "interop" namespace with one per name, in order.
void setInteropNamespaces(Repository& repo, const std::vector<std::string>& names);

// The shared secret of the system (the first CIM_SharedSecret whose SystemName is it), or empty.
kxcim::CIMObjectPath sharedSecretOf(const Repository& repo, const std::string& ns, const std::string& systemName);

}  // namespace eseries
}  // namespace kxsim
