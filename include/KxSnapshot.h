// The per-device snapshot object (KX_SMIS_SNAP::Snapshot), its parameter records, the error-table row
// and the operation frame every engine operation runs in.
//
// One snapshot object carries one host device through one step of a host batch. It is at the same
// time the tracer, the query object and the action object its operations use (SmisAction, with
// KxCimUtil as the shared virtual base), and it owns one provider connection (m_Conn) that each
// operation connects at its start and disconnects before it returns.
//
// Three kinds of numbers meet here: provider codes (a provider method's return value or an action's
// answer), the plug-in's own codes, and host error numbers. An error table (KX_SMIS_ERROR_MAP rows,
// ended by a row whose smisCode is 0) ties them together; setErrorMsg records an error by its plug-in
// code and reports the host number of its row to the host.
//
// The operation frame (RunFrame): connect, the operation's body (arguments, the fault-retry
// throw-away call, the real call, results, error recording), disconnect on every path. An exception
// raised inside the body never leaves the frame: it is traced, recorded (plug-in code 1, or 3 for a
// lost answer) unless the frame says otherwise (a lost answer is then held for the device, see
// KxHeldErrors), and the operation answers its failure value.
//
// Copies (copy constructor, assignment) are member-wise: the copy shares the connection's CIM client
// slot and the error table. Objects are held by value and never deleted through a base pointer.
#pragma once

#include "cim/Pegasus.h"
#include "include/KxCimConnection.h"
#include "include/KxCimom.h"
#include "include/KxCimUtil.h"
#include "include/KxHeldErrors.h"
#include "include/SmisAction.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace KXSO {
class SnapInfo;

// Copy types asked about by Snapshot::IsSupported.
enum SNAP_TYPE {
    SNAP_TYPE_CLONE = 1,
    SNAP_TYPE_SNAPSHOT = 2,
};

// A host snap status number.
typedef int SnapStatus;

constexpr SnapStatus SNAP_STATUS_NONE = 0;
constexpr SnapStatus SNAP_STATUS_PREPARED = 1;
constexpr SnapStatus SNAP_STATUS_PREPARE_FAILED = 2;
constexpr SnapStatus SNAP_STATUS_UNPREPARED = 3;
constexpr SnapStatus SNAP_STATUS_DONE = 5;
constexpr SnapStatus SNAP_STATUS_FAILED = 6;
constexpr SnapStatus SNAP_STATUS_CLONE_NOT_MAPPED = 7;
constexpr SnapStatus SNAP_STATUS_MAPPED = 9;
constexpr SnapStatus SNAP_STATUS_MAPPED_OTHER_HOST = 10;
constexpr SnapStatus SNAP_STATUS_MAP_CHECK_FAILED = 11;
constexpr SnapStatus SNAP_STATUS_VISIBLE_ON_HOST = 12;
constexpr SnapStatus SNAP_STATUS_NOT_MAPPED = 14;
constexpr SnapStatus SNAP_STATUS_UNMAP_FAILED = 15;
constexpr SnapStatus SNAP_STATUS_DELETED = 20;
constexpr SnapStatus SNAP_STATUS_DELETE_FAILED = 21;
constexpr SnapStatus SNAP_STATUS_RESTORED = 22;
constexpr SnapStatus SNAP_STATUS_RESTORE_FAILED = 23;
constexpr SnapStatus SNAP_STATUS_GONE = 24;
}  // namespace KXSO

// Plug-in codes beyond the actions' own (include/SmisAction.h).
constexpr int SMIS_ERR_CONNECTION = 3;
constexpr int SMIS_ERR_METHOD_FAILED = 4;
constexpr int SMIS_ERR_NAME_EXISTS = 650002;
constexpr int SMIS_ERR_COPY_LIMIT = 650003;
constexpr int SMIS_ERR_SNAP_AS_SOURCE = 650004;
constexpr int SMIS_ERR_CLONE_IN_PROGRESS = 650005;
constexpr int SMIS_ERR_MAX_SNAPS = 650010;
constexpr int SMIS_ERR_CLONE_CREATE_FAILED = 650011;
constexpr int SMIS_ERR_CLONE_ATTACH_FAILED = 650012;
constexpr int SMIS_ERR_DG_NOT_FOUND = 650013;
constexpr int SMIS_ERR_AUTH_FAILED = 650014;

