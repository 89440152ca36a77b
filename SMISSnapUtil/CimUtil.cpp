// Queries of the SMI-S layer: the query class's lock and its standard handler lines.
#include "include/KxCimUtil.h"

// Defines the query class's one shared lock, the parser that tells an object path from other text,
// and the trace lines written for caught exceptions.
KxCriticalSection KxCimUtil::m_CimUtilLock;

// False is answered in one case alone: a library exception other than a CIM error whose message
// says "malformed". Other failures reach the caller, so false can be read as "this text is no
// path".
bool KxParseObjectPath(const std::string& text, Pegasus::CIMObjectPath& path) {
    try {
        path = Pegasus::CIMObjectPath(Pegasus::String(text));
        return true;
    } catch (const Pegasus::CIMException&) {
        // Needed before the next handler, which would also catch a CIM error and could answer
        // false for it.
        throw;
    } catch (const Pegasus::Exception& e) {
        if (e.getMessage().str().find("malformed") == std::string::npos) throw;
        return false;
    }
}

void KxCimUtil::TraceCaughtCIMException(const char* tag, const char* file, int line,
                                        const Pegasus::CIMException& e) const {
    DEBUG_TRACE(tag, "%s: %d: Caught CIMException: %s: %s", file, line, Pegasus::cimStatusCodeToString(e.getCode()),
                e.getMessage().c_str());
}

void KxCimUtil::TraceCaughtException(const char* tag, const char* file, int line, const Pegasus::Exception& e) const {
    DEBUG_TRACE(tag, "%s: %d: Caught Exception: %s", file, line, e.getMessage().c_str());
}

void KxCimUtil::TraceCaughtUnknown(const char* tag) const { DEBUG_TRACE(tag, "%s", "Caught unknown Exception"); }

void KxCimUtil::HoldLostAnswer(const char*, const Pegasus::Exception&) const {}

void KxCimUtil::HoldFailure(const char*, const Pegasus::Exception&) const {}
void KxCimUtil::HoldPassedRead(const char*, const Pegasus::Exception&) {}
