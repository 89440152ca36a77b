// Mapping, unmapping and status of a copy, and the array-existence test of the source.
#include "include/KxSnapshot.h"
#include "include/KxToleratedStep.h"

#include <cstdio>
#include <string>
#include <vector>

namespace KX_SMIS_SNAP {

namespace {
bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// What a read of a deciding scope that failed answered ("" when none of its reads failed), and
// whether the provider refused the login.
std::string FailedReadText(const KxDecidingReads& deciding, bool& authFailure) {
    authFailure = false;
    try {
        if (const std::exception_ptr failure = deciding.Failure()) std::rethrow_exception(failure);
    } catch (const Pegasus::CIMException& e) {
        const std::string message = e.getMessage().str();
        return std::string(Pegasus::cimStatusCodeToString(e.getCode())) + (message.empty() ? "" : ": " + message);
    } catch (const Pegasus::Exception& e) {
        authFailure = KxIsAuthFailure(e);
        return e.getMessage().str();
    } catch (...) {
        return "failed";
    }
    return std::string();
}
}  // namespace

void Snapshot::ReportFailedRead(const char* tag, const std::string& what, const KxDecidingReads& deciding,
                                bool settling) {
    bool authFailure = false;
    const std::string failure = FailedReadText(deciding, authFailure);
    std::string text = std::string(tag) + ": " + what + " could not be read";
    if (!failure.empty()) text += ": " + failure;
    const int code = authFailure ? SMIS_ERR_AUTH_FAILED : SMIS_ERR_CONNECTION;
    if (settling)
        RecordVerdict(code, text, authFailure);
    else
        RecordError(code, text.c_str(), HostNumberOf(code), ReportableAfterLogin(authFailure));
}

int Snapshot::MapSnap() {
    static const char* const tag = "Snapshot::MapSnap";
    if (m_SystemName.empty() || m_InitiatorPorts.empty() || m_DeviceAccess == 99 ||
        (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag);
        return 1;
    }
    return RunFrame(KxOpFrame(tag), 1, [&]() -> int {
        DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
        if (!m_TargetDevPath.empty()) {
            if (m_TargetDev.empty()) m_TargetDev = GetCIMProp(m_Conn, m_TargetDevPath, "Name");
            DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
        }
        std::vector<std::string> args{m_SystemName, m_TargetDev, m_InitiatorPorts, "null",
                                      std::to_string(static_cast<int>(m_DeviceAccess))};
        if (!m_TargetPorts.empty()) args.push_back(m_TargetPorts);
        FaultRetryCall(
            tag, args, [](std::vector<std::string>& copy) { copy[4] = "23"; },
            [&](std::vector<std::string>& copy) {
                // Its answer does not count, also when it is lost: the real call follows on a new
                // connection (the lost answer took the old one along).
                try {
                    return ExposePaths(m_Conn, copy);
                } catch (const Pegasus::Exception&) {
                    m_Conn.DisconnectCimom();
                    if (m_Conn.ConnectCimom() != 0) throw;
                    return int(SMIS_ERR_INTERNAL);
                }
            });
        Pegasus::CIMObjectPath job;
        ForgetOutcome();
        int result = SMIS_ERR_INTERNAL;
        // Not sent because a read choosing what it exposes through failed: the device says which read
        // and why.
        const auto notSent = [&]() {
            const KxMethodOutcome& o = LastOutcome();
            if (o.sent() || o.text.empty()) return false;
            setErrorMsg(SMIS_ERR_CONNECTION, (std::string(tag) + ": Device " + m_TargetDev +
                                              " was not mapped: ExposePaths was not sent: " + o.text)
                                                 .c_str());
            return true;
        };
        try {
            result = ExposePaths(m_Conn, args, &job);
        } catch (const Pegasus::Exception&) {
            // Its answer lost: settled below on a new connection (the lost answer took the old one
            // along); without one the frame reports the lost answer as the connection error.
            if (notSent()) return 1;
            if (!LastOutcome().answerUnread()) throw;
            m_Conn.DisconnectCimom();
            if (m_Conn.ConnectCimom() != 0) throw;
        }
        if (LastOutcome().answerUnread()) {
            // What the array shows decides whether the copy was exposed.
            return ExposeShownByRead(tag, "(its answer did not come: " + LastOutcome().text + ")", false);
        }
        // The action answers a started job unchanged: the mapping is done only when its job completes.
        if (LastOutcome().kind == KxMethodOutcome::Unread && LastOutcome().why == KxMethodOutcome::JobNotRead) {
            DEBUG_TRACE_NORMAL(tag, "ExposePaths job ended in state %d\n", FollowMethodJob(m_Conn, tag, 60, 10).jobEnd);
        }
        const KxMethodOutcome& o = LastOutcome();
        // No read showed the job's end (the provider no longer had it, a read of it failed, it still ran
        // when the tries were used up, or no job was named): what the array shows decides.
        if (o.unread()) return ExposeSettledByRead(tag, job);
        if (o.refused() && o.jobStarted()) return ExposeAfterFailedJob(tag, job);
        if (result == SMIS_RET_JOB_STARTED) result = o.done() ? 0 : SMIS_ERR_INTERNAL;
        if (result == 0 && !o.done()) result = SMIS_ERR_INTERNAL;
        if (result == 0) {
            DEBUG_TRACE_NORMAL(tag, "Device %s Mapping Success\n", m_TargetDev.c_str());
            return 0;
        }
        char text[1024];
        if (result == SMIS_RET_INVALID_INITIATOR) {
            const bool iscsi = Contains(m_InitiatorPorts, "iqn") || Contains(m_InitiatorPorts, "eui") ||
                               Contains(m_InitiatorPorts, "naa");
            snprintf(text, sizeof text,
                     iscsi ? "Invalid Initiator port[s] %s supplied, please check iSCSI is supported with the "
                             "Storage Array "
                           : "Invalid Initiator port[s] %s supplied, please check FC is supported with the Storage "
                             "Array ",
                     m_InitiatorPorts.c_str());
        } else if (result == SMIS_ERR_INVALID_PARAM) {
            snprintf(text, sizeof text, "Invalid parameter supplied for SMIS operation");
        } else if (result == SMIS_RET_INVALID_LUN_ID) {
            snprintf(text, sizeof text, "Invalid LUN ID %s supplied", m_TargetDev.c_str());
        } else if (notSent()) {
            return 1;
        } else {
            snprintf(text, sizeof text, "Error: mapping failed");
        }
        setErrorMsg(result, text);
        return 1;
    });
}

int Snapshot::ExposeSettledByRead(const char* tag, const Pegasus::CIMObjectPath& job) {
    const KxMethodOutcome& o = LastOutcome();
    const std::string met = o.jobStarted() ? "answered 4096; " + o.text + " [job " + GetObjectPathString(job) + "]"
                                           : o.text;
    return ExposeShownByRead(tag, "(" + met + ")", false);
}

int Snapshot::ExposeAfterFailedJob(const char* tag, const Pegasus::CIMObjectPath& job) {
    const std::string ended = LastOutcome().text;
    const std::string device = !m_TargetDev.empty() ? m_TargetDev : m_TargetDevPath;
    std::vector<std::string> args{m_SystemName, GetSnapDevRef(), m_InitiatorPorts};
    int shown = SMIS_ERR_INTERNAL;
    std::string failure;
    bool refusedLogin = false;
    {
        // A failure of the read is one the call got past: the job's end stays the device's report.
        ToleratedStep reads(*this, ToleratedStep::ReadFailures);
        KxDecidingReads deciding(m_Conn);
        shown = IsLunMapped(m_Conn, args);
        if (shown == SMIS_ERR_INTERNAL) failure = FailedReadText(deciding, refusedLogin);
    }
    if (shown == 0) {
        DEBUG_TRACE_NORMAL(tag,
                           "Device %s is mapped to the host's initiators although its ExposePaths job ended failed (%s): "
                           "its ExposePaths counts as done",
                           device.c_str(), ended.c_str());
        return 0;
    }
    const bool unknown = shown == SMIS_ERR_INTERNAL;
    if (unknown)
        DEBUG_TRACE(tag, "Whether device %s is mapped to the host after its ExposePaths could not be read: %s",
                    device.c_str(), failure.empty() ? "failed" : failure.c_str());
    const std::string shows = unknown ? std::string("whether it mapped the device all the same could not be read")
                                      : "a read shows the device not mapped to the host's initiators " + m_InitiatorPorts;
    char text[2048];
    snprintf(text, sizeof text, "%s: Device %s was not mapped: ExposePaths answered 4096 and %s [job %s]; %s", tag,
             device.c_str(), ended.c_str(), GetObjectPathString(job).c_str(), shows.c_str());
    setErrorMsg(SMIS_ERR_METHOD_FAILED, text);
    // Unread, the mapping is unknown: the code says so, as after a read that fails.
    if (unknown) m_ErrorCode = refusedLogin ? SMIS_ERR_AUTH_FAILED : SMIS_ERR_CONNECTION;
    return 1;
}

int Snapshot::ExposedWithoutHostDevice() {
    static const char* const tag = "Snapshot::MapSnap";
    return RunFrame(KxOpFrame(tag), 1,
                    [&]() -> int { return ExposeShownByRead(tag, "and no host device of it appeared"); });
}

int Snapshot::ExposeShownByRead(const char* tag, const std::string& why, bool answeredDone) {
    const std::string device = !m_TargetDev.empty() ? m_TargetDev : m_TargetDevPath;
    std::vector<std::string> args{m_SystemName, GetSnapDevRef(), m_InitiatorPorts};
    KxDecidingReads deciding(m_Conn);
    const int shown = IsLunMapped(m_Conn, args);
    if (shown == 0) {
        DEBUG_TRACE_NORMAL(tag, "Device %s is mapped to the host's initiators: its ExposePaths counts as done",
                           device.c_str());
        return 0;
    }
    if (shown == SMIS_ERR_INTERNAL) {
        ReportFailedRead(tag, "Whether device " + device + " is mapped to the host after its ExposePaths", deciding,
                         true);
        return 1;
    }
    char text[2048];
    snprintf(text, sizeof text,
             answeredDone ? "%s: Device %s was not mapped: ExposePaths was answered as done %s, yet a read shows the "
                            "device not mapped to the host's initiators %s"
                          : "%s: Device %s was not mapped: ExposePaths %s, and a read shows the device not mapped to the "
                            "host's initiators %s",
             tag, device.c_str(), why.c_str(), m_InitiatorPorts.c_str());
    RecordVerdict(SMIS_ERR_METHOD_FAILED, text);
    return 1;
}

int Snapshot::UnmapSnap() {
    static const char* const tag = "Snapshot::UnmapSnap";
    if (m_SystemName.empty() || m_InitiatorPorts.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag);
        return 1;
    }
    return RunFrame(KxOpFrame(tag), 1, [&]() -> int {
        if (!m_TargetDevPath.empty()) {
            if (m_TargetDev.empty()) m_TargetDev = GetCIMProp(m_Conn, m_TargetDevPath, "Name");
            DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
            m_TargetFriendlyName = GetCIMProp(m_Conn, m_TargetDevPath, "ElementName");
            DEBUG_TRACE_NORMAL(tag, "Target Device friendly name: %s\n", m_TargetFriendlyName.c_str());
        }
        std::vector<std::string> args{m_SystemName, m_TargetDev, m_InitiatorPorts, "null", "null",
                                      !m_TargetDevPath.empty() ? m_TargetDevPath : std::string("null")};
        FaultRetryCall(
            tag, args, [](std::vector<std::string>&) {},
            [&](std::vector<std::string>& copy) { return HidePaths(m_Conn, copy); });
        ForgetOutcome();
        int result = 0;
        {
            // An unread hide is settled by the caller's read after the hide.
            SettlesUnread settles(*this);
            result = HidePaths(m_Conn, args);
        }
        // The action answers a started job unchanged: the hide is followed to its end.
        if (LastOutcome().kind == KxMethodOutcome::Unread && LastOutcome().why == KxMethodOutcome::JobNotRead)
            (void)FollowMethodJob(m_Conn, tag, 60, 10);
        const KxMethodOutcome& o = LastOutcome();
        if (o.unread()) {
            // Whether the copy is hidden is not known: the read after the hide decides.
            DEBUG_TRACE(tag, "Device %s: the outcome of its HidePaths could not be read (%s); a read of its mappings "
                        "decides\n",
                        m_TargetDev.c_str(), o.text.c_str());
            return 1;
        }
        if (o.done() && (result == 0 || result == SMIS_RET_JOB_STARTED)) {
            DEBUG_TRACE_NORMAL(tag, "Device %s Unmapping Success\n", m_TargetDev.c_str());
            return 0;
        }
        if (result == SMIS_ERR_MAPPING_NOT_FOUND && !o.sent()) {
            // Not mapped through these initiators: nothing to hide, which is no failure (the caller's
            // read after the hide tells whether the copy is still mapped here, through another port).
            // The caller's mapping check may have seen another host's mapping (its status left in
            // m_SnapStatus).
            if (m_SnapStatus == KXSO::SNAP_STATUS_MAPPED_OTHER_HOST)
                DEBUG_TRACE_NORMAL(tag, "Device %s is mapped to another host, not to this host: nothing to hide\n",
                                   m_TargetDev.c_str());
            else
                DEBUG_TRACE_NORMAL(tag, "Device %s is not mapped through the initiators [%s]: nothing to hide\n",
                                   m_TargetDev.c_str(), m_InitiatorPorts.c_str());
            DEBUG_TRACE_NORMAL(tag, "Device %s Unmapping Success\n", m_TargetDev.c_str());
            return 0;
        }
        DEBUG_TRACE(tag, "Device %s Unmapping Failed\n", m_TargetDev.c_str());
        if (o.refused() && o.jobStarted()) {
            setAnswerError(SMIS_ERR_INTERNAL, std::string(tag) + ": HidePaths of device " + m_TargetDev + ": " + o.text);
            return 1;
        }
        std::string msg;
        // Through the error table: the host gets its own error number, never a plug-in code.
        const int code = GetVendorSmisErrorCode(result, &msg);
        if (code != -1) setErrorMsg(code, msg.c_str());
        return 1;
    });
}

