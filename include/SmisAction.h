// The SMI-S actions on volumes, masking views and replicas (SmisAction).
//
// Every action takes the caller's connected KxCimConnection by reference and a vector of positional
// text arguments, resolves the provider objects it needs through the KxCimUtil queries, invokes one
// extrinsic method of a provider service, may follow the job the provider starts, and answers an int
// code (the result codes below, or the provider's return value / the job's final state unchanged).
//
// Shared calling frame (the members of the "frame" block):
// - Optional argument: absent when the vector is too short or its text contains "null" (a
//   case-sensitive substring test). Reading an argument past the end gives the empty text.
// - Method invocation: InvokeActionMethod sends the call on the connection's current client in the
//   given namespace and traces the return value; for LSI-family providers the caller may ask it to
//   hold m_Lock around the call and the reading and tracing of its return value (a scoped guard, so the
//   lock is released also when the call throws).
// - Outcome: FinishActionMethod traces the out-parameters, follows a started job and makes the IBM SVC
//   error report for a refusal. A followed job whose end no read showed (no longer found, still running
//   when the tries are used up, unreadable, or none named) answers SMIS_ERR_INTERNAL, never 0, in every
//   operation: the caller decides on LastOutcome and settles an unread outcome by a read of its own.
// - Outer handlers: KX_ACTION_CATCH(tag, style, method, result) writes the operation's own handler
//   texts (KxActionHandlerStyle) and returns result; nothing is rethrown. The failure is held for the
//   device as well (KxCimUtil::HoldFailure): the result value alone would not say whether the
//   provider's answer was lost, a login refused or an error answered.
#pragma once

#include "cim/Pegasus.h"
#include "include/KxCimConnection.h"
#include "include/KxCimUtil.h"
#include "include/KxCriticalSection.h"
#include "include/KxSmisJob.h"
#include "include/SmisEternusTypes.h"
#include "include/SmisSyncTypes.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

// Result codes of the actions (besides 0, success, and the provider's own return values).
constexpr int SMIS_ERR_INTERNAL = 1;
constexpr int SMIS_ERR_INVALID_PARAM = 5;
constexpr int SMIS_RET_JOB_STARTED = 4096;
constexpr int SMIS_RET_INVALID_LUN_ID = 4097;
constexpr int SMIS_RET_INVALID_INITIATOR = 4098;
constexpr int SMIS_ERR_HOST_MAPPINGS_FOUND = 650006;
constexpr int SMIS_ERR_MAPPING_NOT_FOUND = 650007;
constexpr int SMIS_ERR_VOLUME_NOT_FOUND = 650008;
constexpr int SMIS_ERR_INSUFFICIENT_PARAMS = 650009;
constexpr int SMIS_ERR_NOT_IN_REPOSITORY = 650015;

// A text read as one decimal number through a string stream: leading blanks skipped, reading stops at
// the first character that cannot continue the number ("7rc" reads 7), no leading number reads 0, and
// a number beyond the type's range reads the type's maximum (minimum for a negative one).
template <typename T>
T str2num(const std::string& text) {
    std::istringstream in(text);
    T value = T();
    in >> value;
    return value;
}

// The texts of an operation's outer handlers (CIMException / other Pegasus Exception / anything else).
enum KxActionHandlerStyle {
    // "%s: %s: %d: Caught CIMException: %s: %s" / "%s: %s: %d: Caught Exception: %s" /
    // "%s: Caught unknown Exception" (CreateStorageVolume, DeleteVol)
    KX_HANDLERS_METHOD_FILE,
    // as KX_HANDLERS_METHOD_FILE, unknown: "%s : Caught unknown exception" (HidePaths, synchronized sets)
    KX_HANDLERS_METHOD_FILE_LOWER,
    // "%s:%s:%d: Caught CIMException: %s: %s" / "%s:%s:%d: Caught Exception: %s" /
    // "%s: Caught unknown Exception" (AttachModRep)
    KX_HANDLERS_METHOD_FILE_TIGHT,
    // "%s %s: %d: Caught CIMException: %s: %s" / "%s: %d: Caught Exception: %s" /
    // "%s: Caught unknown Exception" (ExposePaths, ExposeLUsToCollections, Hide3PARPath)
    KX_HANDLERS_METHOD_BLANK_FILE,
    // "%s: %d: Caught CIMException: %s: %s" / "%s: %d: Caught Exception: %s" /
    // "%s: Caught unknown Exception" (ModifySync, CreateReplica, CreateElementReplica, the two
    // hardware-id collection creators)
    KX_HANDLERS_FILE,
    // as KX_HANDLERS_FILE, unknown: "Caught unknown Exception" (DetachVol, IsLunMapped, ...)
    KX_HANDLERS_FILE_PLAIN_UNKNOWN,
    // as KX_HANDLERS_FILE, unknown: "%s: %d: Caught unknown Exception" (file, line)
    // (CreateStorageVolParams)
    KX_HANDLERS_FILE_LINE_UNKNOWN,
};

