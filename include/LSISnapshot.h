// The E-Series snapshot object (LSISnapshot): the generic snapshot object plus the E-Series state of
// one device's step (PiT operation, PiT name and path, consistency-group mode and name) and the
// E-Series query object. Every LSISnapshot translates its errors with LsiSmisKxErrorMap.
#pragma once

#include "include/KxSnapshot.h"
#include "include/LSICimUtil.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The E-Series error table (sixteen rows, the last the end row).
extern const KX_SMIS_SNAP::KX_SMIS_ERROR_MAP LsiSmisKxErrorMap[16];

// What one batch call remembers of consistency-group PiT views (lsi_plugin/eseries/LsiCGViewMemory.h).
class LsiCGViewMemory;

// The names of a job's consistency groups, what a batch's group lookup found and where a group came
// from (lsi_plugin/eseries/LsiGroupName.h).
namespace lsi_eseries {
class JobGroupName;
struct GroupLookup;
enum class GroupOrigin;
}

// PiT operations of a step (LSISnapshot::m_PiTOperation).
constexpr int PIT_OP_CREATE = 7;
constexpr int PIT_OP_UNMAP = 14;
constexpr int PIT_OP_DELETE = 98;
constexpr int PIT_OP_REVERT = 32768;
constexpr int PIT_OP_UNSET = 99;

class LSISnapshot : public KX_SMIS_SNAP::Snapshot {
public:
    LSISnapshot();
    LSISnapshot(const LSISnapshot&) = default;
    LSISnapshot& operator=(const LSISnapshot&) = default;
    ~LSISnapshot() = default;

    // Installs the error table (not copied; it must outlive the object).
    void SetLSIErrorTable(const KX_SMIS_SNAP::KX_SMIS_ERROR_MAP* table) { m_pErrorMap = table; }

    // Engine capability bits: 1 snapshot, 2 clone.
    int GetCapability() const { return m_Capability; }
    void SetCapability(int capability) { m_Capability = capability; }

    // E-Series operations (PiT groups, PiTs, views, deletion, consistency groups, namespace,
    // shared secret, controller paths)

    // --- PiT groups and PiT creation ---
    // 1 prepared, 2 failed (both stored, except that a missing replication service leaves the status).
    int PreparePiT();
    // 0 the source's PiT group was made or exists; -1 members missing, no connection or an unknown
    // provider answer; 5 label too long; 650015 service or source not found; 1 exception or failed
    // job; else the plug-in code of the provider's answer. Never touches m_SnapStatus.
    int CreatePiTGroup();
    // 5 created (m_PiTPath and m_PiTName hold the new PiT), 6 failed; stored in m_SnapStatus.
    int CreatePiT();

    // Takes back the PiT of m_PiTName (m_PiTPath) that the host cannot record, by its name alone;
    // what stays is logged at error level and reported to the host. True when it was taken back.
    bool TakeBackPiT();
    // For GuardCreation: how a PiT named by the creation is taken back, and where a PiT that an
    // answer did not name may be (this copy's container: the source's PiT group, or in
    // consistency-group mode the group whose path m_PiTName holds before the creation), with the
    // container's newest PiT, which may be this call's or another job's.
    KX_SMIS_SNAP::KxCreatedObjects CreatedPiTs();
    // The PiTs of that container, oldest first (name -> path), for the report of a refused creation;
    // container: how it is named there. False when it could not be read (nothing reported to the host).
    bool ContainerPiTs(std::string& container, std::vector<std::pair<std::string, std::string>>& oldestFirst);
    // The PiT a creation's answer names: its "SettingsState" out-parameter, else the job's affected
    // element (name -> path into named; nothing when none can be read).
    void NamedByJob(const char* tag, const Pegasus::Array<Pegasus::CIMParamValue>& out,
                    const Pegasus::CIMObjectPath& job, KX_SMIS_SNAP::KxCreatedObjects::Listing& named);
    // The PiT group of the label on this object's array: its id names this array, or names none and
    // its source volume is on this array. Empty when none; raises when the groups cannot be read (a
    // refused login too). baseVolume, when given, receives the group's source volume (BaseVolume; empty
    // when it names none).
    Pegasus::CIMObjectPath FindPiTGroup(const std::string& className, const std::string& label,
                                        Pegasus::CIMObjectPath* baseVolume = nullptr);
    // The consistency group of m_ConsistencyGroupName on this object's array (name equal ignoring
    // case): a group of the same name on another array behind the provider is never taken.
    Pegasus::CIMObjectPath FindConsistencyGroup();
    // The PiT (consistency-group PiT) of m_PiTName in that class on this object's array: its
    // ElementName equal ignoring case, its id naming this array; a PiT of the same name on another
    // array behind the provider is never taken. Empty when none. util traces the lookup.
    Pegasus::CIMObjectPath FindOwnPiT(const std::string& pitClass, const KxCimUtil& util);
    // The source's ElementName (m_SourceFriendlyName, read when empty); raises when it cannot be read.
    std::string SourceNameStrict();

