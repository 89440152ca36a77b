// Object-property and synchronisation-path operations of the snapshot object.
#include "include/KxSnapshot.h"

#include <cstdio>
#include <map>
#include <string>

namespace KX_SMIS_SNAP {

// Reads and writes properties of array objects and looks up synchronisation paths over m_Conn.
// Each method first checks the members and arguments it needs, and otherwise traces and returns
// its failure value, an empty string or -1. The work itself is a lambda handed to RunFrame with a
// frame tag and that same failure value. The two lookups that start from the target keep their
// findings in the object's members.
std::string Snapshot::GetSnapObjectProperty(std::string objectPath, std::string propName) {
    static const char* const tag = "Snapshot::GetSnapObjectProperty";
    // An empty result is therefore ambiguous: a refused call and a property whose value is empty
    // look the same to the caller.
    if (m_SystemName.empty() || objectPath.empty() || propName.empty()) {
        TraceInvalidParameters(tag);
        return std::string();
    }
    return RunFrame(KxOpFrame(tag).DisconnectOnConnectFail(), std::string(), [&]() -> std::string {
        const std::string value = GetCIMProp(m_Conn, objectPath, Pegasus::String(propName));
        DEBUG_TRACE_NORMAL(tag, "Property [%s], Value [%s]", propName.c_str(), value.c_str());
        return value;
    });
}

int Snapshot::SetSnapObjectProperty(std::string objectPath, std::string propName, std::string value) {
    static const char* const tag = "Snapshot::SetSnapObjectProperty";
    // The value is not checked, so an empty one passes on to UpdateInstanceProp.
    if (m_SystemName.empty() || objectPath.empty() || propName.empty()) {
        TraceInvalidParameters(tag);
        return -1;
    }
    return RunFrame(KxOpFrame(tag).DisconnectOnConnectFail(), -1, [&]() -> int {
        return UpdateInstanceProp(m_Conn, objectPath, propName, value) ? 0 : -1;
    });
}

// Results go into the caller's map, which is not cleared here; a refused call leaves it unchanged.
// The bool has no effect.
int Snapshot::GetSyncPathFromSource(std::map<std::string, std::string>& targets, bool /*flag*/, std::string label) {
    static const char* const tag = "Snapshot::GetSyncPathFromSource";
    if (m_SystemName.empty() || (m_SourceDev.empty() && m_SourceDevPath.empty())) {
        TraceInvalidParameters(tag);
        return -1;
    }
    return RunFrame(KxOpFrame(tag), -1, [&]() -> int {
        return GetAllSyncPathFromSource(m_Conn, m_SourceDevPath, label, targets);
    });
}

int Snapshot::GetSyncPathFromTarget() {
    static const char* const tag = "Snapshot::GetSyncPathFromTarget";
    if (m_SystemName.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag);
        return -1;
    }
    return RunFrame(KxOpFrame(tag), -1, [&]() -> int {
        // Locals take the results so that a failed lookup leaves the members as they were. The
        // source path starts from the current m_SourceDevPath, the source name from empty.
        std::string syncPath;
        std::string sourcePath = m_SourceDevPath;
        std::string sourceName;
        const int result = KxCimUtil::GetSyncPathFromTarget(m_Conn, m_TargetDevPath, syncPath, sourcePath, sourceName);
        if (result == 0) {
            m_SyncPath = syncPath;
            m_SourceDevPath = sourcePath;
            m_SourceDev = sourceName;
        }
        return result;
    });
}

int Snapshot::GetSyncPathFromTargetAndSource() {
    static const char* const tag = "Snapshot::GetSyncPathFromTargetAndSource";
    // Both paths are required; unlike in the two lookups above, a device name cannot stand in for
    // a path.
    if (m_SystemName.empty() || m_TargetDevPath.empty() || m_SourceDevPath.empty()) {
        TraceInvalidParameters(tag);
        return -1;
    }
    return RunFrame(KxOpFrame(tag), -1, [&]() -> int {
        std::string syncPath;
        const int result =
            KxCimUtil::GetSyncPathFromTargetAndSource(m_Conn, m_TargetDevPath, m_SourceDevPath, syncPath);
        // On a nonzero result m_SyncPath keeps its earlier value, so check the result before using
        // it.
        if (result == 0) m_SyncPath = syncPath;
        return result;
    });
}

}  // namespace KX_SMIS_SNAP