int Snapshot::IsSnapMapped() {
    bool unreached = false;
    return IsSnapMapped(unreached);
}

int Snapshot::IsSnapMapped(bool& unreached) {
    static const char* const tag = "Snapshot::IsSnapMapped";
    unreached = false;
    if (m_SystemName.empty() || m_InitiatorPorts.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag);
        return 0;
    }
    std::string target = GetSnapDevRef();
    std::vector<std::string> args{m_SystemName, target, m_InitiatorPorts};
    // A provider that takes no connection gives no answer (0, with the connection's error), which says
    // nothing of the device: unreached tells it from a device the provider does not report. A read
    // that failed decides no status: the check cannot tell (11), with its error.
    constexpr int kNoConnection = -1;
    const KxOpFrame frame = KxOpFrame(tag).ConnectFailValue(kNoConnection);
    const int state = RunFrame(frame, int(KXSO::SNAP_STATUS_MAP_CHECK_FAILED), [&]() -> int {
        DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
        if (!m_TargetDevPath.empty()) {
            DEBUG_TRACE_NORMAL(tag, "Target Device friendly name: %s\n",
                               GetCIMProp(m_Conn, m_TargetDevPath, "ElementName").c_str());
        }
        char text[1024];
        std::string system = m_SystemName;
        const std::string device = !m_TargetDev.empty() ? m_TargetDev : target;
        {
            // Only a read that answered shows the device gone.
            KxDecidingReads deciding(m_Conn);
            const int exists = CheckInstanceExistence(m_Conn, system, target, m_TargetDev);
            if (exists == 0) {
                snprintf(text, sizeof text, "%s: Device %s not found", tag, m_TargetDev.c_str());
                setErrorMsg(SMIS_ERR_VOLUME_NOT_FOUND, text);
                return 0;
            }
            if (exists < 0) {
                // Whether the device exists could not be read: the check cannot tell.
                ReportFailedRead(tag, "Whether device " + device + " exists", deciding);
                return KXSO::SNAP_STATUS_MAP_CHECK_FAILED;
            }
        }
        KxDecidingReads deciding(m_Conn);
        const int result = IsLunMapped(m_Conn, args);
        switch (result) {
            case SMIS_ERR_INTERNAL:
                // A read the answer depends on failed: the check cannot tell (never "not mapped" or
                // "another host's").
                ReportFailedRead(tag, "Whom device " + device + " is mapped to", deciding);
                return KXSO::SNAP_STATUS_MAP_CHECK_FAILED;
            case SMIS_ERR_NOT_IN_REPOSITORY:
                setErrorMsg(SMIS_ERR_NOT_IN_REPOSITORY, "One or more parameter required by API is not found");
                return 0;
            case SMIS_ERR_VOLUME_NOT_FOUND:
                snprintf(text, sizeof text, "%s: Device %s not found", tag, m_TargetDev.c_str());
                setErrorMsg(SMIS_ERR_VOLUME_NOT_FOUND, text);
                return 0;
            case SMIS_ERR_MAPPING_NOT_FOUND:
                DEBUG_TRACE(tag, "Device %s mapping not found\n", m_TargetDev.c_str());
                return KXSO::SNAP_STATUS_NOT_MAPPED;
            case SMIS_ERR_HOST_MAPPINGS_FOUND:
                DEBUG_TRACE_NORMAL(tag, "Device %s mapped to another host", m_TargetDev.c_str());
                return KXSO::SNAP_STATUS_MAPPED_OTHER_HOST;
            default:
                return KXSO::SNAP_STATUS_MAPPED;
        }
    });
    unreached = state == kNoConnection;
    return unreached ? 0 : state;
}