// Host error numbers of the error table.
constexpr int HOST_ERR_INVALID_PARAMETER = 60540;
constexpr int HOST_ERR_CIMOM_TIMEOUT = 60541;
constexpr int HOST_ERR_VOLUME_NOT_FOUND = 60542;
constexpr int HOST_ERR_MAX_SNAPS = 60543;
constexpr int HOST_ERR_HOST_MAPPINGS_FOUND = 60551;
constexpr int HOST_ERR_DG_NOT_FOUND = 60552;
constexpr int HOST_ERR_CLONE_CREATE_FAILED = 60553;
constexpr int HOST_ERR_CLONE_ATTACH_FAILED = 60554;
constexpr int HOST_ERR_CIMOM_AUTH_FAILED = 60555;

namespace KX_SMIS_SNAP {

// Copy type not set.
constexpr int SNAP_OP_UNSET = 99;
constexpr int SNAP_OP_SNAPSHOT = 4;
constexpr int SNAP_OP_CLONE = 5;
constexpr int SNAP_OP_RESTORE = 6;

// One row of an error table. A table ends with the first row whose smisCode is 0.
struct KX_SMIS_ERROR_MAP {
    int smisCode;     // provider code (provider method return value or action answer)
    int vendorCode;   // the plug-in's own code
    int hostCode;     // host error number; -1: none
    const char* msg;  // message
};

// Per-device snapshot parameters, copied into the object by Snapshot::SetSnapInfo.
struct KxSnapParams {
    std::string systemName;  // copied only when not empty
    std::string snapName;
    int snapOperation = SNAP_OP_UNSET;
    std::string sourceDev;
    std::string targetDev;
    std::string targetDG;
    bool dgMandatory = false;
    std::string targetSettingId;
    int spareCode = 99;
    std::string servicePath;
    std::string sourceDevPath;
    std::string targetDevPath;
    std::string targetDGPath;
    std::string targetSettingPath;
};

// Mapping parameters, copied into the object by Snapshot::SetSnapViewInfo.
struct KxSnapViewParams {
    std::string targetDev;
    std::string targetDevPath;
    std::string initiatorPorts;  // comma-separated
    std::string targetPorts;     // comma-separated
    short spareViewCode = 0;
    short deviceAccess = 99;  // 2 read-write, 3 read-only, 4 none; 99 not set
};

// Provider parameters plus the array's system name (Snapshot::SetArrayInfo).
struct KxArrayParams : public KxCimomParams {
    std::string arrayName;
};

// How the operation frame handles a failed connect.
enum KxConnectFailMode {
    // setErrorMsg(3, "<tag>: Connection to CIMOM failed"): the host gets 60541.
    KX_CONNECT_FAIL_REPORT,
    // Only the error-level trace "Connection to CIMOM failed\n"; nothing reported.
    KX_CONNECT_FAIL_TRACE,
    // Nothing at all; the operation answers its failure value.
    KX_CONNECT_FAIL_SILENT,
};

// Texts the operation frame traces (error level) for an exception raised in an operation's body.
enum KxFrameHandlerStyle {
    // "%s: %d: Caught CIMException: %s: %s" (unit, line, status-code name, message),
    // "%s: %d: Caught Exception: %s" (unit, line, message), "%s: Caught unknown Exception" (tag)
    KX_FRAME_HANDLERS_UNIT,
    // "%d: Caught CIMException: %s: %s\n", "%d: Caught Exception: %s\n", "Caught unknown exception\n"
    KX_FRAME_HANDLERS_SHORT,
};

// What a creating call may leave on the array, for Snapshot::GuardCreation. Containers (a source's
// PiT group, a consistency group) are shared by every job and host that copies the same volumes, and
// their new objects look alike: only an object that the call's answer or its job names is ever taken
// back.
struct KxCreatedObjects {
    using Listing = std::map<std::string, std::string>;  // name -> path text