// Catch clauses of an action's outer handlers, to follow its guarded try block inside a member of
// SmisAction: each traces the caught exception with the style's texts under tag (method is the
// method name the texts carry), holds the failure for the device (HoldActionFailure), and returns
// result.
#define KX_ACTION_CATCH(tag, style, method, result)                                              \
    catch (const Pegasus::CIMException& kxCaught) {                                              \
        this->TraceActionCIMException((tag), (style), (method), KX_SOURCE_FILE, __LINE__, kxCaught); \
        this->HoldActionFailure((tag), kxCaught);                                                \
        return result;                                                                           \
    }                                                                                            \
    catch (const Pegasus::Exception& kxCaught) {                                                 \
        this->TraceActionException((tag), (style), (method), KX_SOURCE_FILE, __LINE__, kxCaught); \
        this->HoldActionFailure((tag), kxCaught);                                                \
        return result;                                                                           \
    }                                                                                            \
    catch (...) {                                                                                \
        this->TraceActionUnknown((tag), (style), (method), KX_SOURCE_FILE, __LINE__);            \
        return result;                                                                           \
    }

class SmisAction : public KxSmisJob {
public:
    SmisAction() : m_OpType(0) {}
    SmisAction(const SmisAction&) = default;
    SmisAction& operator=(const SmisAction&) = default;

    // The operation type (0; nothing writes it).
    short GetOpType() const { return m_OpType; }

    // Held, for LSI-family providers only, around the method invocation (and the reading of its
    // return value) of volume creation, replica creation and replica attachment; never together with
    // another lock.
    static KxCriticalSection m_Lock;

    // --- frame ---

    // True when the optional argument is absent: index past the end, or its text contains "null".
    static bool IsArgAbsent(const std::vector<std::string>& args, size_t index);
    // The argument's text; empty past the end of the vector.
    static std::string ArgAt(const std::vector<std::string>& args, size_t index);
    // Sends method on servicePath through the connection's current client in nameSpace and reads its
    // return value (GetRetVal): every extrinsic method of the layer goes out here. What it came to is
    // kept as the object's last outcome (LastOutcome): done (0), refused (another value, a CIM error, an
    // HTTP error status: the provider's refusal is noted, NoteMethodRefused), unread (the answer lost or
    // the login refused), not sent (no connection); 4096 leaves it unread until its job is followed
    // (FollowMethodJob). The exception of a request that failed passes to the caller, whose handlers
    // turn it into the action's failure value.
    Pegasus::Uint32 SendMethod(KxCimConnection& conn, const Pegasus::CIMNamespaceName& nameSpace,
                               const Pegasus::CIMObjectPath& servicePath, const char* method,
                               const Pegasus::Array<Pegasus::CIMParamValue>& inParams,
                               Pegasus::Array<Pegasus::CIMParamValue>& outParams);
    // Waits for the job the last method started (its "Job" out-parameter, kept in the last outcome) on
    // watcher (this object when null), never raising, and answers the outcome it leaves: done (a read
    // showed the job completed), refused (a read showed it ending in another state: jobEnd) or unread
    // (the method named no job, which is not read; the job no longer found, still running when the
    // tries were used up, or a read of it failed before one showed its end). A read that failed is held
    // for the device as a read the call gets past (HoldPassedRead): the caller settles an unread outcome
    // or reports it.
    const KxMethodOutcome& FollowMethodJob(KxCimConnection& conn, const char* tag, int jobTries, int jobIntervalSecs,
                                           KxSmisJob* watcher = nullptr);
    // The outcome of the last method sent by this object (see SendMethod, FollowMethodJob).
    const KxMethodOutcome& LastOutcome() const { return m_LastOutcome; }
    // The read that settles an unread outcome goes on a new connection when the answer was lost (the lost
    // answer took the connection along); false when none could be opened.
    bool ReconnectAfterLostAnswer(KxCimConnection& conn);
    // An action that stops before it sends because a read choosing what it acts on failed or found
    // nothing: the last outcome stays not sent, its text saying why (for the device's report).
    void NoteUnsentBecause(const std::string& why) {
        if (!m_LastOutcome.sent()) m_LastOutcome.text = why;
    }
    // Forgets it: an action that stops before it sends reads as not sent.
    void ForgetOutcome() {
        m_LastOutcome = KxMethodOutcome();
        m_SendFailed = false;
    }
    // The failure an action's handlers caught, held for the device as HoldFailure holds it. While the
    // caller settles an unread outcome itself (SettlesUnread), the method's own unread answer (lost, or
    // the login refused) is held as a read the call gets past instead: the caller's verdict, or its report
    // of the unread answer (kept in the last outcome, see Snapshot::setAnswerError), is the device's.
    void HoldActionFailure(const char* tag, const Pegasus::Exception& e);
    // For the length of one caller's method call: it settles an unread outcome with a read of its own.
    class SettlesUnread {
    public:
        explicit SettlesUnread(SmisAction& action) : m_Action(action), m_Before(action.m_SettlesUnread) {
            action.m_SettlesUnread = true;
        }
        ~SettlesUnread() { m_Action.m_SettlesUnread = m_Before; }
        SettlesUnread(const SettlesUnread&) = delete;
        SettlesUnread& operator=(const SettlesUnread&) = delete;

