// The unique identifier of a copy, written from its snapshot object.
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <cstdio>

bool formatUniqueId(const LSISnapshot& snap, bool pit, std::string& out, size_t bufSize) {
    char op[8];
    std::snprintf(op, sizeof op, "%d", pit ? snap.m_PiTOperation : snap.m_SnapOperation);
    const std::string* fields[] = {&snap.m_SystemName,   nullptr,           &snap.m_ServicePath, &snap.m_SourceDev,
                                   &snap.m_SourceDevPath, &snap.m_TargetDGPath, &snap.m_TargetDev,
                                   &snap.m_TargetDevPath, &snap.m_PiTName,  &snap.m_ConsistencyGroupName};
    const size_t n = pit ? 10 : 8;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) text += '*';
        text += fields[i] != nullptr ? *fields[i] : std::string(op);
    }
    // The identifier must fit the host's buffer with its terminator; one that does not is refused.
    if (bufSize == 0 || text.size() > bufSize - 1 || text.find('\0') != std::string::npos) return false;
    out = text;
    return true;
}
