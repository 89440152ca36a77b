// One kxso-host session over a catalogue: the host objects, the simulated devices and the
// environment through which the plug-in (a separate shared library with its own copy of the
// platform code) finds the catalogue, the device table and the registry.
//
// Files next to the catalogue PATH: PATH.devices (device table, KX_DEVICE_TABLE), PATH.registry
// (registry file, KX_REGISTRY_FILE, written from the catalogue's registry values unless the caller
// already names a registry file) and, unless the catalogue names another, PATH.key (password key).
#pragma once

#include "host/catalogue/Catalogue.h"
#include "host/devices/DeviceCoupling.h"
#include "host/loader/PluginLoader.h"
#include "host/objects/HostObjects.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kxhost {

// Settings keys of the session.
namespace keys {
constexpr const char* kStateFile = "state_file";      // smis-sim --state-file
constexpr const char* kRegistryPrefix = "reg:";       // "reg:<section>:<key>" -> value
}  // namespace keys

struct DeviceOutcome {
    std::string device;
    int status = 0;
    int error = 0;
    std::string errorText;
    std::string pitName;
    std::string hostDevice;
};

class HostSession {
public:
    // source null: the catalogue's state file, if it names one.
    explicit HostSession(const std::string& cataloguePath, std::shared_ptr<MappingSource> source = nullptr);

    Catalogue& catalogue() { return *m_Cat; }
    DeviceCoupling& devices() { return *m_Devices; }
    std::string keyFile();
    std::string deviceTablePath() const { return m_Cat->path() + ".devices"; }
    std::string registryPath() const { return m_Cat->path() + ".registry"; }

    // Sets KX_HOST_CATALOGUE, KX_DEVICE_TABLE and (unless set) KX_REGISTRY_FILE, and writes the
    // device table and the registry file. Call before loading the plug-in.
    void exportEnvironment();

    void setEcho(LogEcho echo) { m_Echo = std::move(echo); }

    // Tests: stands other objects in for the host objects of each batch. Called with the session's
    // device objects (job order) and OS utility, it may replace any of them; what it puts in must
    // stay valid until the entry point returns.
    using ObjectWrapper = std::function<void(std::vector<KXSO::SnapInfo*>& devices, KXSO::KXOSUtil*& os)>;
    void setObjectWrapper(ObjectWrapper wrap) { m_Wrap = std::move(wrap); }

    // Runs one batch entry point over the job's devices (in job order). opType >= 0 is the host's
    // operation type for this call (the catalogue's value is back afterwards). Each device's error of the call starts cleared. After a snapshot, each
    // device that reached status 5 has its copy recorded in the host database; after a deletion,
    // each device that reached 20 has its copy removed from it. Answers the entry point's result.
    int runBatch(kxso_batch_fn fn, const std::string& entryPoint, const std::string& job, int opType,
                 std::vector<DeviceOutcome>& outcomes);

    std::vector<DeviceOutcome> outcomes(const std::string& job);
    static void printTable(std::ostream& os, const std::vector<DeviceOutcome>& rows);

private:
    std::unique_ptr<Catalogue> m_Cat;
    std::unique_ptr<DeviceCoupling> m_Devices;
    LogEcho m_Echo;
    ObjectWrapper m_Wrap;
};

// Field n (1-based) of a unique identifier split at "*"; "" when absent.
std::string identifierField(const std::string& id, int n);

}  // namespace kxhost
