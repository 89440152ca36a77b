// The calling frame shared by the SmisAction operations: argument rules, method invocation with its
// traces, job following, the IBM SVC error report, volume arguments and the outer-handler lines.
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"
#include "platform/KXSO.h"

#include <string>

using namespace Pegasus;

const char* const SmisAction::kRetValFormat = "%s: RetVal = %u (0x%x),  outParams size = %u";

bool SmisAction::IsArgAbsent(const std::vector<std::string>& args, size_t index) {
    return index >= args.size() || args[index].find("null") != std::string::npos;
}

std::string SmisAction::ArgAt(const std::vector<std::string>& args, size_t index) {
    return index < args.size() ? args[index] : std::string();
}

bool SmisAction::IsLsiFamilyVendor(unsigned int vendorId) {
    return vendorId == VENDOR_LSISSI || vendorId == VENDOR_DCIM ||
           vendorId == VENDOR_NETAPP;
}

Uint32 SmisAction::InvokeActionMethod(KxCimConnection& conn, const CIMNamespaceName& nameSpace,
                                      const CIMObjectPath& servicePath, const char* method,
                                      const Array<CIMParamValue>& inParams, Array<CIMParamValue>& outParams,
                                      const char* tag, bool lockAction, const char* retValFormat,
                                      const char* traceLabel) {
    const char* const label = traceLabel != nullptr ? traceLabel : method;
    auto invoke = [&]() -> Uint32 {
        CIMValue value = conn.m_pCIMClient->invokeMethod(nameSpace, servicePath, CIMName(method), inParams, outParams);
        Uint32 retVal = GetRetVal(value);
        DEBUG_TRACE(tag, retValFormat, label, retVal, retVal, static_cast<unsigned>(outParams.size()));
        return retVal;
    };
    if (!lockAction) return invoke();
    KxCriticalSectionLock guard(&m_Lock);
    return invoke();
}

int SmisAction::FinishActionMethod(KxCimConnection& conn, const char* tag, const char* method, Uint32 retVal,
                                   Array<CIMParamValue>& outParams, unsigned int vendorId, int jobTries,
                                   int jobIntervalSecs, KxSmisJob* watcher, int notCompletedResult) {
    m_JobEnd = JobEnd::None;
    if (retVal == 0) {
        PrintParamSet(outParams, false);
        return 0;
    }
    if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
        DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
        PrintParamSet(outParams, false);
        CIMObjectPath job = GetJobHandle(outParams);
        KxSmisJob* jobber = watcher != nullptr ? watcher : this;
        // Stays Unread when a read of the job raises.
        m_JobEnd = JobEnd::Unread;
        int state = jobber->WatchJob(job, conn, jobTries, jobIntervalSecs);
        m_JobEnd = jobber->WatchedEndRead()    ? JobEnd::Read
                   : jobber->WatchedEndShown() ? JobEnd::ShownGone
                                               : JobEnd::Unread;
        if (state == 7) return 0;
        return notCompletedResult < 0 ? state : notCompletedResult;
    }
    DEBUG_TRACE(tag, "%s: Method failed, retVal = %u (0x%x)", method, retVal, retVal);
    if (vendorId == VENDOR_IBMTSSVC) ReportIBMSVCError(tag, retVal);
    PrintParamSet(outParams, true);
    return static_cast<int>(retVal);
}

void SmisAction::ReportIBMSVCError(const char* tag, Uint32 retVal) const {
    std::string text = GetErrorMessage(retVal, "default");
    DEBUG_TRACE(tag, "Error: %s", text.c_str());
    if (m_Logger != nullptr) m_Logger->reportError(static_cast<int>(retVal), text.c_str());
}

CIMObjectPath SmisAction::ResolveVolumeArg(KxCimConnection& conn, const char* tag, const std::string& text,
                                           const std::string* systemName) {
    try {
        return CIMObjectPath(String(text));
    } catch (const CIMException&) {
        throw;
    } catch (const Exception& e) {
        if (std::string(e.getMessage().c_str()).find("malformed") == std::string::npos) throw;
    }
    DEBUG_TRACE_NORMAL(tag, "%s", "Supplied source volume is not a object path, assuming UUID(Name)");
    if (systemName == nullptr) return GetObjPathByPropName(conn, "CIM_StorageVolume", "Name", String(text));
    return GetObjPathByPropName(conn, *systemName, "CIM_StorageVolume", "Name", String(text), false);
}

void SmisAction::TraceActionCIMException(const char* tag, KxActionHandlerStyle style, const char* method,
                                         const char* file, int line, const CIMException& e) const {
    const char* code = cimStatusCodeToString(e.getCode());
    const char* message = e.getMessage().c_str();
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
        case KX_HANDLERS_METHOD_FILE:
        case KX_HANDLERS_METHOD_FILE_TIGHT:
        case KX_HANDLERS_METHOD_BLANK_FILE:
        case KX_HANDLERS_FILE:
            DEBUG_TRACE(tag, "%s: Caught unknown Exception", method);
            break;
    }
}