    // --- PiT views, modification and status ---
    // Settings-state operation on the PiT: 5 attaches a view (5 / 6), 32768 reverts (22 / 23);
    // stored in m_SnapStatus. A new view is recorded in m_TargetDevPath / m_TargetDev; an attach done that
    // named its view is 5 also when the read of the view's id fails (m_TargetDev empty, m_ViewIdUnread).
    int ModifyPiT(unsigned short operation);
    // What a replica synchronisation of the view came to: its status, and for a detach whether it is
    // unsettled: neither its job nor a read showed whether the view went (the status is then 21, with
    // 60541 naming the view). Reads as its status.
    struct ViewSync {
        int status = KXSO::SNAP_STATUS_FAILED;
        bool unsettled = false;
        operator int() const { return status; }
    };
    // Replica synchronisation of the source and its view: operation 19 detaches (20 / 21, status
    // untouched), others 5 / 6 (stored). A detach whose job's end no read showed counts only once a
    // read shows the view gone; otherwise it is 21, unsettled.
    ViewSync PiTViewSync(unsigned short operation, unsigned short waitForCopyState);
    // Whether a removal read shows the PiT (or group PiT) of that path or name gone from this array:
    // false when it is there or the read fails.
    bool PiTShownGone(const std::string& pitText);
    // A take-back of the PiT of that name and path settled by a removal read: true when the read shows
    // it gone; else false, with a line under tag saying what its deletion answered.
    bool TakenBackShownGone(const char* tag, const std::string& name, const std::string& path,
                            const std::string& answer);
    // 24 the PiT is no longer on the array, else 0.
    int GetPiTStatus();
    // The same; undecided is set when whether the PiT exists could not be read (0 then means "status
    // unknown", not "exists").
    int GetPiTStatus(bool& undecided);
    // True when a PiT view is based on the PiT.
    bool IsPiTAttached();
    // The same test for a deletion, failing closed: 1 PiT views are based on the PiT (viewPaths gets
    // each one's path, in the provider's order), 0 none, -1 it cannot be told (the PiT or its views
    // could not be read, no connection).
    int IsPiTAttachedForRemoval(std::vector<std::string>& viewPaths);
    // The existing view of the PiT (PiT-group mode: its P_PiTView, id its Name; consistency-group
    // mode: its group view, id its ElementName): 0 found (outputs written; the first of several), 1
    // none, -1 bad members, no connection or a read that failed.
    int GetPiTView(std::string& viewId, std::string& viewPath);
    // A view based on the PiT: its id (as GetPiTView gives it), its object path, and whether it is the
    // view the object names (m_TargetDevPath names the same object and m_TargetDev is its id).
    struct PiTViewFound {
        std::string id;
        std::string path;
        bool named = false;
    };
    // Every view based on the PiT, in the provider's order. Every read must answer: 0 read, 1 the PiT is
    // not on the object's array (no views), -1 bad members, no connection or a read that failed.
    int GetPiTViews(std::vector<PiTViewFound>& views);
    // Who maps the PiT view at viewPath (KxCimUtil::GetVolumeHosts), classified by this host's
    // initiators (KxViewMapping::Of: thisHostsPorts asked only when the view is mapped); Unreadable
    // when the mappings could not be read (the failure is held for the device).
    // settling: the read settles a method's outcome (the read after a hide), and its failure is its
    // verdict (Snapshot::RecordVerdict).
    KxViewMapping ReadViewMapping(const std::string& viewPath,
                                  const std::function<std::vector<std::string>()>& thisHostsPorts,
                                  bool settling = false);
    // Detaches and removes the view named by m_TargetDevPath (else m_TargetDev) from the source,
    // whatever the PiT operation: 20 done, 21 failed (a detach job whose end no read showed is done
    // only once a read shows the view gone). Members are left unchanged.
    int RemovePiTView();