    private:
        SmisAction& m_Action;
        bool m_Before;
    };

    // SendMethod, with the return value traced at error level with retValFormat (method name, the value
    // twice, the number of out-parameters); traceLabel, when given, stands for the method name in that
    // trace. With lockAction, m_Lock is held from just before the call until that trace is written.
    // Exceptions pass to the caller (the lock released).
    Pegasus::Uint32 InvokeActionMethod(KxCimConnection& conn, const Pegasus::CIMNamespaceName& nameSpace,
                                       const Pegasus::CIMObjectPath& servicePath, const char* method,
                                       const Pegasus::Array<Pegasus::CIMParamValue>& inParams,
                                       Pegasus::Array<Pegasus::CIMParamValue>& outParams, const char* tag,
                                       bool lockAction = false,
                                       const char* retValFormat = kRetValFormat,
                                       const char* traceLabel = nullptr);
    static const char* const kRetValFormat;  // "%s: RetVal = %u (0x%x),  outParams size = %u"

    // Outcome of a job-following operation's return value:
    //   0: out-parameters at normal level, answers 0;
    //   4096: "%s: Job started", out-parameters at normal level, the job ("Job" out-parameter) followed
    //     with jobTries polls jobIntervalSecs apart on watcher (this object when null): completed answers
    //     0; another end state answers notCompletedResult, or the state itself when that is negative;
    //     an unread outcome (no job named, the job no longer found, still running after the tries, a
    //     read of it failed) answers SMIS_ERR_INTERNAL, never 0, with a line saying so: a caller decides
    //     on LastOutcome and settles an unread one by a read;
    //   other: "%s: Method failed, retVal = %u (0x%x)", the IBM SVC error report when vendorId is
    //     IBMTSSVC, out-parameters at error level; answers the value.
    int FinishActionMethod(KxCimConnection& conn, const char* tag, const char* method, Pegasus::Uint32 retVal,
                           Pegasus::Array<Pegasus::CIMParamValue>& outParams, unsigned int vendorId, int jobTries,
                           int jobIntervalSecs, KxSmisJob* watcher = nullptr, int notCompletedResult = -1);

    // IBM SVC error report of a refusal: "Error: %s" with the error-table text of retVal, and the code
    // and text reported to the host when a host logger is set.
    void ReportIBMSVCError(const char* tag, Pegasus::Uint32 retVal) const;

    // A volume argument: an object-path text is used unchanged (no query); a text whose parse fails
    // with "malformed" is a UUID, traced "Supplied source volume is not a object path, assuming
    // UUID(Name)" at normal level and looked up by "Name": on every system (ignoring case) when
    // systemName is null, else on that system (inexact match). The empty path when not found. Other
    // parse errors pass to the caller.
    Pegasus::CIMObjectPath ResolveVolumeArg(KxCimConnection& conn, const char* tag, const std::string& text,
                                            const std::string* systemName);

