// Preparation and creation of snapshots and clones through the generic SMI-S methods.
#include "include/KXProviderVendor.h"
#include "include/KxSnapshot.h"

#include <cstdio>
#include <string>
#include <vector>

namespace KX_SMIS_SNAP {

namespace {
// Plain case-sensitive substring test, so the searched word may sit at any position in the text.
// Callers use it both on vendor names and on returned paths, where a hit on "null" marks an output
// that holds no path.
bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }
}  // namespace

// Resolves the names the caller supplied into the object paths SnapCreate needs and leaves them in
// members: m_SourceDevPath, m_ServicePath, m_TargetSettingPath and m_TargetDGPath. The return
// value is also stored in m_SnapStatus, and SnapCreate refuses to run unless that status is
// SNAP_STATUS_PREPARED.
int Snapshot::PrepareSnap() {
    static const char* const tag = "Snapshot::PrepareSnap";
    if (m_SystemName.empty() || m_SnapName.empty() || m_SourceDev.empty() ||
        (m_SnapOperation != SNAP_OP_SNAPSHOT && m_SnapOperation != SNAP_OP_CLONE)) {
        TraceInvalidParameters(tag, "systemName = %s, snapName = %s, sourceDev = %s,\t\t\tsnapOp = %d\n",
                               m_SystemName.c_str(), m_SnapName.c_str(), m_SourceDev.c_str(), m_SnapOperation);
        return m_SnapStatus = KXSO::SNAP_STATUS_PREPARE_FAILED;
    }
    const bool clone = m_SnapOperation == SNAP_OP_CLONE;
    // Each return inside the lambda ends the frame, not the method; the value comes back as result
    // and becomes m_SnapStatus in one place at the end.
    const int result = RunFrame(KxOpFrame(tag), KXSO::SNAP_STATUS_PREPARE_FAILED, [&]() -> int {
        // An empty dgPath covers two cases, no group requested and a requested group that was not
        // found. Later tests combine it with m_TargetDG to tell them apart.
        std::string dgPath;
        if (!m_TargetDG.empty()) dgPath = GetDGByName(m_Conn, m_SystemName, m_TargetDG);
        const std::string vendor = GetVendorName();
        const bool ibmSvc = Contains(vendor, "IBMTSSVC");

        // A missing group stops the operation when it is mandatory and the request is a clone or
        // the vendor is one of the three listed. A snapshot on another vendor, HPEVA for instance,
        // carries on with the default group even though m_DGMandatory is set.
        if (m_DGMandatory && dgPath.empty() &&
            (clone || ibmSvc || Contains(vendor, "LSI") || Contains(vendor, "DCIM"))) {
            char text[512];
            snprintf(text, sizeof text, "%s: Can not find Disk Group [%s] for Snap/Clone operation", tag,
                     m_TargetDG.c_str());
            setErrorMsg(SMIS_ERR_DG_NOT_FOUND, text);
            return KXSO::SNAP_STATUS_PREPARE_FAILED;
        }

        std::string sourcePath;
        if (Contains(vendor, "HPEVA")) {
            sourcePath = GetVolObjPathByUUID(m_Conn, m_SourceDev, m_SystemName);
        } else if (ibmSvc) {
            sourcePath = GetIBMSVCVolObjPathByUUID(m_Conn, m_SourceDev, m_SystemName);
            // The concise lookup coming back empty is not yet a failure; the regular lookup gets a
            // second try before the source volume is declared missing.
            if (sourcePath.empty()) {
                DEBUG_TRACE_NORMAL(tag,
                                   "Can not find source volume [%s] using optmized IBMTSSVC_ConciseVolume, falling "
                                   "back to regular",
                                   m_SourceDev.c_str());
                sourcePath = GetVolObjPathByUUID(m_Conn, m_SourceDev, m_SystemName);
            } else {
                DEBUG_TRACE_NORMAL(tag, "Found source volume [%s] using optmized IBMTSSVC_ConciseVolume",
                                   m_SourceDev.c_str());
            }
        } else {
            sourcePath = GetVolObjPathByUUID(m_Conn, m_SourceDev, "");
        }
        // Stored before the emptiness check, so a failed lookup also wipes a path left by an
        // earlier prepare, and neither SnapCreate nor CreateCloneVolume can pick up the old
        // volume.
        m_SourceDevPath = sourcePath;
        if (sourcePath.empty()) {
            // When the connection has already reported an error, that one is kept, since it says
            // more about the cause than a generic "not found" would.
            if (!m_Conn.m_ErrorReported) {
                char text[512];
                snprintf(text, sizeof text, "%s: Can not find source volume %s\n", tag, m_SourceDev.c_str());
                setErrorMsg(SMIS_ERR_VOLUME_NOT_FOUND, text);
            }
            return KXSO::SNAP_STATUS_PREPARE_FAILED;
        }

        m_SourceFriendlyName = GetCIMProp(m_Conn, sourcePath, "ElementName");
        DEBUG_TRACE_NORMAL(tag, "Source Device friendly name: %s\n", m_SourceFriendlyName.c_str());

        // The arguments are positional: system name, snap name, operation, source path, target
        // setting, disk group. An absent setting or group is sent as the word "null" so that the
        // later slots do not shift; the list therefore holds six entries on each path through
        // here.
        std::vector<std::string> args;
        args.push_back(m_SystemName);
        args.push_back(m_SnapName);
        args.push_back(std::to_string(m_SnapOperation));
        args.push_back(sourcePath);
        args.push_back(m_TargetSettingId.empty() ? std::string("null") : m_TargetSettingId);
        // Both tests matter: the resolved path proves that the group exists, but it is the group's
        // name that is passed on.
        if (!m_TargetDG.empty() && !dgPath.empty()) {
            args.push_back(m_TargetDG);
            if (clone) {
                DEBUG_TRACE_NORMAL(tag, "Going to use Disk Group [%s] for clone operation", m_TargetDG.c_str());
            } else {
                DEBUG_TRACE_NORMAL(tag, "Uses Disk Group [%s] for snap operation, if applicable", m_TargetDG.c_str());
            }
        } else {
            args.push_back("null");
            if (!m_TargetDG.empty()) {
                DEBUG_TRACE_NORMAL(tag,
                                   clone ? "Supplied DiskGroup [%s] not found, Going to use Default Disk Group for "
                                           "clone operation"
                                         : "Supplied DiskGroup [%s] not found, Going to use Default Disk Group for "
                                           "Snap operation",
                                   m_TargetDG.c_str());
            } else if (clone || ibmSvc) {
                DEBUG_TRACE_NORMAL(tag, "Going to use Default Disk Group for snap/clone operation");
            }
        }

        if (!PrepareCreateReplica(m_Conn, args, m_PrepareOut)) {
            DEBUG_TRACE(tag, "Failed\n");
            return KXSO::SNAP_STATUS_PREPARE_FAILED;
        }
        DEBUG_TRACE_NORMAL(tag, "Success\n");
        // Results are read by position, each behind a size check: entry 0 is the service path,
        // entry 4 the setting path, entry 5 the group path. With five entries returned, for
        // example, the setting is taken and the group path is left alone. An entry containing
        // "null" is skipped, so the member never receives the placeholder.
        const size_t count = m_PrepareOut.size();
        if (count > 0) m_ServicePath = m_PrepareOut[0];
        if (count >= 5 && !Contains(m_PrepareOut[4], "null")) m_TargetSettingPath = m_PrepareOut[4];
        if (count >= 6 && !Contains(m_PrepareOut[5], "null")) m_TargetDGPath = m_PrepareOut[5];
        return KXSO::SNAP_STATUS_PREPARED;
    });
    return m_SnapStatus = result;
}

