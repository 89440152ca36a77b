// Queries of the SMI-S layer: the query class's lock and its standard handler lines.
#include "include/KxCimUtil.h"

KxCriticalSection KxCimUtil::m_CimUtilLock;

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
