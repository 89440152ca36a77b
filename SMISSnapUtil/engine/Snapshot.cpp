// The snapshot object: construction, setters, error translation and the operation frame.
#include "include/KxSnapshot.h"

#include "platform/KXSO.h"

#include <cstdarg>
#include <cstdio>

namespace KX_SMIS_SNAP {

Snapshot::Snapshot()
    : SmisAction(),
      m_Conn(),
      m_SnapOperation(SNAP_OP_UNSET),
      m_DGMandatory(false),
      m_SnapStatus(0),
      m_SpareCode(99),
      m_SpareViewCode(0),
      m_DeviceAccess(99),
      m_ProvisioningType(0),
      m_SpareShort(0),
      m_ErrorCode(0),
      m_pErrorMap(nullptr),
      m_SpareWord(0) {}

void Snapshot::SetLogger(KXSO::SnapInfo* logger) {
    m_Logger = logger;
    m_Conn.m_Logger = logger;
}

void Snapshot::SetArrayInfo(KxArrayParams& params) {
    m_SystemName = params.arrayName;
    m_Conn.m_Cimom.SetCimom(params);
}

void Snapshot::SetSnapInfo(KxSnapParams& params) {
    if (!params.systemName.empty()) m_SystemName = params.systemName;
    m_SnapName = params.snapName;
    m_SnapOperation = params.snapOperation;
    m_SourceDev = params.sourceDev;
    m_TargetDev = params.targetDev;
    m_TargetDG = params.targetDG;
    m_DGMandatory = params.dgMandatory;
    m_TargetSettingId = params.targetSettingId;
    m_SpareCode = params.spareCode;
    m_ServicePath = params.servicePath;
    m_SourceDevPath = params.sourceDevPath;
    m_TargetDevPath = params.targetDevPath;
    m_TargetDGPath = params.targetDGPath;
    m_TargetSettingPath = params.targetSettingPath;
}

void Snapshot::SetSnapViewInfo(KxSnapViewParams& params) {
    m_TargetDev = params.targetDev;
    m_TargetDevPath = params.targetDevPath;
    m_InitiatorPorts = params.initiatorPorts;
    m_TargetPorts = params.targetPorts;
    m_SpareViewCode = params.spareViewCode;
    m_DeviceAccess = params.deviceAccess;
}

namespace {
// Number of rows before the end row (smisCode 0).
size_t RowsBeforeEnd(const KX_SMIS_ERROR_MAP* table) {
    size_t n = 0;
    while (table[n].smisCode != 0) ++n;
    return n;
}
}  // namespace

int Snapshot::GetVendorSmisErrorCode(int code, std::string* msg) const {
    if (msg != nullptr) msg->clear();
    if (m_pErrorMap == nullptr) return -1;
    const size_t rows = RowsBeforeEnd(m_pErrorMap);
    for (size_t i = 0; i < rows; ++i) {
        if (m_pErrorMap[i].smisCode == code) {
            if (msg != nullptr && m_pErrorMap[i].msg != nullptr) *msg = m_pErrorMap[i].msg;
            return m_pErrorMap[i].vendorCode;
        }
    }
    return -1;
}

int Snapshot::GetKxSmisErrorCode(int code) const {
    if (m_pErrorMap == nullptr) return -1;
    const size_t rows = RowsBeforeEnd(m_pErrorMap);
    for (size_t i = 0; i < rows; ++i) {
        if (m_pErrorMap[i].vendorCode == code) return m_pErrorMap[i].hostCode;
    }
    return -1;
}

void Snapshot::setErrorMsg(int code, const char* text) {
    RecordError(code, text, HostNumberOf(code), ReportableAfterLogin(false));
}

int Snapshot::HostNumberOf(int code) const {
    // No host number of its own: a device that fails on it still says why (the connection error's
    // number, the row's text), unless another report comes.
    const int host = GetKxSmisErrorCode(code);
    return host != -1 && host != 4 ? host : kNoHostNumber;
}

bool Snapshot::ReportableAfterLogin(bool refusedLogin) const {
    // A refused login the connection reported stops the report, unless the device's reports are held
    // for the call, which ranks them itself: a refusal met after the login's is then still reported.
    // The report of that refused login itself (a frame's or a failed decision's) is never made again.
    if (!m_Conn.m_ErrorReported) return true;
    return !refusedLogin && KeepsHeldErrors();
}

void Snapshot::RecordError(int code, const char* text, int host, bool report) {
    static const char* const kTag = "Snapshot::setErrorMsg";
    const bool reporting = report && m_pErrorMap != nullptr && m_Logger != nullptr && text != nullptr;
    if (reporting) {
        m_Logger->logMessage(2, text);
        if (host != kNoHostNumber)
            m_Logger->reportError(host, text);
        else
            HoldFallbackError(text, true);
    } else if (text != nullptr) {
        if (m_Logger != nullptr) {
            m_Logger->logFormat(2, kTag, "ErrorCode %d: ErrorMsg = %s", code, text);
        } else {
            DEBUG_TRACE(kTag, "ErrorCode %d: ErrorMsg = %s", code, text);
        }
    }
    m_ErrorCode = code;
    m_ErrorMsg = text != nullptr ? text : "";
}

void Snapshot::RecordVerdict(int code, const std::string& text, bool refusedLogin) {
    KxHeldErrors* held = dynamic_cast<KxHeldErrors*>(m_Logger);
    int host = HostNumberOf(code);
    if (host == kNoHostNumber) {
        host = GetKxSmisErrorCode(SMIS_ERR_CONNECTION);
        if (host == 4) host = -1;
    }
    if (held == nullptr || m_pErrorMap == nullptr || host == -1) {
        RecordError(code, text.c_str(), HostNumberOf(code), ReportableAfterLogin(refusedLogin));
        return;
    }
    m_Logger->logMessage(2, text.c_str());
    held->HoldVerdict(host, text.c_str(), true);
    m_ErrorCode = code;
    m_ErrorMsg = text;
}

void Snapshot::setAnswerError(int answer, const std::string& fallbackText) {
    const KxMethodOutcome& o = LastOutcome();
    if (o.answerUnread() && !o.report.empty()) {
        // No answer came: the device hears of the connection (or the refused login), in its own words.
        const bool refusedLogin = o.why == KxMethodOutcome::LoginRefused;
        const int code = refusedLogin ? SMIS_ERR_AUTH_FAILED : SMIS_ERR_CONNECTION;
        RecordError(code, o.report.c_str(), HostNumberOf(code), ReportableAfterLogin(refusedLogin));
        return;
    }
    std::string msg;
    const int code = answer == SMIS_ERR_INTERNAL ? -1 : GetVendorSmisErrorCode(answer, &msg);
    if (code == -1 || msg.empty()) {
        setErrorMsg(SMIS_ERR_METHOD_FAILED, fallbackText.c_str());
        return;
    }
    const int host = GetKxSmisErrorCode(code);
    RecordError(code, msg.c_str(), host != -1 ? host : code, ReportableAfterLogin(false));
}

std::string Snapshot::GetVendorName() { return GetVendorByName(m_Conn, m_SystemName); }

void Snapshot::GetHostHbaPorts(std::string /*host*/, std::vector<std::string>& /*ports*/) {
    if (m_Conn.ConnectCimom() != 0) {
        DEBUG_TRACE("Snapshot::GetHostHbaPorts", "Connection to CIMOM failed\n");
        return;
    }
    m_Conn.DisconnectCimom();
}

bool Snapshot::FaultRetryEnabled() { return kxsmis_detail::FaultRetryMode(); }

void Snapshot::TraceInvalidParameters(const char* tag, const char* dumpFormat, ...) const {
    DEBUG_TRACE(tag, "Invalid Parameters\n");
    if (dumpFormat == nullptr) return;
    DEBUG_TRACE(tag, "Dumping Parameters\n");
    char line[kTraceBufferSize];
    va_list args;
    va_start(args, dumpFormat);
    vsnprintf(line, sizeof line, dumpFormat, args);
    va_end(args);
    DEBUG_TRACE(tag, "%s", line);
}

bool Snapshot::FrameConnect(const KxOpFrame& frame) {
    if (m_Conn.ConnectCimom() == 0) return true;
    switch (frame.onConnectFail) {
        case KX_CONNECT_FAIL_REPORT: {
            char text[128];
            snprintf(text, sizeof text, "%s: Connection to CIMOM failed",
                     frame.connectFailTag != nullptr ? frame.connectFailTag : frame.tag);
            if (frame.settling)
                RecordVerdict(SMIS_ERR_CONNECTION, text);
            else
                setErrorMsg(SMIS_ERR_CONNECTION, text);
            break;
        }
        case KX_CONNECT_FAIL_TRACE:
            DEBUG_TRACE(frame.tag, "Connection to CIMOM failed\n");
            break;
        case KX_CONNECT_FAIL_SILENT:
            break;
    }
    if (frame.disconnectOnConnectFail) m_Conn.DisconnectCimom();
    return false;
}

void Snapshot::FrameCaught(const KxOpFrame& frame, int line, const Pegasus::CIMException* cimErr,
                           const Pegasus::Exception* pegErr, const char* what) {
    const bool shortForm = frame.handlers == KX_FRAME_HANDLERS_SHORT;
    std::string message;
    if (cimErr != nullptr) {
        const std::string code = Pegasus::cimStatusCodeToString(cimErr->getCode());
        message = cimErr->getMessage().str();
        if (shortForm) {
            DEBUG_TRACE(frame.tag, "%d: Caught CIMException: %s: %s\n", line, code.c_str(), message.c_str());
        } else {
            DEBUG_TRACE(frame.tag, "%s: %d: Caught CIMException: %s: %s", frame.unit, line, code.c_str(),
                        message.c_str());
        }
    } else if (pegErr != nullptr || what != nullptr) {
        message = pegErr != nullptr ? pegErr->getMessage().str() : std::string(what);
        if (shortForm) {
            DEBUG_TRACE(frame.tag, "%d: Caught Exception: %s\n", line, message.c_str());
        } else {
            DEBUG_TRACE(frame.tag, "%s: %d: Caught Exception: %s", frame.unit, line, message.c_str());
        }
    } else {
        if (shortForm) {
            DEBUG_TRACE(frame.tag, "Caught unknown exception\n");
        } else {
            DEBUG_TRACE(frame.tag, "%s: Caught unknown Exception", frame.tag);
        }
    }
    const bool lost = pegErr != nullptr && KxIsLostAnswer(*pegErr);
    // "<tag>: " and, for a read, what could not be read.
    const std::string head =
        std::string(frame.tag) + ": " + (frame.reading.empty() ? "" : frame.reading + " could not be read: ");
    // A failure without the transport's or the login's words of its own; a read's names the CIM status.
    std::string failed;
    if (frame.reading.empty()) {
        failed = head + "Failed, caught exception" + (message.empty() ? "" : ": " + message);
    } else if (cimErr != nullptr) {
        failed = head + Pegasus::cimStatusCodeToString(cimErr->getCode()) + (message.empty() ? "" : ": " + message);
    } else {
        failed = head + (message.empty() ? std::string("failed") : message);
    }
    // A settling read's failure is its verdict, in its own words.
    if (frame.settling) {
        const bool refusedLogin = pegErr != nullptr && KxIsAuthFailure(*pegErr);
        RecordVerdict(refusedLogin ? SMIS_ERR_AUTH_FAILED : SMIS_ERR_CONNECTION,
                      lost ? head + KxLostAnswerText(*pegErr) : refusedLogin ? head + message : failed, refusedLogin);
        return;
    }
    // A frame that records no exception leaves what the failure means to its caller: the caller may go
    // on without the operation (a check, a lookup). A lost answer is held for the device all the same,
    // so that a device that fails without a report of its own still says the provider did not answer.
    if (!frame.recordException) {
        if (lost) {
            HoldLostAnswer(head + KxLostAnswerText(*pegErr));
        } else if (pegErr != nullptr && KxIsAuthFailure(*pegErr)) {
            ReportAuthFailure(head + message);
        } else {
            HoldFallbackError(failed, false);
        }
        return;
    }
    if (lost) {
        // The provider's answer was lost: the host hears of the connection, with the transport's text.
        setErrorMsg(SMIS_ERR_CONNECTION, (head + KxLostAnswerText(*pegErr)).c_str());
    } else {
        const bool refusedLogin = pegErr != nullptr && KxIsAuthFailure(*pegErr);
        RecordError(SMIS_ERR_INTERNAL, failed.c_str(), HostNumberOf(SMIS_ERR_INTERNAL),
                    ReportableAfterLogin(refusedLogin));
    }
}

void Snapshot::HoldLostAnswer(const char* tag, const Pegasus::Exception& e) const {
    if (m_GuardedCreations > 0) {
        if (m_GuardedLostAnswer.empty()) m_GuardedLostAnswer = std::string(tag) + ": " + KxLostAnswerText(e);
        return;
    }
    HoldLostAnswer(std::string(tag) + ": " + KxLostAnswerText(e));
}

void Snapshot::HoldFailure(const char* tag, const Pegasus::Exception& e) const {
    if (KxIsLostAnswer(e)) {
        HoldLostAnswer(tag, e);
        return;
    }
    // A creating call's failure is settled by its guard.
    if (m_GuardedCreations > 0) return;
    std::string text = std::string(tag) + ": ";
    if (const Pegasus::CIMException* cim = dynamic_cast<const Pegasus::CIMException*>(&e))
        text += std::string(Pegasus::cimStatusCodeToString(cim->getCode())) + ": ";
    text += e.getMessage().str();
    if (KxIsAuthFailure(e)) {
        ReportAuthFailure(text);
        return;
    }
    HoldFallbackError(text, false);
}

void Snapshot::ReportAuthFailure(const std::string& text) const {
    if (!m_Conn.m_ErrorReported && m_Logger != nullptr)
        m_Logger->reportError(KxCimConnection::kAuthFailureError, text.c_str());
}

void Snapshot::HoldFallbackError(const std::string& text, bool logged) const {
    HoldConnectionError(text, logged, true);
}

void Snapshot::HoldLostAnswer(const std::string& text) const { HoldConnectionError(text, false, false); }

void Snapshot::HoldConnectionError(const std::string& text, bool logged, bool fallback) const {
    // The same conditions under which setErrorMsg would report the connection error (the held reports
    // are ranked whatever the connection reported before).
    if (m_Logger == nullptr) return;
    const int host = GetKxSmisErrorCode(SMIS_ERR_CONNECTION);
    if (host == -1 || host == 4) return;
    KxHeldErrors* held = dynamic_cast<KxHeldErrors*>(m_Logger);
    if (held == nullptr) return;
    if (fallback)
        held->HoldFallback(host, text.c_str(), logged);
    else
        held->HoldError(host, text.c_str(), logged);
}

}  // namespace KX_SMIS_SNAP