// Second half of the sequence begun by PrepareSnap. It moves m_SnapStatus from PREPARED to DONE or
// FAILED, so a further call on the same object is refused until PrepareSnap has succeeded again.
int Snapshot::SnapCreate() {
    static const char* const tag = "Snapshot::SnapCreate";
    if (m_SnapStatus != KXSO::SNAP_STATUS_PREPARED) {
        DEBUG_TRACE(tag, "Device not ready for snapshot\n");
        return m_SnapStatus = KXSO::SNAP_STATUS_FAILED;
    }
    DEBUG_TRACE_NORMAL(tag, "Creating snapshot\n");
    static const char* const memberLine =
        "servicePath = %s, snapName = %s, sourceDevPath = %s,\t\t\tTargetDG = %s, snapOp = %d\n";
    // Being prepared does not guarantee these values: PrepareSnap reports success even if the
    // provider returned no entries, in which case m_ServicePath may still be empty.
    if (m_ServicePath.empty() || m_SnapName.empty() || m_SourceDevPath.empty() ||
        (m_SnapOperation != SNAP_OP_SNAPSHOT && m_SnapOperation != SNAP_OP_CLONE)) {
        TraceInvalidParameters(tag, memberLine, m_ServicePath.c_str(), m_SnapName.c_str(), m_SourceDevPath.c_str(),
                               m_TargetDGPath.c_str(), m_SnapOperation);
        return m_SnapStatus = KXSO::SNAP_STATUS_FAILED;
    }
    DEBUG_TRACE_NORMAL(tag, "Dumping Parameters\n");
    DEBUG_TRACE_NORMAL(tag, memberLine, m_ServicePath.c_str(), m_SnapName.c_str(), m_SourceDevPath.c_str(),
                       m_TargetDGPath.c_str(), m_SnapOperation);

    const int result = RunFrame(KxOpFrame(tag), KXSO::SNAP_STATUS_FAILED, [&]() -> int {
        if (!m_SourceFriendlyName.empty())
            DEBUG_TRACE_NORMAL(tag, "Source Device friendly name: %s\n", m_SourceFriendlyName.c_str());
        // Same positional style as in PrepareSnap, but with resolved paths. Slot 4 gets "null"
        // when there is no setting, while a missing group is simply left off the end, so the list
        // has five or six entries.
        std::vector<std::string> args;
        args.push_back(m_ServicePath);
        args.push_back(m_SnapName);
        args.push_back(std::to_string(m_SnapOperation));
        args.push_back(m_SourceDevPath);
        if (m_TargetSettingPath.empty()) {
            args.push_back("null");
        } else {
            DEBUG_TRACE_NORMAL(tag, "pushing m_TargetSettingPath=  %s\n", m_TargetSettingPath.c_str());
            args.push_back(m_TargetSettingPath);
        }
        if (!m_TargetDGPath.empty()) {
            DEBUG_TRACE_NORMAL(tag, "pushing m_TargetDGPath=  %s\n", m_TargetDGPath.c_str());
            args.push_back(m_TargetDGPath);
        }

        // Slot 2 is the operation number pushed above. The edit concerns this call's copy; the
        // guarded creation further down passes args itself.
        FaultRetryCall(
            tag, args, [](std::vector<std::string>& copy) { copy[2] = "15"; },
            [&](std::vector<std::string>& copy) { return CreateReplica(m_Conn, copy, m_TargetDevPath); });
        // Starts as an error so that a guard returning false without having run the action cannot
        // be mistaken for success, which is code 0.
        int code = SMIS_ERR_INTERNAL;
        bool settled = false;
        // The replica counts made once its creation's outcome (or the look that settles an unread one)
        // shows it, whatever the action answered.
        if (GuardTarget(tag, [&] { return code = CreateReplica(m_Conn, args, m_TargetDevPath); }, settled, true))
            code = 0;

        // Drops the name of any earlier target, so it cannot be paired with the replica made now.
        m_TargetFriendlyName.clear();
        if (code == 0) {
            // A replica whose UUID cannot be read cannot be recorded: it is taken back.
            if (KXProviderVendor::GetVendorId(m_TargetDevPath.c_str()) == VENDOR_3PAR) {
                // Replicas of this vendor are identified by DeviceID, read through the object
                // path. The failure branch below makes the same distinction and reads Name for the
                // others.
                m_TargetDev = GetPropByObjPath(Pegasus::CIMObjectPath(Pegasus::String(m_TargetDevPath)), "DeviceID");
                DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
            } else if (!NameNewTarget(tag)) {
                DEBUG_TRACE(tag, "Failed\n");
                return KXSO::SNAP_STATUS_FAILED;
            }
            m_ErrorCode = 0;
            DEBUG_TRACE_NORMAL(tag, "Success\n");
            return KXSO::SNAP_STATUS_DONE;
        }
        // A failed creation can still have filled in the target path. The device's identifier is
        // then recorded in m_TargetDev, but the result stays FAILED.
        if (!m_TargetDevPath.empty()) {
            if (KXProviderVendor::GetVendorId(m_TargetDevPath.c_str()) == VENDOR_3PAR) {
                m_TargetDev = GetPropByObjPath(Pegasus::CIMObjectPath(Pegasus::String(m_TargetDevPath)), "DeviceID");
            } else {
                m_TargetDev = GetCIMProp(m_Conn, m_TargetDevPath, "Name");
            }
            DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
        }
        if (settled) {
            // Its outcome unread: the guard's verdict is the device's report, not the action's answer.
            DEBUG_TRACE(tag, "Failed\n");
            return KXSO::SNAP_STATUS_FAILED;
        }
        // Keeps the raw answer, because code is about to be replaced by its vendor translation.
        // The fallback text quotes the raw number: for an unsent request answered with 7 it ends
        // in "the request could not be sent (result 7)".
        const int answer = code;
        code = GetVendorSmisErrorCode(code);
        m_ErrorCode = code;
        const bool cloneOp = m_SnapOperation == SNAP_OP_CLONE;
        const std::string prefix(tag);
        // The order of these branches matters, because one code means different things per
        // operation. SMIS_ERR_COPY_LIMIT on a clone is reported here as a clone still in progress;
        // on a snapshot it falls through to the branch for the maximum number of snaps.
        if (cloneOp && (code == SMIS_ERR_COPY_LIMIT || code == SMIS_ERR_CLONE_IN_PROGRESS)) {
            setErrorMsg(SMIS_ERR_CLONE_IN_PROGRESS,
                        (prefix + ": Clone Failed, previous clone still in progress or Snapshot may exist for the "
                                  "source lun")
                            .c_str());
        } else if (code == SMIS_ERR_NAME_EXISTS) {
            setErrorMsg(SMIS_ERR_NAME_EXISTS, (prefix + ": Snap Failed, snapshot/clone name already exists").c_str());
        } else if ((!cloneOp && code == SMIS_ERR_MAX_SNAPS) || code == SMIS_ERR_COPY_LIMIT) {
            // Reached by snapshots with either limit code. A clone does not get here: its copy
            // limit was handled above, and SMIS_ERR_MAX_SNAPS on a clone goes to the final branch.
            setErrorMsg(SMIS_ERR_MAX_SNAPS, (prefix + ": Snap Failed, maximum number of snaps reached").c_str());
        } else if (code == SMIS_ERR_SNAP_AS_SOURCE) {
            setErrorMsg(SMIS_ERR_SNAP_AS_SOURCE, (prefix + ": Snap Failed, snapshot disk used as source disk").c_str());
        } else {
            // Any other refusal is reported nothing of here; a device the call fails on it says why (held
            // as its fallback error).
            const KxMethodOutcome& o = LastOutcome();
            HoldFallbackError(prefix + ": Snap Failed: " +
                                  (o.sent() ? o.text
                                            : "the request could not be sent (result " + std::to_string(answer) + ")"),
                              false);
        }
        DEBUG_TRACE(tag, "Failed\n");
        return KXSO::SNAP_STATUS_FAILED;
    });
    return m_SnapStatus = result;
}

