// Loads the plug-in (dlopen) and resolves its twelve kxso_ entry points by name.
#pragma once

#include "include/KXSOLsiAPI.h"

#include <string>

namespace kxhost {

struct PluginEntryPoints {
    kxso_version_fn version = nullptr;
    kxso_isSupported_fn isSupported = nullptr;
    kxso_identifyDevices_fn identifyDevices = nullptr;
    kxso_batch_fn prepareDevices = nullptr;
    kxso_batch_fn unprepareDevices = nullptr;
    kxso_batch_fn snapDevices = nullptr;
    kxso_batch_fn isMapped = nullptr;
    kxso_batch_fn mapSnaps = nullptr;
    kxso_batch_fn unmapSnaps = nullptr;
    kxso_batch_fn deleteSnaps = nullptr;
    kxso_batch_fn revertSnaps = nullptr;
    kxso_batch_fn reconcileSnaps = nullptr;
};

// The names the loader resolves, in the order above.
extern const char* const kEntryPointNames[12];

class PluginLoader {
public:
    PluginLoader() = default;
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // false with the reason in error: the library cannot be loaded, or it lacks an entry point
    // (the error names the first one missing). Nothing stays loaded after a failure.
    bool load(const std::string& path, std::string& error);
    void unload();
    bool loaded() const { return m_Handle != nullptr; }
    const PluginEntryPoints& entry() const { return m_Entry; }
    // The batch entry point of that kxso_ name (or short name such as "snap"), null when none.
    kxso_batch_fn batch(const std::string& name) const;

private:
    void* m_Handle = nullptr;
    PluginEntryPoints m_Entry;
};

}  // namespace kxhost