    // The outer-handler lines of style (see KxActionHandlerStyle), error level, under tag.
    void TraceActionCIMException(const char* tag, KxActionHandlerStyle style, const char* method, const char* file,
                                 int line, const Pegasus::CIMException& e) const;
    void TraceActionException(const char* tag, KxActionHandlerStyle style, const char* method, const char* file,
                              int line, const Pegasus::Exception& e) const;
    void TraceActionUnknown(const char* tag, KxActionHandlerStyle style, const char* method, const char* file,
                            int line) const;

    // --- provisioning (S1) ---

    // Target-volume parameters: appends to volParams [system, new name, pool path, size in bytes,
    // goal or "null", vendor extras...] for a new volume shaped like the source (path text or UUID).
    // args: [SystemName, NewVolName, DGName ("null": the source's pool), type (optional)].
    int CreateStorageVolParams(KxCimConnection& conn, std::vector<std::string>& args, std::string sourceVolume,
                               std::vector<std::string>& volParams);
    // 3PAR thin / fully provisioned setting of the pool: false when found (goal set), true when not.
    bool Get3PARStorageSettings(KxCimConnection& conn, Pegasus::CIMObjectPath& goal, const char* poolName, bool thin);
    // Volume creation ("CreateOrModifyElementFromStoragePool") from the volume-parameter vector; the
    // new volume's path text goes to newVolPath when the provider answered 0 or 4096.
    int CreateStorageVolume(KxCimConnection& conn, std::vector<std::string>& args, std::string& newVolPath);
    // Volume deletion ("ReturnToStoragePool"); args: [SystemName, VolumeID (path text or UUID)].
    int DeleteVol(KxCimConnection& conn, std::vector<std::string>& args);
    // IBM SVC: the "Standard" storage-volume setting; true when found (goal set). Never throws.
    bool CheckAndGetTargetGoal(KxCimConnection& conn, Pegasus::CIMObjectPath& goal);
    // Firmware version and build number of the system's software identity; always 0. Never throws.
    int GetVersionStrings(KxCimConnection& conn, const char* systemName, std::string& version,
                          unsigned short& buildNumber);
    // IBM SVC: the node whose "Name" key ends, after its first ":", with nodeId; 1 found, else 0.
    int GetPreferredNodeForIBMSVC(KxCimConnection& conn, const std::string& nodeId, std::string& nodePath);

private:
    // The IBM SVC settings step of the target-volume parameters; 0 or 1.
    int IBMSVCTargetVolSettings(KxCimConnection& conn, std::vector<std::string>& args,
                                const Pegasus::CIMObjectPath& sourcePath, bool spaceEfficient,
                                std::vector<std::string>& volParams);
    // The preferred controller of an LSI-family source: a path text or "null".
    std::string LSIPreferredController(KxCimConnection& conn, const Pegasus::CIMObjectPath& sourcePath,
                                       const std::string& sourceText, unsigned int vendorId);
    // The IBM SVC space-efficient in-parameters of volume creation for volume type volType.
    void AddIBMSVCSpaceEfficientParams(KxCimConnection& conn, const std::string& volType,
                                       Pegasus::Array<Pegasus::CIMParamValue>& in);

public:
    // --- masking (S2) ---

    // Exposing volumes to a host ("ExposePaths" on the controller-configuration service), into the view
    // through which the host's ports already see the array, or into a new view made from the ports.
    // args: [SystemName, LunNameList, InitiatorPortList, DevNumList, DevAccList, TargetPortList,
    // ViewCtlrList (view DeviceIDs)]; the first three required. No job is followed (4096 answered as it
    // came; its path into *job when given); a refusal without a view answers SMIS_RET_INVALID_INITIATOR.
    int ExposePaths(KxCimConnection& conn, std::vector<std::string>& args, Pegasus::CIMObjectPath* job = nullptr);
    // Whether the volume is mapped: 0 to the given ports (or, without ports, to any host),
    // SMIS_ERR_HOST_MAPPINGS_FOUND only to other hosts, SMIS_ERR_MAPPING_NOT_FOUND to none. Reads only.
    // args: [SystemName, volName (path text or UUID), initiatorPortsList].
    int IsLunMapped(KxCimConnection& conn, std::vector<std::string>& args);
    // Hiding volumes from a host ("HidePaths") through the view the discovery finds for them.
    // args: [SystemName, VolNameList, InitiatorPortList, TargetPortList, ViewCtlrList, volume path];
    // the first two required. SMIS_ERR_MAPPING_NOT_FOUND when no view was found (nothing sent).
    int HidePaths(KxCimConnection& conn, std::vector<std::string>& args);