    const char* what = "copy";
    // Where such an object is, for the report of a copy that may be left ("in PiT group [X_SMIS_PG]");
    // asked when the report is written, after the look.
    std::function<std::string()> where;
    // Takes a named object back; true when it is gone. Empty: a named object is left (and reported).
    std::function<bool(const std::string& name, const std::string& path)> takeBack;
    // After an answer that named nothing or was lost: looks for what the call may have made, into
    // found. True when it could look (every read answered, none with an error the read layer turned
    // into an empty result); found may then be empty. Empty function: nothing to look for.
    std::function<bool(Listing& found)> look;
    // Set: what look finds carries this call's own name (a group's label) and is adopted with it;
    // true when the operation goes on with it. Unset: what look finds (the container's newest) may be
    // this call's or another job's; it is named in the report, to be compared with the host's records,
    // and never touched.
    std::function<bool(const std::string& name, const std::string& path)> adopt;
};

// What the provider said to a creating call, as the call tells Snapshot::GuardCreation. The call
// moves it along as it goes: Lost once the request is sent, then what the answer says.
struct KxCreation {
    enum Answer {
        NotSent,    // no creating request went out
        Refused,    // answered a value other than 0 and 4096, or a CIM error: nothing was made
        Made,       // made, named, and kept by the caller
        JobFailed,  // a started job failed or did not finish: `named` holds what the job names
        Unnamed,    // answered success (or its job completed) but named nothing
        Lost,       // sent, and the answer was lost with the connection (or its job no longer found)
        Pending,    // sent, and its job may still make the object (still running, unread, or none named):
                    // a look that finds nothing does not show that nothing was made
    };
    Answer answer = NotSent;
    KxCreatedObjects::Listing named;  // what the answer or the job named (name -> path)
};

// Description of one operation for RunFrame. Built with the tag and adjusted with the setters:
//   RunFrame(KxOpFrame("LSISnapshot::DeletePiT").Unit("LsiSnapshot").Handlers(KX_FRAME_HANDLERS_SHORT),
//            21, [&] { ...; return 20; });
struct KxOpFrame {
    explicit KxOpFrame(const char* t) : tag(t) {}

    KxOpFrame& OnConnectFail(KxConnectFailMode mode) {
        onConnectFail = mode;
        return *this;
    }
    // The tag that the connect-failure text carries, when it is not the operation's tag.
    KxOpFrame& ConnectFailTag(const char* t) {
        connectFailTag = t;
        return *this;
    }
    // Disconnect also after a failed connect.
    KxOpFrame& DisconnectOnConnectFail(bool value = true) {
        disconnectOnConnectFail = value;
        return *this;
    }
    KxOpFrame& Handlers(KxFrameHandlerStyle style) {
        handlers = style;
        return *this;
    }
    // The source unit's name in the exception texts ("Snapshot", "LsiSnapshot").
    KxOpFrame& Unit(const char* u) {
        unit = u;
        return *this;
    }
    // What an operation with a numeric result answers when the connect fails, when that differs from
    // its failure value.
    KxOpFrame& ConnectFailValue(int value) {
        hasConnectFailValue = true;
        connectFailValue = value;
        return *this;
    }
    // Whether a caught exception is also recorded through setErrorMsg: plug-in code 3 (the connection)
    // for a lost answer, 1 for anything else. Without it nothing is recorded and the caller decides what
    // the failure means for the device; a lost answer is only held for the device (KxHeldErrors), which
    // carries it if it fails.
    KxOpFrame& RecordException(bool value) {
        recordException = value;
        return *this;
    }
    // The operation is a read of what: a caught failure is told as "<tag>: <what> could not be read:
    // <failure>", so that the device's report names the read and its object.
    KxOpFrame& Reading(std::string what) {
        reading = std::move(what);
        return *this;
    }
    // The operation is a read that settles an unread outcome: its failure (a caught one, or a failed
    // connect) is its verdict (RecordVerdict), above what was held for the unread answer.
    KxOpFrame& Settling(bool value = true) {
        settling = value;
        return *this;
    }

    const char* tag;
    KxConnectFailMode onConnectFail = KX_CONNECT_FAIL_REPORT;
    const char* connectFailTag = nullptr;
    bool disconnectOnConnectFail = false;
    KxFrameHandlerStyle handlers = KX_FRAME_HANDLERS_UNIT;
    const char* unit = "Snapshot";
    bool hasConnectFailValue = false;
    int connectFailValue = 0;
    bool recordException = true;
    std::string reading;
    bool settling = false;
};

class Snapshot : public SmisAction {
public:
    Snapshot();
    Snapshot(const Snapshot&) = default;
    Snapshot& operator=(const Snapshot&) = default;
    ~Snapshot() = default;

    // --- the fifteen virtual operations, in slot order ---