// First step of the other way to make a clone: it creates a plain volume that AttachCloneVolume
// then ties to the source. It neither reads nor changes m_SnapStatus, so it does not depend on
// PrepareSnap having run. On success the new volume's path is in m_TargetDevPath, which the attach
// step accepts as its target.
bool Snapshot::CreateCloneVolume() {
    static const char* const tag = "Snapshot::CreateCloneVolume";
    if (m_SystemName.empty() || m_SnapName.empty() || m_SourceDev.empty()) {
        TraceInvalidParameters(tag, "systemName = %s, NewVolName = %s, sourceDev = %s", m_SystemName.c_str(),
                               m_SnapName.c_str(), m_SourceDev.c_str());
        return false;
    }
    return RunFrame(KxOpFrame(tag), false, [&]() -> bool {
        std::string dgPath;
        if (!m_TargetDG.empty()) dgPath = GetDGByName(m_Conn, m_SystemName, m_TargetDG);
        if (dgPath.empty()) {
            // Unlike PrepareSnap, no vendor or operation is exempt here, and the error is
            // SMIS_ERR_INVALID_PARAM instead of SMIS_ERR_DG_NOT_FOUND. A mandatory group that was
            // never named fails as well, since dgPath is then empty too.
            if (m_DGMandatory) {
                char text[512];
                snprintf(text, sizeof text, "%s: Can not find Disk Group [%s] for Snap/Clone operation", tag,
                         m_TargetDG.c_str());
                setErrorMsg(SMIS_ERR_INVALID_PARAM, text);
                return false;
            }
            DEBUG_TRACE_NORMAL(
                tag, "Supplied DiskGroup [%s] not found, Going to use Default Disk Group for Snap/Clone operation",
                m_TargetDG.c_str());
        }
        DEBUG_TRACE_NORMAL(tag, "Going to create new volume to perform clone operation\n");
        const std::string vendor = GetVendorName();
        const bool ibmSvc = Contains(vendor, "IBMTSSVC");

        std::vector<std::string> args;
        args.push_back(m_SystemName);
        args.push_back(m_SnapName);
        args.push_back(dgPath.empty() ? std::string("null") : m_TargetDG);
        char type[16];
        // The fourth argument depends on the vendor: the snap operation for IBMTSSVC, the
        // provisioning type for the rest. The cast through unsigned short keeps the latter within
        // 0 to 65535, so a stored -1 would be sent as 65535. Sixteen characters hold either form.
        if (ibmSvc) {
            snprintf(type, sizeof type, "%d", m_SnapOperation);
        } else {
            snprintf(type, sizeof type, "%u", static_cast<unsigned>(static_cast<unsigned short>(m_ProvisioningType)));
        }
        args.push_back(type);
        // Prefers the path resolved by PrepareSnap and falls back to the volume's UUID when there
        // is none.
        const std::string source = !m_SourceDevPath.empty() ? m_SourceDevPath : m_SourceDev;

        std::vector<std::string> volParams;
        // Any nonzero result ends the method before a creation request goes out, so there is no
        // new volume to clean up.
        if (CreateStorageVolParams(m_Conn, args, source, volParams) != 0) {
            char text[512];
            snprintf(text, sizeof text, "%s: Failed to create new storage volume parameters\n", tag);
            setErrorMsg(SMIS_ERR_CLONE_CREATE_FAILED, text);
            return false;
        }

        FaultRetryCall(
            tag, volParams,
            [](std::vector<std::string>& copy) {
                // The size checks are needed because CreateStorageVolParams decides how long this
                // list is; indexing a shorter one would be undefined behaviour.
                if (copy.size() > 1) copy[1] = "";
                if (copy.size() > 3) copy[3] = "0";
            },
            [&](std::vector<std::string>& copy) { return CreateStorageVolume(m_Conn, copy, m_TargetDevPath); });
        // As in SnapCreate, an action that never ran must look like a failure.
        int code = SMIS_ERR_INTERNAL;
        bool settled = false;
        // The volume counts made once its creation's outcome (or the look that settles an unread one)
        // shows it, whatever the action answered.
        if (GuardTarget(tag, [&] { return code = CreateStorageVolume(m_Conn, volParams, m_TargetDevPath); },
                        settled, false))
            return NameNewTarget(tag);
        // Its outcome unread: the guard's verdict is the device's report.
        if (settled) return false;
        char text[512];
        // For IBMTSSVC the message carries the return code and its text as defined for that
        // method, in the form "volume[4: text]"; other vendors get the bare sentence. snprintf
        // cuts an overlong text to fit the buffer.
        if (ibmSvc) {
            const std::string why =
                GetErrorMessage(static_cast<Pegasus::Uint32>(code), "CreateOrModifyElementFromStoragePool");
            snprintf(text, sizeof text, "%s: Failed to create new storage volume[%u: %s]\n", tag,
                     static_cast<unsigned>(code), why.c_str());
        } else {
            snprintf(text, sizeof text, "%s: Failed to create new storage volume\n", tag);
        }
        setErrorMsg(SMIS_ERR_CLONE_CREATE_FAILED, text);
        return false;
    });
}

