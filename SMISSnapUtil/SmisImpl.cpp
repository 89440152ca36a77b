// Tracer and actions of the SMI-S layer.
#include "include/KxSmisTracer.h"
#include "include/KxHeldErrors.h"
#include "include/SmisAction.h"

#include "platform/EvDebug.h"
#include "platform/KXSO.h"

#include <cstdio>
#include <cstring>
#include <string>

// Formats trace messages and routes them to the attached logger or, when there is none, to the
// debug output. The two variadic trace methods share one formatter and differ in the levels they
// hand it. The error methods log the text at level 2 first and then report the code, or hold it
// when the logger can do so. The static lock of SmisAction is also defined here.
KxCriticalSection SmisAction::m_Lock;

void KxSmisTracer::traceLine(const char* tag, int hostLevel, int debugLevel, const char* format,
                             va_list args) const {
    char text[kTraceBufferSize];
    text[0] = '\0';
    if (format != nullptr) {
        // vsnprintf cuts at 4095 characters and always terminates.
        if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    }
    // One trailing newline is dropped, so "done\n" is passed on as "done". The length test keeps
    // the index in range for an empty message.
    size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';

    const char* safeTag = tag != nullptr ? tag : "";
    if (m_Logger != nullptr) {
        std::string line(safeTag);
        line += ": ";
        line += text;
        m_Logger->logMessage(hostLevel, line.c_str());
    } else {
        // The formatted text is data: a '%' from a provider message must not be read as a conversion.
        EvDebug(nullptr).DebugLvl(safeTag, debugLevel, "%s", text);
    }
}

void KxSmisTracer::DEBUG_TRACE(const char* tag, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    traceLine(tag, 2, -1, format, args);
    va_end(args);
}

void KxSmisTracer::DEBUG_TRACE_NORMAL(const char* tag, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    traceLine(tag, 0, 1, format, args);
    va_end(args);
}

void KxSmisTracer::DEBUG_SET_ERROR(int code, const char* text) const {
    if (m_Logger == nullptr) return;
    const char* safeText = text != nullptr ? text : "";
    m_Logger->logMessage(2, safeText);
    m_Logger->reportError(code, safeText);
}

void KxSmisTracer::DEBUG_SET_READ_ERROR(int code, const char* text) const {
    // The cast also gives null when there is no logger; DEBUG_SET_ERROR then returns without doing
    // anything.
    KX_SMIS_SNAP::KxHeldErrors* held = dynamic_cast<KX_SMIS_SNAP::KxHeldErrors*>(m_Logger);
    if (held == nullptr) {
        DEBUG_SET_ERROR(code, text);
        return;
    }
    const char* safeText = text != nullptr ? text : "";
    m_Logger->logMessage(2, safeText);
    held->HoldReadFailure(code, safeText, true);
}

bool KxSmisTracer::KeepsHeldErrors() const {
    return dynamic_cast<KX_SMIS_SNAP::KxHeldErrors*>(m_Logger) != nullptr;
}
