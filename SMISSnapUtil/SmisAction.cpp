// The calling frame shared by the SmisAction operations: argument rules, method invocation with its
// traces, job following, the IBM SVC error report, volume arguments and the outer-handler lines.
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"
#include "platform/KXSO.h"

#include <string>

using namespace Pegasus;

// Takes a label, the return value twice (decimal, then hex) and the out parameter count.
// InvokeActionMethod passes its arguments in this order, so any other format handed to it must
// accept the same four.
const char* const SmisAction::kRetValFormat = "%s: RetVal = %u (0x%x),  outParams size = %u";

bool SmisAction::IsArgAbsent(const std::vector<std::string>& args, size_t index) {
    // The range test comes first, so args[index] is never read past the end.
    return index >= args.size() || args[index].find("null") != std::string::npos;
}

// Gives empty text for an index past the end, so optional trailing arguments need no size check by
// the caller.
std::string SmisAction::ArgAt(const std::vector<std::string>& args, size_t index) {
    return index < args.size() ? args[index] : std::string();
}

// Sends one method call and records in m_LastOutcome what is known of its effect, on the normal
// path and on each handled Pegasus exception. Such exceptions are passed on after the record is
// made, so the caller's handlers still run. FollowMethodJob, ReconnectAfterLostAnswer and
// HoldActionFailure read this record afterwards.
Uint32 SmisAction::SendMethod(KxCimConnection& conn, const CIMNamespaceName& nameSpace, const CIMObjectPath& servicePath,
                              const char* method, const Array<CIMParamValue>& inParams, Array<CIMParamValue>& outParams) {
    KxMethodOutcome& o = m_LastOutcome;
    o = KxMethodOutcome();
    // Stays true when the call throws and is cleared once an answer has been read. That lets
    // HoldActionFailure tell a failed send from a failure in later work.
    m_SendFailed = true;
    // Sent from here on: until an answer is read, what the provider did is not known.
    o.kind = KxMethodOutcome::Unread;
    o.why = KxMethodOutcome::AnswerLost;
    try {
        const CIMValue value = conn.m_pCIMClient->invokeMethod(nameSpace, servicePath, CIMName(method), inParams, outParams);
        // Read inside the try, so an exception while taking the number out of the value is
        // recorded like one from the call itself.
        o.answer = GetRetVal(value);
    } catch (const CIMException& e) {
        // The server answered with a CIM status, so the outcome is known. This handler has to
        // stand before the one for Exception, the base class, which would otherwise take these
        // too.
        o.kind = KxMethodOutcome::Refused;
        o.why = KxMethodOutcome::NotUnread;
        const std::string message = e.getMessage().str();
        // The status name comes first, and the colon is added only when there is a message to
        // follow it.
        o.text = std::string(cimStatusCodeToString(e.getCode())) + (message.empty() ? "" : ": " + message);
        NoteMethodRefused();
        throw;
    } catch (const NotConnectedException& e) {
        // No connection, and none could be opened: nothing went out.
        o.kind = KxMethodOutcome::NotSent;
        o.why = KxMethodOutcome::NotUnread;
        o.text = e.getMessage().str();
        throw;
    } catch (const CannotConnectException& e) {
        o.kind = KxMethodOutcome::NotSent;
        o.why = KxMethodOutcome::NotUnread;
        o.text = e.getMessage().str();
        throw;
    } catch (const Exception& e) {
        // A refused login keeps the kind Unread set before the call and changes only the reason,
        // so ReconnectAfterLostAnswer does not reconnect for it.
        if (KxIsAuthFailure(e)) {
            o.why = KxMethodOutcome::LoginRefused;
            o.text = e.getMessage().str();
        } else if (KxIsLostAnswer(e)) {
            // Kind and reason already say Unread and AnswerLost from before the call; only the
            // text is added.
            o.text = KxLostAnswerText(e);
        } else {
            // An HTTP error status: the provider's refusal.
            o.kind = KxMethodOutcome::Refused;
            o.why = KxMethodOutcome::NotUnread;
            o.text = e.getMessage().str();
            NoteMethodRefused();
        }
        throw;
    }
    // An answer was read, so an exception from here on is no longer counted as a failure of the
    // send.
    m_SendFailed = false;
    o.why = KxMethodOutcome::NotUnread;
    // Answer 0 is Done, and 4096 stays Unread until the job is followed. Any other number is a
    // refusal: 5 gives Refused with the text "answered 5".
    if (o.answer == 0) {
        o.kind = KxMethodOutcome::Done;
    } else if (o.answer == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
        // Not known until its job is followed; with no job named, not known at all.
        o.kind = KxMethodOutcome::Unread;
        o.job = GetJobHandle(outParams);
        o.why = o.jobStarted() ? KxMethodOutcome::JobNotRead : KxMethodOutcome::NoJobNamed;
        if (!o.jobStarted()) o.text = "it answered 4096 (job started) naming no job";
    } else {
        o.kind = KxMethodOutcome::Refused;
        o.text = "answered " + std::to_string(o.answer);
    }
    return o.answer;
}