    // Hardware-id collections (no caller in the plug-in). No argument is optional, no job followed.
    // "CreateHardwareIDCollection" of an empty collection named collectionName.
    int CreateStorageHardwareIDCollection(KxCimConnection& conn, std::string systemName, std::string collectionName);
    // "AddHardwareIDsToCollection"; args: [SystemName, collection name, comma-separated port ids];
    // the collection is created first when no collection of that name exists.
    int AddPortsToHardwareIDCollection(KxCimConnection& conn, std::vector<std::string>& args);
    // "ExposeLUsToStorageHardwareIDCollection"; args: [SystemName, collection names, volume names,
    // device accesses], lists comma-separated.
    int ExposeLUsToCollections(KxCimConnection& conn, std::vector<std::string>& args);
    // Does nothing: 0.
    int DeleteHardwareIDCollection(KxCimConnection& conn, std::string systemName, std::string collectionName);
    // "HidePaths" of the volumes from one view, then, when refused, the same parameters through
    // "HideLUsFromStorageHardwareIDCollection", whose answer is the result.
    int Hide3PARPath(KxCimConnection& conn, Pegasus::CIMObjectPath& systemPath, Pegasus::Array<Pegasus::String>& volNames,
                     Pegasus::CIMObjectPath& viewPath);

    // --- replica creation, copy-type check, replica attachment (T1) ---

    // Argument check of the replica preparation: at least four arguments and the system's
    // CIM_StorageConfigurationService found (into servicePath). No handler: exceptions pass on.
    bool ValidateCreateReplica(KxCimConnection& conn, std::vector<std::string>& args,
                               Pegasus::CIMObjectPath& servicePath);
    // Replica preparation. args: [systemName, NewElementName, CopyType, SourceVolume (path text or
    // UUID), TargetSettingId (InstanceID, optional), TargetPoolId (ElementName, optional)]. On true
    // appends [service path, element name, copy type, source path, setting path or "null", pool path
    // or "null"] to prepared (the source's own pool when no pool is named); false appends nothing.
    bool PrepareCreateReplica(KxCimConnection& conn, std::vector<std::string>& args,
                              std::vector<std::string>& prepared);
    // "CreateReplica" on the service from the prepared vector (entries 4 and 5 optional). 0 with the
    // new replica's path text in targetPath; 1 when its job ends in another state than 7 (targetPath
    // already written) or on an exception; 5 with fewer than four arguments; else the provider's value.
    int CreateReplica(KxCimConnection& conn, std::vector<std::string>& args, std::string& targetPath);
    // Whether some CIM_StorageReplicationCapabilities instance supports the copy type.
    // args: [SystemName, CopyType]. 0 supported, 1 not (or exception), 650009, 650015 (no system).
    int IsCopyTypeSupported(KxCimConnection& conn, std::vector<std::string>& args);
    // Attaches an existing volume as replica of a source ("AttachOrModifyReplica"; "AttachReplica" on
    // HP EVA and IBM SVC). args: [SystemName, CopyType, SrcVol, RepVol] (path texts or UUIDs of the
    // system's volumes). 0 with the pair's synchronisation path text in syncPath; 650009, 650015, the
    // provider's value, the job's final state, or 1 on an exception (syncPath then untouched).
    int AttachModRep(KxCimConnection& conn, std::vector<std::string>& args, std::string& syncPath);

private:
    // HP EVA goal of a replica without a given setting; the empty path for none.
    Pegasus::CIMObjectPath HPEVAReplicaGoal(KxCimConnection& conn, int copyType, const std::string& sourceText,
                                            const Pegasus::CIMObjectPath& sourcePath);
    // The IBM SVC in-parameters of an attachment; answers the copy type to send.
    Pegasus::Uint16 AddIBMSVCAttachParams(KxCimConnection& conn, Pegasus::Uint16 copyType,
                                          const Pegasus::CIMObjectPath& replicaPath,
                                          Pegasus::Array<Pegasus::CIMParamValue>& in);

public:
    // (end of T1 members)