// Second step after CreateCloneVolume: pairs the copy with its source. The target may be known by
// UUID or by path alone. copyType is handed on unchecked, and m_SyncPath changes when the attach
// is confirmed, by its answer or by a later read.
bool Snapshot::AttachCloneVolume(std::string copyType) {
    static const char* const tag = "Snapshot::AttachCloneVolume";
    if (m_SystemName.empty() || m_SourceDev.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag);
        return false;
    }
    DEBUG_TRACE_NORMAL(tag, "Going to perform attach replica operation\n");
    std::vector<std::string> args;
    args.push_back(m_SystemName);
    args.push_back(copyType);
    args.push_back(m_SourceDev);
    // With only the target path known, the path names the replica (the action takes either form).
    args.push_back(!m_TargetDev.empty() ? m_TargetDev : m_TargetDevPath);
    return RunFrame(KxOpFrame(tag), false, [&]() -> bool {
        std::string syncPath;
        FaultRetryCall(
            tag, args,
            [](std::vector<std::string>& copy) {
                // Slot 3 is the target and slot 2 the source, so this copy of the request names
                // the same volume at both ends.
                copy[1] = "55";
                copy[3] = copy[2];
            },
            [&](std::vector<std::string>& copy) { return AttachModRep(m_Conn, copy, syncPath); });
        // Clears the outcome left by earlier calls, including the one just above, so that the
        // unread test below speaks about this attach and no other.
        ForgetOutcome();
        int answer = SMIS_ERR_INTERNAL;
        {
            // An unread attach is settled below by a read of the pair.
            SettlesUnread settles(*this);
            answer = AttachModRep(m_Conn, args, syncPath);
        }
        // Must come before the answer is examined: when the reply was not read, the number in
        // answer says nothing reliable about whether the pair exists.
        if (LastOutcome().unread()) return AttachSettledByRead(tag);
        if (answer == 0) {
            DEBUG_TRACE_NORMAL(tag, "Attach Replica success[%s]", syncPath.c_str());
            m_SyncPath = syncPath;
            return true;
        }
        int code = GetVendorSmisErrorCode(answer);
        // A translation of -1 is replaced by the general attach error, so the caller sees a usable
        // code.
        if (code == -1) code = SMIS_ERR_CLONE_ATTACH_FAILED;
        char text[512];
        snprintf(text, sizeof text, "%s: Failed to attach replica", tag);
        setErrorMsg(code, text);
        return false;
    });
}

