// The unique identifier of a copy, written from its snapshot object.
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <cstdio>

namespace {
const char* const kTag = "formatUniqueId";
}

bool formatUniqueId(const LSISnapshot& snap, bool pit, std::string& out, size_t bufSize) {
    char op[8];
    std::snprintf(op, sizeof op, "%d", pit ? snap.m_PiTOperation : snap.m_SnapOperation);
    const std::string* fields[] = {&snap.m_SystemName,   nullptr,           &snap.m_ServicePath, &snap.m_SourceDev,
                                   &snap.m_SourceDevPath, &snap.m_TargetDGPath, &snap.m_TargetDev,
                                   &snap.m_TargetDevPath, &snap.m_PiTName,  &snap.m_ConsistencyGroupName};
    const size_t n = pit ? 10 : 8;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        const std::string& value = fields[i] != nullptr ? *fields[i] : std::string(op);
        // A field holding the separator would shift every later field when the identifier is read.
        if (value.find('*') != std::string::npos) {
            kxsoLog(snap.m_Logger, 2, 2, kTag, "Unique identifier field [%d] holds the separator '*': [%s]",
                    static_cast<int>(i + 1), value.c_str());
            return false;
        }
        if (i > 0) text += '*';
        text += value;
    }
    // The identifier must fit the host's buffer with its terminator; one that does not is refused.
    if (bufSize == 0 || text.size() > bufSize - 1 || text.find('\0') != std::string::npos) {
        kxsoLog(snap.m_Logger, 2, 2, kTag, "Unique identifier too long to store");
        return false;
    }
    out = text;
    return true;
}