    // --- synchronisation control, synchronized sets (T2) ---

    // "ModifySynchronization" of a pair. args: [SystemName, OpType (decimal), SrcVol, RepVol (path
    // texts or UUIDs of any system), "Restore" (IBM SVC restore flag, optional)]. 3PAR detach (2):
    // resynchronises (4) first. IBM SVC codes 2, 8, 32769 carry "Force". Follows the job unless
    // noWait. 0, 650009, 650015 (service, volume or pair not found), the 3PAR resync result, the
    // provider's value, the job's final state, or 1 on an exception.
    int ModifySync(KxCimConnection& conn, std::vector<std::string>& args, bool noWait);
    // ModifySync of [args[0], "2", args[1], args[2]], waiting. args: [SystemName, SrcVolumeID,
    // RepVolumeID]; 650009 with fewer than three.
    int DetachVol(KxCimConnection& conn, std::vector<std::string>& args);
    // One prepared "ModifySynchronization" call, its job watched 60 times 1 second apart. 0, the job's
    // final state, or the provider's value. No handler: exceptions pass to the caller.
    int ReSync(KxCimConnection& conn, const Pegasus::CIMNamespaceName& nameSpace,
               const Pegasus::CIMObjectPath& servicePath, const Pegasus::Array<Pegasus::CIMParamValue>& inParams);

    // Synchronized sets on the system's CIM_StorageConfigurationService; no job is followed (4096
    // answered as it came). 0, the provider's value, 650009 (SystemName or SetName empty), 650015
    // (no service; add or remove without FcMappingPath), 1 on an exception.
    // "CreateSynchronizedSet": SetPath receives the "Set" reference on 0.
    int CreateSynchronizedSet(KxCimConnection& conn, CreateSynchronizedSet_PARAMS& params);
    // "ModifySynchronizedSet": adds (0) or removes (1) the synchronisation FcMappingPath.
    int ModifySynchronizedSet(KxCimConnection& conn, ModifySynchronizedSet_PARAMS& params);
    // "DeleteSynchronizedSet" with "Force" true.
    int DeleteSynchronizedSet(KxCimConnection& conn, DeleteSynchronizedSet_PARAMS& params);

private:
    // The IBM SVC "Force" flag of ModifySync for operation code 2, 8 or 32769.
    bool IBMSVCForceFlag(KxCimConnection& conn, Pegasus::Uint16 operation, const Pegasus::CIMObjectPath& syncPath);
    // The set of a modification or deletion: SetPath parsed, or, when empty or malformed, the first
    // instance of setClass whose ElementName is setName. Other parse errors pass to the caller.
    Pegasus::CIMObjectPath ResolveSynchronizedSet(KxCimConnection& conn, const char* tag, const std::string& setPath,
                                                  const std::string& setName, const char* setClass);

public:
    // (end of T2 members)

    // --- element replica target selection and creation (T3) ---

    // ETERNUS element replicas: true when args holds at least four texts and the system (args[0]) has
    // a "FUJITSU_ReplicationService" (its path in servicePath). Exceptions pass to the caller.
    bool ValidateCreateElementReplica(KxCimConnection& conn, std::vector<std::string>& args,
                                      Pegasus::CIMObjectPath& servicePath);
    // Chooses the target of an ETERNUS element replica: a volume already paired with the source
    // (mode 4), a free volume set aside on the array (mode 0) or, for a clone, a new volume (mode 3).
    // args: [SystemName, NewElementName, CopyType (4, 5, 8), SourceVolume (path text or UUID),
    // pool name or "", excluded UIDs text, "1" when the pool is forced]. On true appends
    // [service path, args[1], args[2], source path, target UID, target path, mode]; false on any failure
    // (out untouched).
    bool PrepareCreateElementReplica(KxCimConnection& conn, std::vector<std::string>& args,
                                     std::vector<std::string>& out);
    // "CreateElementReplica" on the replication service. args: [service path text, element name,
    // sync/copy type, source (path text or UUID), target path text or "", system name, target pool path
    // text or ""]. The replica's path text goes to replicaPath when the provider answered 0 or 4096.
    int CreateElementReplica(KxCimConnection& conn, std::vector<std::string>& args, std::string& replicaPath);