int Snapshot::GetSnapStatus() {
    bool undecided = false;
    return GetSnapStatus(undecided);
}

int Snapshot::GetSnapStatus(bool& undecided) {
    static const char* const tag = "Snapshot::GetSnapStatus";
    undecided = true;
    if (m_SystemName.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag);
        return 0;
    }
    return RunFrame(KxOpFrame(tag), 0, [&]() -> int {
        std::string system = m_SystemName;
        std::string target = GetSnapDevRef();
        // "Gone" decides what is unmapped, deleted or reported: only a read that answered shows it.
        KxDecidingReads deciding(m_Conn);
        const int exists = CheckInstanceExistence(m_Conn, system, target, m_TargetDev);
        undecided = exists < 0;
        return exists == 0 ? KXSO::SNAP_STATUS_GONE : 0;
    });
}

int Snapshot::CheckArrayExistence() {
    static const char* const tag = "Snapshot::CheckArrayExistence";
    if (m_SystemName.empty() || m_SourceDev.empty()) {
        TraceInvalidParameters(tag);
        return 1;
    }
    return RunFrame(KxOpFrame(tag), 1, [&]() -> int {
        if (GetSystemObjPathString(m_Conn, m_SystemName).empty()) return 1;
        std::string system = m_SystemName;
        std::string volume = m_SourceDev;
        const int exists = CheckInstanceExistence(m_Conn, system, volume, m_SourceDev);
        if (exists == 1) return 0;
        if (exists == 0) return 2;
        return 1;
    });
}

}  // namespace KX_SMIS_SNAP