    // 1 prepared, 2 failed (stored in m_SnapStatus).
    virtual int PrepareSnap();
    // 5 created, 6 failed (stored). The replica counts made on its creation's outcome; an unread one is
    // settled by a look for a volume of the copy's name (GuardTarget).
    virtual int SnapCreate();
    // Always 0.
    virtual int UnprepareSnap();
    // 22 restored, 23 failed.
    virtual int SnapRestore(short restoreType);
    // 0 mapped, 1 failed. An ExposePaths whose outcome is unread (its answer lost or the login refused,
    // its job no longer found, not read or still running, or 4096 naming no job; a started job is
    // followed here), or whose job ended failed, is settled by a read of the device's mappings: mapped to
    // m_InitiatorPorts counts as done; not mapped there fails with SMIS_ERR_METHOD_FAILED; a read that
    // fails leaves m_ErrorCode the connection's, or the authentication failure's (with the read's error,
    // or after a failed job with the job's end as the device's error).
    virtual int MapSnap();
    // After a MapSnap answered 0 for a device whose host device never appeared: whether the array
    // maps the device to the host's initiators (0), or not or unreadable (1, the device's error set).
    int ExposedWithoutHostDevice();
    // 0 unmapped, 1 failed. A HidePaths answered 4096 is followed to its job's end. One whose outcome is
    // unread (LastOutcome) answers 1 without an error of its own (what it met is held as a read the call
    // got past): the caller's read of the mappings after the hide decides. One whose job ended failed
    // answers 1 with the job's report: the caller's read decides there too.
    virtual int UnmapSnap();
    // 20 deleted, 21 failed. An unread deletion, and one whose job ended failed, is settled by a read of
    // the copy (a detach's unread outcome is not: 21); a failed deletion gives the device its error (the
    // refusal through the error table, or the job's end). A snapshot deleted by a detach (LSI-family
    // arrays) is deleted only once its volume is gone too (AfterDetach). Only the action's own lookups
    // say "not found" or "mapped": a provider answering the same number refused.
    virtual int SnapDelete();
    virtual bool IsSupported(KXSO::SNAP_TYPE type);
    // A host status (9, 10, 14, ...): 11 when a read failed (the device's error says which); 0 for a
    // device or system the provider does not report, and when the provider takes no connection
    // (unreached, with the connection's error).
    virtual int IsSnapMapped();
    int IsSnapMapped(bool& unreached);
    // 24 the copy is gone, else 0.
    virtual int GetSnapStatus();
    // The same; undecided when no read that answered showed the copy there or gone.
    int GetSnapStatus(bool& undecided);
    // 5 done, 6 failed. Decides on the outcome: an unread one is settled by a read of the pair
    // (SyncSettledByRead); with noWait a started job counts as its answer.
    virtual int SnapSyncOp(unsigned short operation, bool noWait);
    // The clone's target volume: made on its creation's outcome, an unread one settled by a look for a
    // volume of the copy's name (GuardTarget).
    virtual bool CreateCloneVolume();
    // An unread attach is settled by a read of the pair (AttachSettledByRead).
    virtual bool AttachCloneVolume(std::string copyType);
    // 20 detached, 21 failed.
    virtual int DetachSnap();
    // 0, 1 or 2.
    virtual int CheckArrayExistence();

    // --- object-property and synchronisation-path operations ---

    // The property's value as text; "" on any failure.
    std::string GetSnapObjectProperty(std::string objectPath, std::string propName);
    // 0 updated, -1 not.
    int SetSnapObjectProperty(std::string objectPath, std::string propName, std::string value);
    // 0 the source has synchronisation associations (targets holds the matching ones), -1 otherwise.
    int GetSyncPathFromSource(std::map<std::string, std::string>& targets, bool flag, std::string label);
    // 0 found, 1 the target has no synchronisation association, -1 otherwise.
    int GetSyncPathFromTarget();
    int GetSyncPathFromTargetAndSource();

    // --- setters and accessors (no provider contact) ---

    // The host object becomes the logger of this object's tracer and of m_Conn's tracer.
    void SetLogger(KXSO::SnapInfo* logger);
    void SetArrayInfo(KxArrayParams& params);
    void SetSnapInfo(KxSnapParams& params);
    void SetSnapViewInfo(KxSnapViewParams& params);
    void SetSnapStatus(KXSO::SnapStatus status) { m_SnapStatus = status; }
    std::string GetSystemName() const { return m_SystemName; }
    std::string GetSourceDev() const { return m_SourceDev; }
    std::string GetSnapDevice() const { return m_TargetDev; }
    int GetSnapOperation() const { return m_SnapOperation; }
    std::string GetSourceDevPath() const { return m_SourceDevPath; }
    std::string GetSnapDevPath() const { return m_TargetDevPath; }
    // How the copy is named to the provider: its path when recorded, else its UUID.
    std::string GetSnapDevRef() const { return !m_TargetDevPath.empty() ? m_TargetDevPath : m_TargetDev; }