    // ETERNUS target search. args: [SystemName, source (path text or UUID), CopyType, excluded UIDs].
    // Paired target of the source: 0 found (targetUid, targetPath written), 1 none or an exception,
    // 5 bad arguments or source not found.
    int getEligibleTargetLunsMode2(KxCimConnection& conn, std::vector<std::string>& args, std::string& targetUid,
                                   std::string& targetPath);
    // Free volumes of the source's size, appended by kind and label; sourceIsTpv set (never cleared)
    // for a thin source. 0 done, 5 bad arguments or source not found, SMIS_ERR_NOT_IN_REPOSITORY for a
    // missing property; provider errors pass to the caller.
    int getEligibleTargetLuns(KxCimConnection& conn, std::vector<std::string>& args,
                              std::vector<_EternusLun>& sdvLabelled, std::vector<_EternusLun>& sdv,
                              std::vector<_EternusLun>& stdLabelled, std::vector<_EternusLun>& standard,
                              std::vector<_EternusLun>& tpvLabelled, std::vector<_EternusLun>& tpv,
                              bool& sourceIsTpv);
    // args: [SystemName, UID, label (unused)]: true when no synchronisation and no view uses the
    // volume. Never throws (an error counts as not free).
    bool IsLunAvailable(KxCimConnection& conn, std::vector<std::string>& args);
    // args: [SystemName, pool path text]: appends to uids the uid of each candidate whose objectPath
    // occurs in the Dependent of an association whose Antecedent contains the pool path text (once per
    // such association). 0, or SMIS_ERR_INSUFFICIENT_PARAMS with fewer than two texts. No provider call.
    int filterLunsByDG(KxCimConnection& conn, std::vector<std::string>& args,
                       const Pegasus::Array<Pegasus::CIMInstance>& assocs, const std::vector<_EternusLun>& candidates,
                       std::vector<std::string>& uids);
    // One normal-level line "title (a, b, )"; nothing for an empty list.
    void printListofLuns(const std::string& title, const std::vector<std::string>& list);
    void printListofLuns(const std::string& title, const std::vector<_EternusLun>& list);

private:
    // The ETERNUS volume label (host SMCONFIG_NAME_VOLUME_LABEL_PREFIX, replaced by the registry
    // ETERNUS_USE_VOLUME_LABEL when that key exists), cut to 10 characters; empty when none is set.
    std::string ReadEternusVolumeLabel(const char* tag);
    // The volume-selection step of PrepareCreateElementReplica: the candidates narrowed to the named
    // pool (with the fall-back to the whole array), the chosen UID or empty.
    std::string SelectEternusTargetFromPool(KxCimConnection& conn, const std::vector<std::string>& args,
                                            const std::string& sourceText, unsigned short copyType,
                                            const std::string& poolName, bool poolForced,
                                            const std::vector<_EternusLun>& sdvL, const std::vector<_EternusLun>& sdv,
                                            const std::vector<_EternusLun>& stdL, const std::vector<_EternusLun>& stdV,
                                            const std::vector<_EternusLun>& tpvL, const std::vector<_EternusLun>& tpv,
                                            bool sourceIsTpv);

public:
    // (end of T3 members)

    // --- synchronisation aspects (U1) ---

