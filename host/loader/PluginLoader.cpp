/*
 * Loads a plug-in library and hands out its twelve entry points as typed function pointers.
 * Loading first lets go of the former plug-in, then looks up all the names, and fills the entry
 * table only when each has been found, so a failed load leaves the table reset rather than half
 * filled. Callers can then pick a batch function by name.
 */
#include "host/loader/PluginLoader.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>

namespace kxhost {

// The position of a name is the index load() uses to fill m_Entry. Swapping two would put a
// function behind the wrong type, with no check to notice.
const char* const kEntryPointNames[12] = {
    "kxso_version",     "kxso_isSupported", "kxso_identifyDevices", "kxso_prepareDevices",
    "kxso_unprepareDevices", "kxso_snapDevices", "kxso_isMapped",   "kxso_mapSnaps",
    "kxso_unmapSnaps",  "kxso_deleteSnaps", "kxso_revertSnaps",     "kxso_reconcileSnaps",
};

PluginLoader::~PluginLoader() { unload(); }

void PluginLoader::unload() {
    // With RTLD_NODELETE this gives up the handle but leaves the library's static data in place,
    // so loading the same file again finds that data as it was left.
    if (m_Handle) dlclose(m_Handle);
    m_Handle = nullptr;
    m_Entry = PluginEntryPoints();
}

bool PluginLoader::load(const std::string& path, std::string& error) {
    unload();
    // Never unmapped: the plug-in's process-wide objects (its debug log among them) are meant to
    // live until the process ends, as they do when a host loads the plug-in once.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (h == nullptr) {
        const char* why = dlerror();
        error = "cannot load plug-in " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    void* found[12] = {};
    for (int i = 0; i < 12; ++i) {
        dlerror();
        found[i] = dlsym(h, kEntryPointNames[i]);
        if (found[i] == nullptr) {
            error = "plug-in " + path + " does not export the entry point " + kEntryPointNames[i];
            // m_Handle is not set yet, so unload() would not release this handle.
            dlclose(h);
            return false;
        }
    }
    m_Handle = h;
    // dlsym answers object pointers; the entry points are functions of the types the header gives.
    auto fn = [&](int i, auto& out) {
        using T = std::remove_reference_t<decltype(out)>;
        // Copying the bits relies on function and object pointers having the same size, as POSIX
        // expects for dlsym.
        std::memcpy(&out, &found[i], sizeof(T));
    };
    fn(0, m_Entry.version);
    fn(1, m_Entry.isSupported);
    fn(2, m_Entry.identifyDevices);
    fn(3, m_Entry.prepareDevices);
    fn(4, m_Entry.unprepareDevices);
    fn(5, m_Entry.snapDevices);
    fn(6, m_Entry.isMapped);
    fn(7, m_Entry.mapSnaps);
    fn(8, m_Entry.unmapSnaps);
    fn(9, m_Entry.deleteSnaps);
    fn(10, m_Entry.revertSnaps);
    fn(11, m_Entry.reconcileSnaps);
    return true;
}

// "kxso_snapDevices", "snapDevices" and "snap" all give the same function. The version,
// isSupported and identifyDevices entry points are not batch functions and give null, like an
// unknown name.
kxso_batch_fn PluginLoader::batch(const std::string& name) const {
    std::string n = name.compare(0, 5, "kxso_") == 0 ? name.substr(5) : name;
    if (n == "prepare" || n == "prepareDevices") return m_Entry.prepareDevices;
    if (n == "unprepare" || n == "unprepareDevices") return m_Entry.unprepareDevices;
    if (n == "snap" || n == "snapDevices") return m_Entry.snapDevices;
    if (n == "isMapped") return m_Entry.isMapped;
    if (n == "map" || n == "mapSnaps") return m_Entry.mapSnaps;
    if (n == "unmap" || n == "unmapSnaps") return m_Entry.unmapSnaps;
    if (n == "delete" || n == "deleteSnaps") return m_Entry.deleteSnaps;
    if (n == "revert" || n == "revertSnaps") return m_Entry.revertSnaps;
    if (n == "reconcile" || n == "reconcileSnaps") return m_Entry.reconcileSnaps;
    return nullptr;
}

}  // namespace kxhost