    // --- error translation ---

    // Provider code to plug-in code: the vendorCode of the first row whose smisCode equals code, its
    // message into *msg (cleared first) when msg is given; -1 when no row matches or no table.
    int GetVendorSmisErrorCode(int code, std::string* msg = nullptr) const;
    // Plug-in code to host error number: the hostCode of the first row whose vendorCode equals code;
    // -1 when none or no table.
    int GetKxSmisErrorCode(int code) const;
    // Records an error by its plug-in code (m_ErrorCode, m_ErrorMsg) and, unless the connection has
    // reported an authentication failure, logs the text at level 2 and reports the row's host number
    // (when neither -1 nor 4) to the host. Where the device's reports are held for a call
    // (KxHeldErrors), which ranks them itself, an earlier refused login stops no report.
    void setErrorMsg(int code, const char* text);
    // A method's answer other than success (a refusal, a failed job) as the device's error. A code
    // with a row of the error table keeps its number: the row's host number and text are reported, or,
    // for a row without a host number of its own (-1), the row's plug-in code. Without a row (or the
    // row's text), and for SMIS_ERR_INTERNAL, which the actions answer for their own failures (a caught
    // exception, whose failure is held already, or a failed job), SMIS_ERR_METHOD_FAILED with
    // fallbackText: held as the connection error's fallback. A method whose answer did not come (the
    // last outcome unread: lost, or the login refused) is reported as that, in the words held for it.
    void setAnswerError(int answer, const std::string& fallbackText);
    // A read that a decision needed failed (a read of the deciding scope, or one its action could not
    // make): "<tag>: <what> could not be read: <the read's answer>" through setErrorMsg, as the
    // authentication failure when the provider refused the login, else as the connection error.
    // settling: the read settles an unread outcome, and its failure is its verdict (RecordVerdict).
    void ReportFailedRead(const char* tag, const std::string& what, const KxDecidingReads& deciding,
                          bool settling = false);
    // A settling read's verdict on an unread outcome (what the read shows, or its own failure), recorded
    // as setErrorMsg records the code and text; a device whose reports are held for the call
    // (KxHeldErrors::HoldVerdict) has it as its report above what was held for the unread answer and
    // the reads the call got past. A code without a host number of its own goes under the connection
    // error's.
    void RecordVerdict(int code, const std::string& text, bool refusedLogin = false);
    // A deletion or detach (what) whose outcome is unread: 20 when gonePossible and a read shows the
    // copy gone, else 21 with the verdict (what the read shows, or its own failure).
    int DeletionUnread(const char* tag, const std::string& name, const char* what, bool gonePossible);
    // A deletion whose job a read showed ending failed: 20 when a read shows the copy gone, else 21 with
    // the job's end as the device's error (and what the read showed, or that it could not be read).
    int DeletionJobFailed(const char* tag, const std::string& name);
    // A deletion refused, or one that could not be sent (result: what the action answered): 21, its
    // refusal (or what kept it from going out) held as the device's fallback error.
    int DeletionRefused(const char* tag, const std::string& name, int result);
    // A volume by its recorded path, else looked up by its UUID on this array (a failed read raises; a
    // volume the array does not list: a path without a class).
    Pegasus::CIMObjectPath VolumeByPathOrUuid(const std::string& path, const std::string& uuid);
    // Whether a host maps the copy's target, read before a deletion sends anything: 0 mapped to no host;
    // 1 mapped (21 with 60551 naming each array host that maps it); -1 the read failed (its error).
    int TargetMappedBeforeDeletion(const char* tag, const std::string& name);
    // The array hosts that map the target, as "name [view] (initiator ids); ..." for a report: read as a
    // step whose failure the call gets past ("" when it fails or none maps it).
    std::string TargetHostsText();
    // A snapshot's deletion by detach, after DetachVol answered result: done, the copy's volume is removed
    // (RemoveDetachedVolume). Otherwise (unread, refused, not sent; sourceKnown: the detach could name its
    // source) a removal read of the pair decides: gone, the volume is removed as after a done detach;
    // there, 21 (unread: "it is not detached"; else the refusal); unreadable, 21 with the read's error.
    int AfterDetach(const char* tag, const std::string& name, int result, bool sourceKnown);
    // A detached copy's volume: a read decides. Gone (the array removed it with the detach): 20, nothing
    // sent. There: returned to its pool (ReturnToStoragePool), 20 once a read shows it gone, else 21
    // naming it (its mappings: 60551). A read that fails: 21 with the read's error.
    int RemoveDetachedVolume(const char* tag, const std::string& name);
    // A synchronisation operation (ModifySynchronization) whose outcome is unread: 5 when a read of the
    // source/copy pair shows what the operation leaves (a detach: the pair gone; a fracture 13, a resync
    // or restore 6, a quiesce 9 as its SyncState), else 6 with the verdict (what the read shows, or its
    // own failure; an operation that leaves no state to read is not counted done).
    int SyncSettledByRead(const char* tag, unsigned short operation);
    // Whether the array lists the pair of this object's source and copy (CIM_StorageSynchronized), read
    // for a removal (every failure raises); state: its SyncState (-1: the source or the copy, known by
    // its UUID alone, is not on the array), pairPath: its path.
    bool ReadSyncPair(int& state, std::string& pairPath);
    // An attach (AttachCloneVolume) whose outcome is unread: true (m_SyncPath set) when a read shows the
    // pair of source and copy, else false with the verdict (what the read shows, or its own failure).
    bool AttachSettledByRead(const char* tag);