// Follows the job that the last SendMethod recorded and writes the job's end into the same
// outcome. It must run before another SendMethod, which resets the record. The returned reference
// is to m_LastOutcome itself, so it changes with the next send.
const KxMethodOutcome& SmisAction::FollowMethodJob(KxCimConnection& conn, const char* tag, int jobTries,
                                                   int jobIntervalSecs, KxSmisJob* watcher) {
    // A watcher given by the caller does the polling; without one this object does it. The outcome
    // is stored in this object either way.
    KxSmisJob* jobber = watcher != nullptr ? watcher : this;
    KxMethodOutcome& o = m_LastOutcome;
    // No job named: nothing to follow, and the outcome stays unread.
    if (!o.jobStarted()) {
        DEBUG_TRACE(tag, "%s", "The method answered 4096 (job started) but named no job: its outcome cannot be read");
        return o;
    }
    const KxJobFollow follow = jobber->FollowJob(o.job, conn, jobTries, jobIntervalSecs);
    // Replaces the provisional Unread from SendMethod with what the job showed: done, refused or
    // still unread.
    o.kind = follow.kind;
    o.why = follow.why;
    o.jobEnd = follow.endShown;
    o.jobGone = follow.gone;
    if (follow.kind == KxMethodOutcome::Refused) {
        o.text = "its job ended in state " + std::to_string(follow.endShown);
        // The watcher noted the refusal for its own tracer; this object's device hears of it too.
        if (jobber != this) NoteMethodRefused();
    } else if (follow.kind == KxMethodOutcome::Unread) {
        // An unread job has three texts: tries used up, job gone, or a read failure, which alone
        // carries its own message.
        o.text = follow.why == KxMethodOutcome::JobRunning ? "its job still ran when the tries were used up"
                 : follow.why == KxMethodOutcome::JobGone  ? "its job was no longer found"
                                                           : "its job could not be read: " + follow.failureText;
    }
    // The follow can carry a stored exception beside its result. Without one the outcome is
    // complete.
    if (!follow.failure) return o;
    try {
        // Rethrown only to get its type back, so that HoldPassedRead can take it as a Pegasus
        // Exception. Both handlers end here, so the failure does not replace the outcome already
        // recorded.
        std::rethrow_exception(follow.failure);
    } catch (const Exception& e) {
        HoldPassedRead(tag, e);
    } catch (...) {
    }
    return o;
}

// Renews the connection only when the last call's answer was lost. In every other case it returns
// true and leaves the connection alone, so false means that a needed reconnect failed.
bool SmisAction::ReconnectAfterLostAnswer(KxCimConnection& conn) {
    if (m_LastOutcome.kind != KxMethodOutcome::Unread || m_LastOutcome.why != KxMethodOutcome::AnswerLost) return true;
    conn.DisconnectCimom();
    return conn.ConnectCimom() == 0;
}

void SmisAction::HoldActionFailure(const char* tag, const Exception& e) {
    // Taken before the flag is cleared on the next line, since the test depends on it. It holds
    // only when the send itself failed and left the answer unread.
    const bool ownUnread = m_SendFailed && m_LastOutcome.answerUnread();
    m_SendFailed = false;
    // The report is kept for an unread send whichever of the two holds below is chosen.
    if (ownUnread) m_LastOutcome.report = std::string(tag) + ": " + m_LastOutcome.text;
    // With m_SettlesUnread set, an unread send is held as a passed read, not as a failure. A
    // refused call, or an error outside the send, goes to HoldFailure whatever that flag says.
    if (ownUnread && m_SettlesUnread)
        HoldPassedRead(tag, e);
    else
        HoldFailure(tag, e);
}