    // --- deletion order ---
    // Deletes the PiT (or, with all, the group's PiTs) oldest first: 20 deleted or virtually
    // deleted, 21 failed. activePiTNames: names of the PiTs this control host still records. A PiT
    // that is not the oldest is virtually deleted; an older PiT that keeps it there unrecorded and
    // unviewed is named at error level. A read the deletion depends on that fails ends it with 21.
    // Without all, a 21 met where the PiT may have gone since the caller listed it (it, its group or
    // its group's PiTs not found, or a read of them failed) sets m_PiTMayBeGone: the caller settles it
    // by a read of the PiT. The line saying why it is not deleted is then m_PiTMayBeGone's, not reported.
    int DeletePiT(const std::vector<std::string>& activePiTNames, bool all);

    // --- consistency groups ---
    // True when a group's members are exactly sourceIds (its name into m_ConsistencyGroupName);
    // groupCount: the name's first digit, or without a match the most groups one source is in
    // (-2 for 4 or more), -1 on failure.
    bool GetConsistencyGroup(std::vector<std::string> sourceIds, short memberCount, int& groupCount);
    // As above; found tells what else the lookup learnt (the group a batch may join as found, the
    // source volume at the array's limit of groups).
    bool GetConsistencyGroup(std::vector<std::string> sourceIds, short memberCount, int& groupCount,
                             lsi_eseries::GroupLookup& found);
    // Removes the consistency groups an earlier, failed preparation of this job left on this array:
    // named as this job's (names.IsOurs), holding no consistency-group PiT and no view, every member
    // among sourceIds. Each of those reads must answer: a group whose reads fail stays. Answers how
    // many went (-1: the groups could not be listed, and the error-level line says that none of the
    // job's groups was looked at); one that was to be removed and stays is named at error level with
    // its path.
    int RemoveLeftoverGroups(const std::vector<std::string>& sourceIds, const lsi_eseries::JobGroupName& names);
    // 0 the group of m_ConsistencyGroupName exists or was made (its path into m_PiTName). A refusal of
    // "CreateGroup" is recorded as the provider's error.
    int CreateConsistencyGroup();
    // As above; origin tells where the group came from: made by this call's "CreateGroup" (its answer
    // or its job named it), found by its name before any creation, or found by its name after an
    // answer that was lost or named nothing (it may have been made by this call).
    int CreateConsistencyGroup(lsi_eseries::GroupOrigin& origin);
    // 0 the source is a member; 5 no group of the name on this array.
    int AddMembersToCG();
    // What a device's AddMembersToCG did to the group: nothing (not sent, the source a member already,
    // the provider refused it, or its outcome unread and the group's members read without it), added
    // ("AddMembers" done, or unread and the group's members read with it), or may have added (unread, and
    // the group's members could not be read); the group and member paths it sent.
    struct GroupJoin {
        enum Outcome { NotAdded, Added, MayBeAdded };
        Outcome outcome = NotAdded;
        std::string group;
        std::string member;
    };
    // Whatever AddMembers came to decides: done added the source, refused or never sent did not, and an
    // unread outcome (its answer lost or its login refused, its job no longer found, not read or still
    // running, 4096 naming no job) is settled by a read of the group's members (SettleJoin).
    int AddMembersToCG(GroupJoin& join);
    // An unread AddMembers settled by the group's members: listed, it counts as added (0); not listed, or
    // not read (join then MayBeAdded), the device fails (1) on the read's verdict.
    int SettleJoin(const char* tag, GroupJoin& join);
    int RemoveMembersFromCG();
    // Takes the source that join added back out of its group ("RemoveMembers"). Whatever it answered
    // (done, a refusal, a lost answer, a job whose end no read showed), it is settled by reading the
    // group's members: 1 not a member (taken back), 0 still a member, -1 unknown (the members could not
    // be read); why: what was met, for the line naming a source that stays.
    int TakeBackMember(const GroupJoin& join, std::string& why);
    // Whether the group that join names lists the object's source, read for a decision: 1 yes, 0 no,
    // -1 it could not be read (why: the read's answer).
    int GroupListsMember(const GroupJoin& join, std::string& why);
    // 0 deleted, or already gone (the groups were read and none has the name); 1 consistency-group
    // PiTs remain (checkPiTs), failed job, exception, also a failed read of the groups or of the group's
    // PiTs (the group stays; the reason is traced and the caller names the group).
    int DeleteConsistencyGroup(int checkPiTs);
    // What a removal of the group came to.
    struct GroupDeletion {
        int result = 1;         // as DeleteConsistencyGroup answers
        std::string groupPath;  // the group's object path once found ("" when it was not)
        // The group stays because it still holds consistency-group PiTs (checkPiTs).
        bool heldPiTs = false;
        // "DeleteGroup" went out and its outcome is unread: its answer lost, or no read of its job showed
        // the end (the group may be gone or not); unreadText says which.
        bool unread = false;
        std::string unreadText;
    };
    // As DeleteConsistencyGroup, telling what became of the group.
    GroupDeletion DeleteConsistencyGroupWithOutcome(int checkPiTs);
    // The group of m_ConsistencyGroupName on this array, read for a removal: 1 there (its path into
    // groupPath), 0 the groups were read and none has the name, -1 they could not be read.
    int ConsistencyGroupPresence(std::string& groupPath);
    // On the open connection: whether the group the object records (m_ConsistencyGroupName, and its
    // path in m_PiTName when that is one) is still on this array, read for a decision: 1 there, 0 the
    // groups were read and it is not among them (a group of the name that is another object is not
    // it), -1 they could not be read (said at error level with the read's answer). What the read
    // meets is held as a weak report.
    int RecordedGroupOnArray(const char* tag);