// Decides an attach whose reply was lost by asking the device whether the pair exists. It returns
// true when the pair is listed; a failed reconnect, a failed read and an absent pair all return
// false, each with its own report.
bool Snapshot::AttachSettledByRead(const char* tag) {
    // Held by value, because the reconnect and the read that follow may replace the last outcome,
    // while its text and mayStillRun() are needed up to the final message.
    const KxMethodOutcome o = LastOutcome();
    const std::string why = o.unsettledText("attach");
    const std::string copy = !m_TargetDev.empty() ? m_TargetDev : m_TargetDevPath;
    char text[2048];
    // The old connection is not used for the read, as it is the one on which the answer was lost.
    // Without a new one the state stays unknown, and the message says so instead of claiming that
    // the attach failed.
    if (!ReconnectAfterLostAnswer(m_Conn)) {
        snprintf(text, sizeof text,
                 "%s: %s, and no new connection could be opened to read the pair: copy %s may or may not be "
                 "attached to source %s; it is not counted attached",
                 tag, why.c_str(), copy.c_str(), m_SourceDev.c_str());
        RecordVerdict(SMIS_ERR_CONNECTION, text);
        return false;
    }
    int state = 0;
    std::string pairPath;
    bool listed = false;
    {
        KxDecidingReads deciding(m_Conn);
        // A read that throws must not pass for "no pair listed", so it is reported separately and
        // leaves before listed is tested. Exceptions of other types travel on to the caller's
        // frame.
        try {
            listed = ReadSyncPair(state, pairPath);
        } catch (const Pegasus::Exception&) {
            ReportFailedRead(tag, "The pair of copy " + copy + " after its attach (" + why + ")", deciding, true);
            return false;
        }
    }
    if (listed) {
        DEBUG_TRACE_NORMAL(tag, "Copy %s: %s; a read shows the pair [%s]: the attach counts as done", copy.c_str(),
                           why.c_str(), pairPath.c_str());
        DEBUG_TRACE_NORMAL(tag, "Attach Replica success[%s]", pairPath.c_str());
        // The path comes from the read, since the attach call's own output cannot be relied on
        // here.
        m_SyncPath = pairPath;
        return true;
    }
    // If the request may still be running, the text adds "(it may still be)": a false result then
    // means not attached at the time of the read, and the pair could appear later.
    snprintf(text, sizeof text, "%s: %s, and a read shows no pair of copy %s with source %s: it is not attached%s", tag,
             why.c_str(), copy.c_str(), m_SourceDev.c_str(), o.mayStillRun() ? " (it may still be)" : "");
    RecordVerdict(SMIS_ERR_CONNECTION, text);
    return false;
}

