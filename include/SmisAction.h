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
//   error report for a refusal.
// - Outer handlers: KX_ACTION_CATCH(tag, style, method, result) writes the operation's own handler
//   texts (KxActionHandlerStyle) and returns result; nothing is rethrown.
#pragma once

#include "cim/Pegasus.h"
#include "include/KxCimConnection.h"
#include "include/KxCimUtil.h"
#include "include/KxCriticalSection.h"
#include "include/KxSmisJob.h"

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
// method name the texts carry) and returns result.
#define KX_ACTION_CATCH(tag, style, method, result)                                              \
    catch (const Pegasus::CIMException& kxCaught) {                                              \
        this->TraceActionCIMException((tag), (style), (method), KX_SOURCE_FILE, __LINE__, kxCaught); \
        return result;                                                                           \
    }                                                                                            \
    catch (const Pegasus::Exception& kxCaught) {                                                 \
        this->TraceActionException((tag), (style), (method), KX_SOURCE_FILE, __LINE__, kxCaught); \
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
    // True for the LSI family (LSISSI, DCIM, NETAPP), whose locked invocations take m_Lock.
    static bool IsLsiFamilyVendor(unsigned int vendorId);

    // Invokes method on servicePath through the connection's current client in nameSpace, reads the
    // return value (GetRetVal) and traces it at error level with retValFormat (method name, the value
    // twice, the number of out-parameters). With lockAction, m_Lock is held from just before the call
    // until that trace is written. Exceptions pass to the caller (the lock released).
    Pegasus::Uint32 InvokeActionMethod(KxCimConnection& conn, const Pegasus::CIMNamespaceName& nameSpace,
                                       const Pegasus::CIMObjectPath& servicePath, const char* method,
                                       const Pegasus::Array<Pegasus::CIMParamValue>& inParams,
                                       Pegasus::Array<Pegasus::CIMParamValue>& outParams, const char* tag,
                                       bool lockAction = false,
                                       const char* retValFormat = kRetValFormat);
    static const char* const kRetValFormat;  // "%s: RetVal = %u (0x%x),  outParams size = %u"

    // Outcome of a job-following operation's return value:
    //   0: out-parameters at normal level, answers 0;
    //   4096: "%s: Job started", out-parameters at normal level, the job ("Job" out-parameter) watched
    //     with jobTries polls jobIntervalSecs apart on watcher (this object when null); final state 7
    //     answers 0, another final state answers notCompletedResult, or the state itself when that is
    //     negative;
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
    // came); a refusal without a view answers SMIS_RET_INVALID_INITIATOR.
    int ExposePaths(KxCimConnection& conn, std::vector<std::string>& args);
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

    // --- end of blocks ---

private:
    short m_OpType;
};