    // The volumes a consistency-group PiT holds a PiT of, once read: a batch reads them once for each
    // group PiT and every device of it looks its volume up in the same set.
    struct GroupPiTHoldings {
        bool read = false;
        // Their DeviceIDs in upper case (a DeviceID compares ignoring case).
        std::set<std::string> volumeIds;
        bool Holds(const std::string& volumeId) const;
    };
    // Reads which volumes the consistency-group PiT (m_PiTPath, else m_PiTName on this array) holds,
    // for a decision, unless held was read already: 1 read, -1 the read failed (its error is the
    // device's) or the group PiT is not on this array (the device's error says so, under tag).
    int ReadGroupPiTHoldings(const char* tag, GroupPiTHoldings& held);
    // Whether the consistency-group PiT holds a PiT of this device's source (m_SourceDev), held read
    // first when it has not been: 1 it does; 0 it does not, and the device's error says, under tag, that
    // the volume is no longer a member of the group and the devices must be prepared again; -1 as
    // ReadGroupPiTHoldings.
    int GroupPiTHoldsSource(const char* tag, GroupPiTHoldings& held);

    // --- consistency-group PiT views ---
    // Makes the member view of this device's source (in the group view at viewPath) the target:
    // 5 found, 6 not. With a batch's memory, the group view's member views are listed once per
    // memory and each member's source volume asked once.
    int GetTargetPiTView(const std::string& viewPath);
    int GetTargetPiTView(const std::string& viewPath, LsiCGViewMemory& memory);
    // 0 the consistency-group PiT has a view (the first listed: its ElementName and path written), 1
    // none, 2 the group PiT is not on the object's array, -1 failure. Which of several group views is a
    // copy's is the caller's to tell (mapping lists them all, GetPiTViews).
    int checkCGPiTViewCreated(std::string& viewName, std::string& viewPath);
    // A group view of the consistency-group PiT, with the object paths of its member views.
    struct GroupViewFound {
        std::string path;
        std::vector<std::string> members;
    };
    // Every group view of the consistency-group PiT (m_PiTName on this array), in the provider's order,
    // with its member views, read for a removal: 0 read, -1 not (the group PiT not found, bad members,
    // no connection, a read that failed).
    int GroupViewsForRemoval(std::vector<GroupViewFound>& views);
    // True when no member view of the group PiT's view is mapped to a host (revert: also without view).
    // Stops at the first member view still mapped. With a batch's memory, a member view found mapped
    // to no host earlier in the batch is not asked again.
    bool checkCGPiTViewMappings();
    bool checkCGPiTViewMappings(LsiCGViewMemory& memory);
    // The same; on false, mappedView receives the member view found mapped to a host ("" when the
    // answer is false because the mappings or the group view could not be read, or there is no view),
    // and *otherHost, when given, whether that host is another than this one (the initiator ports).
    bool checkCGPiTViewMappings(LsiCGViewMemory& memory, std::string& mappedView, bool* otherHost = nullptr);
    // The wanted property of the first instance of the class on this object's array whose property
    // equals the value (ignoring case); "" when none.
    std::string GetObjPropStrByName(std::string className, std::string propName, std::string propValue,
                                    std::string wanted);