// Sends through SendMethod and traces the answer. It does not judge the return value or wait for a
// job; FinishActionMethod does that with the value returned here. Exceptions from the send pass
// through untraced by this method.
Uint32 SmisAction::InvokeActionMethod(KxCimConnection& conn, const CIMNamespaceName& nameSpace,
                                      const CIMObjectPath& servicePath, const char* method,
                                      const Array<CIMParamValue>& inParams, Array<CIMParamValue>& outParams,
                                      const char* tag, bool lockAction, const char* retValFormat,
                                      const char* traceLabel) {
    // The label changes only the trace line; the request still uses the method name.
    const char* const label = traceLabel != nullptr ? traceLabel : method;
    auto invoke = [&]() -> Uint32 {
        const Uint32 retVal = SendMethod(conn, nameSpace, servicePath, method, inParams, outParams);
        DEBUG_TRACE(tag, retValFormat, label, retVal, retVal, static_cast<unsigned>(outParams.size()));
        return retVal;
    };
    if (!lockAction) return invoke();
    // The guard lives until the return, so it covers the call and its trace. It is released before
    // any job is followed, so polling does not hold this lock.
    KxCriticalSectionLock guard(&m_Lock);
    return invoke();
}

// Turns the method's return value into the operation's result: 0 for success, the job's result for
// 4096, and otherwise the return value itself. It relies on m_LastOutcome, so the value must come
// from the latest SendMethod on this object.
int SmisAction::FinishActionMethod(KxCimConnection& conn, const char* tag, const char* method, Uint32 retVal,
                                   Array<CIMParamValue>& outParams, unsigned int vendorId, int jobTries,
                                   int jobIntervalSecs, KxSmisJob* watcher, int notCompletedResult) {
    if (retVal == 0) {
        PrintParamSet(outParams, false);
        return 0;
    }
    if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
        DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
        PrintParamSet(outParams, false);
        const KxMethodOutcome& o = FollowMethodJob(conn, tag, jobTries, jobIntervalSecs, watcher);
        if (o.done()) return 0;
        // Nothing shows what the method did: never an answer of success (the caller settles it).
        if (o.unread()) return SMIS_ERR_INTERNAL;
        // A negative notCompletedResult asks for the job's own end state. If the job ended in
        // state 10, then -1 returns 10 while 7 returns 7.
        return notCompletedResult < 0 ? o.jobEnd : notCompletedResult;
    }
    DEBUG_TRACE(tag, "%s: Method failed, retVal = %u (0x%x)", method, retVal, retVal);
    // The IBM SVC error text is looked up only for a direct refusal, not for a job that ended
    // badly.
    if (vendorId == VENDOR_IBMTSSVC) ReportIBMSVCError(tag, retVal);
    PrintParamSet(outParams, true);
    return static_cast<int>(retVal);
}

void SmisAction::ReportIBMSVCError(const char* tag, Uint32 retVal) const {
    std::string text = GetErrorMessage(retVal, "default");
    DEBUG_TRACE(tag, "Error: %s", text.c_str());
    // The logger is optional; without one the error goes to the trace alone.
    if (m_Logger != nullptr) m_Logger->reportError(static_cast<int>(retVal), text.c_str());
}

// Reads the text as an object path first and, if it is malformed, looks for a volume with that
// text as its Name. A CIM_StorageVolume lookup therefore costs a request only when the text is no
// path.
CIMObjectPath SmisAction::ResolveVolumeArg(KxCimConnection& conn, const char* tag, const std::string& text,
                                           const std::string* systemName) {
    try {
        return CIMObjectPath(String(text));
    } catch (const CIMException&) {
        // Passed on before the handler for the base class can take it, so a CIM error never starts
        // the lookup by name.
        throw;
    } catch (const Exception& e) {
        // The message text is what marks a parse failure. Any other exception is passed on and not
        // taken as a sign that the text is a name.
        if (std::string(e.getMessage().c_str()).find("malformed") == std::string::npos) throw;
    }
    DEBUG_TRACE_NORMAL(tag, "%s", "Supplied source volume is not a object path, assuming UUID(Name)");
    // A null systemName means that the caller sets no system for the lookup; otherwise the name is
    // passed along to narrow it.
    if (systemName == nullptr) return GetObjPathByPropName(conn, "CIM_StorageVolume", "Name", String(text));
    return GetObjPathByPropName(conn, *systemName, "CIM_StorageVolume", "Name", String(text), false);
}

