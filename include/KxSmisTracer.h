// Trace and error bridge of the SMI-S layer.
//
// Every class of the layer that talks to the provider carries one tracer. Until the host attaches its
// per-device KXSO::SnapInfo (m_Logger), trace lines go to the platform debug log (EvDebug) and error
// reports are dropped; afterwards lines go to the host's log of the device ("tag: text") and errors
// reach the host.
//
// Trace lines are formatted into a 4096-byte buffer of the call's own (longer text is cut to 4095
// characters) and lose one trailing newline. The tracer holds no shared state, so any number of threads
// may trace at once.
#pragma once

#include <cstdarg>

namespace KXSO {
class SnapInfo;
}

class KxSmisTracer {
public:
    // Size of the formatting buffer of one trace line.
    static const int kTraceBufferSize = 4096;

    KxSmisTracer() : m_Logger(nullptr), m_ErrorReported(false) {}

    // Error-level line: host log level 2, or debug-log level -1 without a host logger.
    void DEBUG_TRACE(const char* tag, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // Informational line: host log level 0, or debug-log level 1 without a host logger.
    void DEBUG_TRACE_NORMAL(const char* tag, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    // Reports an error to the host: a level-2 log line holding exactly text, then the error report with
    // the code unchanged. Does nothing at all without a host logger.
    void DEBUG_SET_ERROR(int code, const char* text) const;
    // The failure of a read (a refused login): reported as DEBUG_SET_ERROR reports it, except where the
    // host object keeps errors back for the call (KX_SMIS_SNAP::KxHeldErrors): the text is logged at
    // level 2 and the error held as a read's failure, which a method the provider refuses for the
    // device in the call goes before.
    void DEBUG_SET_READ_ERROR(int code, const char* text) const;
    // Whether the host object keeps errors back for the call (KX_SMIS_SNAP::KxHeldErrors): it then
    // ranks every report itself, and a refused login reported earlier stops no later one.
    bool KeepsHeldErrors() const;

    // The host's per-device object; not owned. Copies point to the same host object.
    KXSO::SnapInfo* m_Logger;
    // Set by the connection once it has reported an authentication failure to the host.
    bool m_ErrorReported;

private:
    void traceLine(const char* tag, int hostLevel, int debugLevel, const char* format, va_list args) const
        __attribute__((format(printf, 5, 0)));
};