    // --- array: controller paths, password, namespace, shared secret, class prefix ---
    bool GetLSICurrentControllerPath(std::string& controller);
    bool GetLSIPreferredControllerPath(std::string& controller);
    // Writes password into the array's CIM_SharedSecret; true when written. Never traced.
    bool SetArrayPW(std::string arrayName, std::string password);
    // The array namespace from m_ServicePath (fromServicePath) or from the interop namespace: 1 ran,
    // 0 connect failure or exception. A discovery that finds nothing restores the old namespace.
    int GetNamespaceFromInterop(std::string& nameSpace, bool fromServicePath);
    // Writes the host's (decrypted) array password into the provider's shared secret when they
    // differ: 1 replaced, 0 otherwise. Neither value is ever traced.
    int CheckAndUpdateArraySecret(KXSO::SnapInfo* snapInfo);
    // Rewrites the four stored paths (and the matching non-empty members) to the configured class
    // prefix and the connection's namespace; answers the prefix in use, "" on failure.
    std::string replaceClassPrefix(std::string& servicePath, std::string& sourcePath, std::string& poolPath,
                                   std::string& targetPath);

    // The "CreatePiTGroup" call of CreatePiTGroup and its answer: 0, 1 (failed job) or the plug-in
    // code of the provider's value (-1 unknown); creation follows what the provider said.
    int InvokeCreatePiTGroup(const char* tag, const char* method, const Pegasus::String& nameSpace,
                             const Pegasus::CIMObjectPath& service, const Pegasus::Array<Pegasus::CIMParamValue>& in,
                             KX_SMIS_SNAP::KxCreation& creation);