// Maps the type to the copy type number that the query takes as text, "5" for a clone and "4" for
// a snapshot. Any other type returns false without contacting the provider.
bool Snapshot::IsSupported(KXSO::SNAP_TYPE type) {
    static const char* const tag = "Snapshot::IsSupported";
    if (m_SystemName.empty()) {
        TraceInvalidParameters(tag);
        return false;
    }
    const char* copyType = nullptr;
    if (type == KXSO::SNAP_TYPE_CLONE) {
        copyType = "5";
    } else if (type == KXSO::SNAP_TYPE_SNAPSHOT) {
        copyType = "4";
    } else {
        return false;
    }
    const bool clone = type == KXSO::SNAP_TYPE_CLONE;
    std::vector<std::string> args{m_SystemName, copyType};
    return RunFrame(KxOpFrame(tag), false, [&]() -> bool {
        // Zero means supported. Every other answer counts as unsupported, so false does not tell a
        // clear refusal from a query that did not succeed.
        if (IsCopyTypeSupported(m_Conn, args) == 0) {
            DEBUG_TRACE_NORMAL(tag, clone ? "Copy type CLONE supported\n" : "Copy type SNAPSHOT supported\n");
            return true;
        }
        DEBUG_TRACE_NORMAL(tag, clone ? "Copy type Clone NOT supported\n" : "Copy type Snapshot NOT supported\n");
        return false;
    });
}

// Leaves m_SnapStatus and the stored paths as they are, so an object that was prepared still
// counts as prepared afterwards.
int Snapshot::UnprepareSnap() { return 0; }

}  // namespace KX_SMIS_SNAP