void SmisAction::TraceActionCIMException(const char* tag, KxActionHandlerStyle style, const char* method,
                                         const char* file, int line, const CIMException& e) const {
    const char* code = cimStatusCodeToString(e.getCode());
    const char* message = e.getMessage().c_str();
    // Styles that share a case differ only in the lines for other exception kinds. There is no
    // default case, so a new style needs one in each of the three trace methods or it writes
    // nothing.
    switch (style) {
        case KX_HANDLERS_METHOD_FILE:
        case KX_HANDLERS_METHOD_FILE_LOWER:
            DEBUG_TRACE(tag, "%s: %s: %d: Caught CIMException: %s: %s", method, file, line, code, message);
            break;
        case KX_HANDLERS_METHOD_FILE_TIGHT:
            DEBUG_TRACE(tag, "%s:%s:%d: Caught CIMException: %s: %s", method, file, line, code, message);
            break;
        case KX_HANDLERS_METHOD_BLANK_FILE:
            DEBUG_TRACE(tag, "%s %s: %d: Caught CIMException: %s: %s", method, file, line, code, message);
            break;
        case KX_HANDLERS_FILE:
        case KX_HANDLERS_FILE_PLAIN_UNKNOWN:
        case KX_HANDLERS_FILE_LINE_UNKNOWN:
            DEBUG_TRACE(tag, "%s: %d: Caught CIMException: %s: %s", file, line, code, message);
            break;
    }
}

void SmisAction::TraceActionException(const char* tag, KxActionHandlerStyle style, const char* method,
                                      const char* file, int line, const Exception& e) const {
    const char* message = e.getMessage().c_str();
    switch (style) {
        case KX_HANDLERS_METHOD_FILE:
        case KX_HANDLERS_METHOD_FILE_LOWER:
            DEBUG_TRACE(tag, "%s: %s: %d: Caught Exception: %s", method, file, line, message);
            break;
        case KX_HANDLERS_METHOD_FILE_TIGHT:
            DEBUG_TRACE(tag, "%s:%s:%d: Caught Exception: %s", method, file, line, message);
            break;
        // This style gives the method name in the CIMException line but shares the form with file
        // and line only here.
        case KX_HANDLERS_METHOD_BLANK_FILE:
        case KX_HANDLERS_FILE:
        case KX_HANDLERS_FILE_PLAIN_UNKNOWN:
        case KX_HANDLERS_FILE_LINE_UNKNOWN:
            DEBUG_TRACE(tag, "%s: %d: Caught Exception: %s", file, line, message);
            break;
    }
}

void SmisAction::TraceActionUnknown(const char* tag, KxActionHandlerStyle style, const char* method,
                                    const char* file, int line) const {
    switch (style) {
        case KX_HANDLERS_METHOD_FILE_LOWER:
            DEBUG_TRACE(tag, "%s : Caught unknown exception", method);
            break;
        case KX_HANDLERS_FILE_PLAIN_UNKNOWN:
            DEBUG_TRACE(tag, "%s", "Caught unknown Exception");
            break;
        case KX_HANDLERS_FILE_LINE_UNKNOWN:
            DEBUG_TRACE(tag, "%s: %d: Caught unknown Exception", file, line);
            break;
        // These four styles name only the method here, even KX_HANDLERS_FILE, whose other two
        // lines show file and line. File and line are used by KX_HANDLERS_FILE_LINE_UNKNOWN alone.
        case KX_HANDLERS_METHOD_FILE:
        case KX_HANDLERS_METHOD_FILE_TIGHT:
        case KX_HANDLERS_METHOD_BLANK_FILE:
        case KX_HANDLERS_FILE:
            DEBUG_TRACE(tag, "%s: Caught unknown Exception", method);
            break;
    }
}