    // The class-name prefix of the array's storage system ("LSISSI", "NETAPP", ...); "" when the
    // system is not found. Needs a live connection.
    std::string GetVendorName();

    // Connects and at once disconnects; reads neither argument.
    void GetHostHbaPorts(std::string host, std::vector<std::string>& ports);

    // --- the operation frame ---

    // KX_PEGASUS_FAULT_RETRY (section "Vellomarch"), read anew at every call.
    static bool FaultRetryEnabled();

    // Step 2 failure lines: "Invalid Parameters\n" at error level, and when dumpFormat is given
    // "Dumping Parameters\n" followed by the formatted line.
    void TraceInvalidParameters(const char* tag, const char* dumpFormat = nullptr, ...) const
        __attribute__((format(printf, 3, 4)));

    // Connect step: true when m_Conn is connected; otherwise the failure is handled as the frame
    // says and false is answered.
    bool FrameConnect(const KxOpFrame& frame);
    // Disconnect step.
    void FrameDisconnect() { m_Conn.DisconnectCimom(); }

    // Runs one operation: connect (failure: answers failure), body() for the result, disconnect on
    // every path. An exception from body is traced with the frame's handler texts, recorded as the
    // frame says (RecordException) and turned into failure; it never reaches the caller.
    template <typename R, typename Body>
    R RunFrame(const KxOpFrame& frame, R failure, Body&& body) {
        if (!FrameConnect(frame)) {
            if constexpr (std::is_integral<R>::value && !std::is_same<R, bool>::value) {
                if (frame.hasConnectFailValue) return static_cast<R>(frame.connectFailValue);
            }
            return failure;
        }
        R result = failure;
        try {
            result = body();
        } catch (const Pegasus::CIMException& e) {
            FrameCaught(frame, __LINE__, &e, &e, nullptr);
            result = failure;
        } catch (const Pegasus::Exception& e) {
            FrameCaught(frame, __LINE__, nullptr, &e, nullptr);
            result = failure;
        } catch (const std::exception& e) {
            FrameCaught(frame, __LINE__, nullptr, nullptr, e.what());
            result = failure;
        } catch (...) {
            FrameCaught(frame, __LINE__, nullptr, nullptr, nullptr);
            result = failure;
        }
        FrameDisconnect();
        return result;
    }

    // Fault-retry step: when the tunable is set, copies args, lets poison change the copy, traces
    // "Pegasus retry in faulty environment" at error level and calls action(copy), ignoring its
    // result. Nothing happens when the tunable is 0 or absent.
    template <typename Args, typename Poison, typename Action>
    bool FaultRetryCall(const char* tag, const Args& args, Poison&& poison, Action&& action) {
        if (!FaultRetryEnabled()) return false;
        Args copy(args);
        poison(copy);
        DEBUG_TRACE(tag, "Pegasus retry in faulty environment");
        (void)action(copy);
        return true;
    }

    // --- copies the plug-in made but cannot keep ---