    // (end of E-Series operations)

private:
    // The steps of CreatePiT.
    // The device is prepared and has what the creation needs; false (the device's error set or the
    // missing parameters traced) when not.
    bool PiTCreationReady(const char* tag);
    // Why a PiT group found by the label after an unread creation is not one this call made for the
    // source volume: "" when it may be (of this source, holding no PiT); otherwise what shows it another's
    // (another volume's group, or one holding PiTs). Its PiTs are read for a decision: a failure raises.
    std::string NotMadeForSource(const Pegasus::CIMObjectPath& group, const Pegasus::CIMObjectPath& base,
                                 const Pegasus::CIMObjectPath& source, const std::string& prefix);
    // Whether a PiT group's base volume is the source volume: the same object, or a volume of the same
    // id on this array when the provider spells the class otherwise.
    bool IsSourceVolume(const Pegasus::CIMObjectPath& base, const Pegasus::CIMObjectPath& source);
    // Group mode: whether a read shows the group the preparation recorded (its path in m_PiTName, its
    // name m_ConsistencyGroupName) still on this array, before its path is sent as the PiT's source.
    // False with the device's error set: the group is gone (prepare again), or the read failed.
    bool RecordedGroupShown(const char* tag);
    // The arguments of the creating request: the source volume, or in group mode the group of m_PiTName.
    std::map<std::string, std::string> PiTCreationArgs() const;
    // The creating request and its answer, for GuardCreation: made follows what the provider said, and
    // m_PiTName / m_PiTPath the PiT it named.
    void SendPiTCreation(const char* tag, const std::map<std::string, std::string>& args,
                         KX_SMIS_SNAP::KxCreation& made);
    // A creating request that failed (result non-zero): lost, not sent, refused or its job failed; the
    // device's error and m_ErrorCode set, and what a failed job names into made.
    void PiTCreationFailed(const char* tag, int result, const KxMethodOutcome& request,
                           const Pegasus::CIMObjectPath& job, const Pegasus::Array<Pegasus::CIMParamValue>& out,
                           KX_SMIS_SNAP::KxCreation& made);
    // The creation's job watched to its end: true when it completed; otherwise its error set and what it
    // names into made.
    bool PiTJobCompleted(const char* tag, Pegasus::CIMObjectPath& job,
                         const Pegasus::Array<Pegasus::CIMParamValue>& out, KX_SMIS_SNAP::KxCreation& made);
    // Whether a look at the copy's container (the source's PiT group, or the consistency group) shows
    // it holding no PiT: false when it holds one or the look fails (what it meets is a weak report).
    bool ContainerShownWithoutPiT(const char* tag);
    // The PiT a successful creation names, taken as this copy's; one that names none is unnamed.
    void TakeNamedPiT(const char* tag, const Pegasus::CIMObjectPath& job,
                      const Pegasus::Array<Pegasus::CIMParamValue>& out, KX_SMIS_SNAP::KxCreation& made);

public:

    int m_Capability;
    LSICimUtil m_LSICimUtil;
    int m_PiTOperation;
    std::string m_PiTName;
    std::string m_PiTPath;
    bool m_ConsistencyMode;
    bool m_ConsistencyGroupCreated;
    std::string m_ConsistencyGroupName;
    // The last CreatePiT was answered success (or its job completed) but named no PiT.
    bool m_PiTUnnamed = false;
    // What the creating request of the last CreatePiT came to (before its job was followed).
    KxMethodOutcome m_CreationRequest;
    // What the last ModifyPiT's ModifySettingsDefineState came to (its job followed).
    KxMethodOutcome m_PiTModification;
    // After an attach whose answer named its view: why that view's id could not be read ("" when it was).
    // The view is this call's all the same (m_TargetDevPath holds it, m_TargetDev is empty).
    std::string m_ViewIdUnread;
    // The provider was shown to list the object's array in this call (a deletion's read, or a deletion
    // of another device of the call on the same array): DeletePiT does not ask again.
    bool m_ArrayShownListed = false;
    // Set by the last DeletePiT (see there): the line saying why the PiT is not deleted ("" when a read's
    // failure held for the device says it); unset when the PiT cannot have gone unseen.
    std::optional<std::string> m_PiTMayBeGone;
};