    // "CreateSynchronizationAspect" on the system's replication service: a PiT of one volume or of one
    // replication group. Named arguments ("null" text means not given, except where marked):
    // "SystemName", "Name", "SyncType" (required; counts whenever present), "mode", "SourceElement"
    // (path text or Name; counts whenever present), "SourceGroup" (path text or ElementName; selects
    // the group form), "ServiceAccessPoint" (counts whenever present; sent as a null reference),
    // "replicationSettingData" (traced only), "consistency". At least three entries.
    // 0 (also a job started by a non-EMC provider, or an EMC job that completed or outlived 10 polls);
    // 5 (no SyncType); 650009 (too few entries); 650015 (service, volume or group not found); 1 (an
    // exception); a watched job's final state; else the provider's value. Out-parameters replace out.
    int CreateSynchronizationAspect(KxCimConnection& conn, const std::map<std::string, std::string>& args,
                                    Pegasus::Array<Pegasus::CIMParamValue>& out);
    // "CreateListSynchronizationAspect": PiTs of a list of volumes in one request. Named arguments:
    // "SystemName", "ServicePath" (used unchanged when given), "Names" and "SourceElements" ("|"-
    // separated; "SourceElements" counts whenever present), "SyncType" (required), "Mode",
    // "ServiceAccessPoint", "replicationSettingData", "Consistency", "WatchJobRetryAttempts" (job
    // polls when above 10). At least three entries. A started job is always watched. Results as above.
    int CreateListSynchronizationAspect(KxCimConnection& conn, const std::map<std::string, std::string>& args,
                                        Pegasus::Array<Pegasus::CIMParamValue>& out);

private:
    // The outcome of a return value of the two operations: 0 and failures traced, a started job
    // watched with jobTries polls 1 second apart when watchJob (its final state 7 answers 0).
    int FinishAspectMethod(KxCimConnection& conn, const char* tag, const char* method, Pegasus::Uint32 retVal,
                           Pegasus::Array<Pegasus::CIMParamValue>& out, bool watchJob, int jobTries);

public:
    // (end of U1 members)

    // --- settings-state modification, PiT-view replica synchronisation (U2) ---

    // One source/target pair of ModifyListSynchronization (extra is read by no operation).
    struct _ReplicationPair {
        std::string source;  // source volume: object-path text or UUID (Name)
        std::string target;  // target volume, same forms
        std::string extra;
    };
    // Argument record of ModifyListSynchronization.
    struct _ModListSyncParams {
        std::string systemName;              // required
        std::string servicePath;             // replication-service path text; empty: looked up
        Pegasus::Uint16 operation = 0;       // Operation
        Pegasus::Uint16 waitForCopyState = 0;  // WaitForCopyState (null for 0 on EMC)
        std::vector<_ReplicationPair> pairs;  // at least one, sent in order
        bool force = false;                  // Force
    };

    // "ModifySettingsDefineState" of one PiT (E-Series). Named arguments (no text means "null"):
    // "SystemName", "Operation" (required), "sourceElement" (ElementName of the source volume, else of
    // the consistency group), "targetSyncData" (ElementName of the PiT, required), "targetElement"
    // (path text or Name; operation 5 sends its PiT-view synchronisation), "WaitForCopyState".
    // At least four entries. 0; 5 (too few, no operation, several settings states); 650009 (no
    // targetSyncData); 650015 (service, source, PiT, settings state, target or view sync not found);
    // 1 (job not completed, exception); else the provider's value. Out-parameters replace out.
    int ModifySettingDefineState(KxCimConnection& conn, const std::map<std::string, std::string>& args,
                                 Pegasus::Array<Pegasus::CIMParamValue>& out);
    // "ModifyListSettingsDefineState": "targetSyncData", "targetElement" and "ElementNames" are
    // "|"-separated lists; "ServicePath", "targetElement" and "ElementNames" of "null" are absent.
    // At least three entries. Results as the single form.
    int ModifyListSettingsDefineState(KxCimConnection& conn, const std::map<std::string, std::string>& args,
                                      Pegasus::Array<Pegasus::CIMParamValue>& out);
    // "ModifyReplicaSynchronization" of a pair. args: [SystemName, OpType, SrcVol, RepVol (path texts
    // or UUIDs), WaitForCopyState, "1" for Force (optional), "1" when RepVol is a member view of a
    // consistency-group view (optional)], texts taken as they are. LSI family: the replica's PiT-view
    // synchronisation (consistency-group view first) is sent, found by reads that must all answer (one
    // that fails sends nothing, and the last outcome's text says which); a member view in no group view
    // is not sent alone (650015). noWait: a started job answers 0. 0, 650009, 650015, the provider's
    // value, the job's final state, or 1 on an exception.
    int ModifyReplicaSynchronization(KxCimConnection& conn, std::vector<std::string>& args, bool noWait);
    // "ModifyListSynchronization" of the record's pairs; results as ModifyReplicaSynchronization.
    int ModifyListSynchronization(KxCimConnection& conn, _ModListSyncParams& params, bool noWait);

    // (end of U2 members)

    // --- end of blocks ---

private:
    short m_OpType;
    KxMethodOutcome m_LastOutcome;
    // The last SendMethod raised (its failure not yet held).
    bool m_SendFailed = false;
    // See SettlesUnread.
    bool m_SettlesUnread = false;
};