    // Runs a creating call on the open connection and settles what its answer leaves: answers true
    // when the creation stands (made, or a group found by its own name after an answer that named
    // nothing is adopted). Refused or never sent: nothing was made. A failed or unfinished job: what
    // it names is taken back, nothing else. An answer that names nothing, or one lost with the
    // connection: nothing is deleted (another job's new object in a shared container looks the
    // same); the provider is looked at again (one reconnect when it does not answer) and the copy
    // the array may hold is named at error level with its container and reported to the host
    // (kCreatedNotRecordedError); the container's newest object is named as this call's or another
    // job's, to be compared with the host's records before anything is removed.
    // A CIM error raised by create is passed on after settling; another library error is traced and
    // settled as a lost answer.
    bool GuardCreation(const char* tag, const KxCreatedObjects& objects,
                       const std::function<void(KxCreation& creation)>& create);
    // A lost answer that an action or a lookup turned into a failure value is held for the device
    // (60541 with "<tag>: <transport text>"), as a non-recording frame holds one. Not while a creating
    // call is guarded: a lost answer there is settled by the guard, whose report stays the first.
    void HoldLostAnswer(const char* tag, const Pegasus::Exception& e) const override;
    // Any failed request a handler under tag turned into a failure value: a lost answer as above, a
    // refused login (60555, unless the connection reported one), any other error answer as the
    // connection error's fallback (60541 with "<tag>: <the provider's text>"), held for the device.
    void HoldFailure(const char* tag, const Pegasus::Exception& e) const override;
    // The same for a failed read the operation goes on past (a lookup whose answer has a default): held
    // as a read failure (KxHeldErrors::HoldReadFailure; a provider's error answer as a weak report),
    // which a method the provider refuses for the device goes before.
    void HoldPassedFailure(const char* tag, const Pegasus::Exception& e);
    void HoldPassedRead(const char* tag, const Pegasus::Exception& e) override { HoldPassedFailure(tag, e); }
    // Holds text as the fallback error of the device (the connection error's host number).
    void HoldFallbackError(const std::string& text, bool logged) const;
    // The first lost answer an action or a lookup met while the current creating call was guarded
    // ("<tag>: <transport text>"; "" when none): when the creating request never went out, nothing is
    // at stake and it is the device's error.
    const std::string& LostAnswerWhileGuarded() const { return m_GuardedLostAnswer; }
    // Takes back the objects a creating call named; what stays is logged at error level and
    // reported to the host. True when every one is gone.
    bool TakeBackNamed(const char* tag, const KxCreatedObjects& objects, const KxCreatedObjects::Listing& named);
    // Runs a call that makes a target volume into m_TargetDevPath and decides on its outcome; true when
    // the target is made and kept (m_TargetDevPath names it). A target its failed job named is returned
    // to its pool (or named to the host when that fails). An unread outcome (its answer lost, its job no
    // longer found, still running or unread, 4096 naming no job), or a done one that named no target, is
    // settled by a look for volumes of the copy's name (m_SnapName) on the array. Only a volume the call
    // made is the target: the volumes of that name are read before the request, and one that was there
    // before, or is paired with another volume (a replica, replicaOfSource: with another than this copy's
    // source), is not this copy's and is never adopted. The one new volume is the target; none new after
    // a lost answer or a job no longer found means none was made (the device says so, 60541, naming the
    // volumes of that name that are not this copy's); a new volume the look cannot tell (several, or the
    // volumes there before unknown), or one a job still running may make, is named (60558). reported:
    // the guard gave the device its report (an unread outcome), which a caller does not replace.
    bool GuardTarget(const char* tag, const std::function<int()>& create, bool& reported, bool replicaOfSource);
    // The new target's UUID (its Name) into m_TargetDev, read as a deciding read. A read that fails, or an empty Name, leaves a target no one can record: the device
    // fails with the read's error and the target is taken back (TakeBackTarget). True when it is known.
    bool NameNewTarget(const char* tag);
    // The copy (m_TargetDevPath) a preparation made and cannot keep, in an operation of its own: taken
    // back as TakeBackTarget says (without a connection it is named as left). True when it is gone.
    bool TakeBackCopy();
    // A target volume (m_TargetDevPath) this call made and cannot keep: returned to its pool, which
    // counts once a removal read shows it gone; one left is named at error level and reported (60558).
    // True when it is gone.
    bool TakeBackTarget(const char* tag);
    // Returns the volume to its pool (ReturnToStoragePool, whatever it answers); true when a removal read
    // then shows it gone.
    bool ReturnTargetToPool(const std::string& path);
    // The copy an earlier call recorded (m_TargetDevPath, else m_TargetDev), read before a request names
    // it (deciding reads on the copy's array): 1 it is there, its path into ref (a copy known by its UUID
    // alone is looked up on its array); 0 a read that answered shows it gone, or another volume at its
    // path now (reported: "<tag>: copy X is no longer on the array: <gone>"); -1 a read failed (reported
    // with the read's error). A target this object made itself is not read (1, ref its path).
    int ReadRecordedTarget(const char* tag, const std::string& purpose, const std::string& gone, std::string& ref);
    // Host error number for a copy left on the array that the host does not record.
    static const int kCreatedNotRecordedError = 60558;

