// E-Series PiT views and the replication-service methods that change PiT settings states and PiT-view
// synchronisations, on top of the PiT model of sim/AspectMethods.h.
//
// Model (prefix P from the class names of the objects given):
//   - P_PiTView (CIM_StorageVolume) of a PiT: DeviceID == Name, 32 upper-case hex digits starting with
//     a digit, ElementName "<PiT ElementName>_View"; P_ViewBasedOnPiT (Antecedent the PiT, Dependent
//     the view) and P_PiTViewSynchronized (SystemElement the PiT's source, SyncedElement the view).
//   - P_ConsistencyGroupPiTView (CIM_SystemSpecificCollection, key InstanceID) whose member views
//     (CIM_OrderedMemberOfCollection) are synchronised through P_CGPiTViewSynchronized (SystemElement
//     the group, SyncedElement the group view) (addGroupPiTView).
//
// Methods (installSettingsStateMethods, on SNIA_ReplicationService). In-parameters are checked first:
// an unknown name or a value of another CIM type is CIM_ERR_INVALID_PARAMETER; absent list
// parameters may come as null single references. A request that is refused changes nothing.
//   "ModifySettingsDefineState" (Operation uint16, SettingsState ref, TargetElement, TargetGroup,
//     TargetPool, TargetAccessPoint, TargetSettingGoal ref, TargetElementCount uint64,
//     WaitForCopyState uint16): an unknown settings state answers 5. Operation 5 (view): with a
//     TargetElement that is a stored P_PiTViewSynchronized its view is moved onto the PiT, without one
//     a new view is made; "TargetElement" out = the view. 4 (delete): the PiT must have no view and no
//     older PiT of the same source without a view, else 4; the PiT goes with its associations.
//     32768 (revert): a PiT without a view is accepted (0) and the restore counted (restoresOf, and per
//     volume restored restoresOfVolume), one
//     with a view answers 4. Any other operation answers 5.
//   "ModifyListSettingsDefineState" (Operation, SettingsStates ref[], TargetElements ref[],
//     WaitForCopyState, ElementNames string[], the other target parameters null): operations 4 and 5
//     per settings state in order, checked all first (5 / 4 as above, an empty list 5; nothing
//     changed on a refusal).
//   "ModifyReplicaSynchronization" (Operation uint16, Synchronization ref, Force boolean,
//     WaitForCopyState uint16, ReplicationSettingData ref): 19 (detach) of a stored
//     P_PiTViewSynchronized or P_CGPiTViewSynchronized removes the synchronised view (or group view,
//     with its member views) and every association naming it; an unknown synchronisation or another
//     operation answers 5.
//   "ModifyListSynchronization" (Operation, Synchronization ref[], Force, WaitForCopyState): 19 of
//     each synchronisation, all checked first.
// With a job script the methods change the repository at once and answer 4096 with a "Job" reference
// (P_ConcreteJob).
#pragma once

#include "sim/Repository.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxsim {
namespace settings {

struct SettingsStateOptions {
    // Every method answers 4096 with this job after its change; the job names a view it made
    // through CIM_AffectedJobElement.
    std::optional<JobScript> modifyJob;
};

// Adds P_ConsistencyGroupPiTView to the namespace (the other classes come from the E-Series fixture)
// and installs the four handlers.
void installSettingsStateMethods(Repository& repo, const std::string& ns, const std::string& prefix,
                                 const SettingsStateOptions& options = SettingsStateOptions());

// A new view of a PiT (as operation 5 makes it); returns the view.
kxcim::CIMObjectPath addPiTView(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit);
// The views based on a PiT, in creation order.
std::vector<kxcim::CIMObjectPath> viewsOf(const Repository& repo, const std::string& ns,
                                          const kxcim::CIMObjectPath& pit);
// Detaches a PiT view or consistency-group view (with its member views) as the detach method does,
// behind any client's back: the view goes with every association naming it, its mappings included.
void detachView(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& view);
// How many restores (operation 32768) from the PiT the array accepted.
std::uint64_t restoresOf(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit);
// How many of them restored the volume of that DeviceID (a PiT's source; a consistency-group PiT's
// volumes: those it holds a copy of).
std::uint64_t restoresOfVolume(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& pit,
                               const std::string& volumeId);
// The PiT a view is based on, or an empty path.
kxcim::CIMObjectPath pitOfView(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& view);
// The P_PiTViewSynchronized of a view, or an empty path.
kxcim::CIMObjectPath viewSyncOf(const Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& view);
// A consistency-group view of a replication group whose members are the given views; returns the
// P_CGPiTViewSynchronized path.
kxcim::CIMObjectPath addGroupPiTView(Repository& repo, const std::string& ns, const kxcim::CIMObjectPath& group,
                                     const std::vector<kxcim::CIMObjectPath>& memberViews);

}  // namespace settings
}  // namespace kxsim