    // --- members (declaration order) ---

    KxCimConnection m_Conn;
    std::string m_SnapName;
    std::string m_SystemName;
    int m_SnapOperation;
    std::string m_SourceDev;
    std::string m_TargetDev;
    std::string m_SourceFriendlyName;
    std::string m_TargetFriendlyName;
    std::string m_TargetDG;
    bool m_DGMandatory;
    std::string m_TargetSettingId;
    int m_SnapStatus;
    std::vector<std::string> m_PrepareOut;
    int m_SpareCode;
    std::string m_InitiatorPorts;
    std::string m_TargetPorts;
    std::vector<std::string> m_SpareList;
    short m_SpareViewCode;
    short m_DeviceAccess;
    short m_ProvisioningType;
    short m_SpareShort;
    int m_ErrorCode;
    std::string m_ErrorMsg;
    const KX_SMIS_ERROR_MAP* m_pErrorMap;
    uint64_t m_SpareWord;
    std::string m_TargetDevPath;
    std::string m_SourceDevPath;
    std::string m_TargetDGPath;
    std::string m_TargetSettingPath;
    std::string m_ServicePath;
    std::string m_SyncPath;

private:
    // Traces (and records) an exception caught by RunFrame: cimErr for a CIMException, pegErr for
    // any library exception, what for a standard exception; all null for anything else.
    void FrameCaught(const KxOpFrame& frame, int line, const Pegasus::CIMException* cimErr,
                     const Pegasus::Exception* pegErr, const char* what);
    // Whether a report may still go to the host after the connection reported a refused login:
    // refusedLogin, the report is that refused login's own.
    bool ReportableAfterLogin(bool refusedLogin) const;
    // Holds a lost answer of an operation that records none as the connection error (60541 with the
    // text) for the device, when its host object keeps held errors and the error would be reported.
    void HoldLostAnswer(const std::string& text) const;
    // Holds text under the connection error's host number for the device (as its first error, or as
    // the fallback), under the conditions in which setErrorMsg would report it.
    void HoldConnectionError(const std::string& text, bool logged, bool fallback) const;
    // setErrorMsg's recording and report with the host number given (kNoHostNumber holds the text as
    // the connection error's fallback instead), reporting only when report is true.
    static const int kNoHostNumber = -1;
    void RecordError(int code, const char* text, int host, bool report);
    // The host number setErrorMsg reports a plug-in code under: its row's, else kNoHostNumber.
    int HostNumberOf(int code) const;
    // MapSnap's read after an ExposePaths answered 4096 whose outcome is unread (see MapSnap).
    int ExposeSettledByRead(const char* tag, const Pegasus::CIMObjectPath& job);
    // Whether a read shows the device mapped to the host's initiators after an ExposePaths answered as
    // done, or whose answer did not come (answeredDone false; why: what else was seen): 0 it does; 1 with
    // the device's error set when it does not (60541 naming ExposePaths) or the read fails (the read's
    // error).
    int ExposeShownByRead(const char* tag, const std::string& why, bool answeredDone = true);
    // MapSnap's read after an ExposePaths whose job ended failed (see MapSnap): mapped to the host's
    // initiators, 0; else 1 with the job's end as the device's error (a refusal's), the read's failure
    // held as one the call got past and m_ErrorCode the read's, the mapping being unknown.
    int ExposeAfterFailedJob(const char* tag, const Pegasus::CIMObjectPath& job);
    // Reports a refused login met on a request the connection did not report it for (a method call, a
    // read a frame swallowed), unless one was reported already.
    void ReportAuthFailure(const std::string& text) const;
    // Depth of GuardCreation calls running on this object.
    int m_GuardedCreations = 0;
    // See LostAnswerWhileGuarded; cleared when the outermost guard begins.
    mutable std::string m_GuardedLostAnswer;
    // The target volume (m_TargetDevPath) was made by a creation of this object (GuardTarget), not read
    // from what an earlier call recorded: a request may name it without reading it first.
    bool m_TargetMadeHere = false;
};

}  // namespace KX_SMIS_SNAP
