// The test host's catalogue: one SQLite database file (WAL mode, created on first use) holding what
// a backup host keeps about its jobs and arrays:
//   settings         host identifier, control-host id, job engine id, operation type, rescan delay ...
//   initiators       the host's initiator ports (0 FC, 1 iSCSI), the preferred one first
//   arrays           array records: provider host, user, encrypted password, port, HTTPS, engine id
//   array_config     configuration values per array (SMCONFIG_* keys)
//   engines          engine records: vendor name and capability bits
//   devices          devices of a job: path, array, snapshot name and flags, status, copy's host
//                    device, the device's first error of the current call
//   metadata         metadata texts by device and id
//   host_errors      every host error reported, in order
//   log_lines        every log line written by the plug-in, in order
//   host_devices     the simulated host devices (present or gone) with their inquiry identity
//   recorded_copies  copies the host database records per engine and control host (read by the
//                    plug-in's host-database client, platform/KXMMSnapAPI)
// Every statement binds its values as parameters. Thread-safe (one connection, one lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace kxhost {

class CatalogueStatements;

struct ArrayRecord {
    std::string arrayId;
    int engineId = 54;
    std::string providerHost;
    std::string user;
    std::string passwordEnc;  // encrypted (KXPassword), never the plain password
    int port = 0;             // 0: the plug-in's default
    bool https = false;
};

struct EngineRecord {
    int engineId = 0;
    std::string vendor;
    int capabilities = 0;
};

struct Initiator {
    std::string name;
    int type = 0;  // 0 FC, 1 iSCSI
};

struct DeviceRow {
    std::int64_t id = 0;
    std::string job;
    int pos = 0;
    std::string devicePath;
    std::string arrayId;
    std::string snapName;
    unsigned int snapFlags = 0;
    int status = 0;
    std::string snapDevicePath;
    int errorCode = 0;
    std::string errorText;
};

struct HostDevice {
    std::string path;
    std::string arrayId;
    std::string lunUuid;
    std::string lun;
    std::string vendor;
    std::string product;
    std::string serial;
    bool present = false;
    int pendingRescans = 0;  // rescans that saw the mapping while the device was not shown yet
};

struct RecordedCopy {
    std::int64_t seq = 0;
    int engineId = 0;
    int controlHostId = 0;
    int metadataType = 1;
    int refType = 2;
    std::string text;
    std::int64_t deviceId = 0;
};

struct LogLine {
    std::int64_t deviceId = 0;  // 0: no device
    int level = 0;
    std::string tag;
    std::string text;
};

struct HostError {
    std::int64_t deviceId = 0;
    int number = 0;
    std::string text;
};

class Catalogue {
public:
    // Opens (creating when absent) the catalogue; throws std::runtime_error with the reason.
    explicit Catalogue(const std::string& path);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    const std::string& path() const { return m_Path; }

    // --- settings ---
    std::optional<std::string> setting(const std::string& key);
    int settingInt(const std::string& key, int fallback);
    void setSetting(const std::string& key, const std::string& value);
    void eraseSetting(const std::string& key);
    // Every setting whose key starts with prefix, by key.
    std::vector<std::pair<std::string, std::string>> settingsWithPrefix(const std::string& prefix);

    // --- arrays, configuration, engines ---
    void putArray(const ArrayRecord& a);
    std::optional<ArrayRecord> array(const std::string& arrayId);
    std::vector<ArrayRecord> arrays();
    void putArrayConfig(const std::string& arrayId, const std::string& key, const std::string& value);
    std::optional<std::string> arrayConfig(const std::string& arrayId, const std::string& key);
    std::vector<std::pair<std::string, std::string>> arrayConfigs(const std::string& arrayId);
    void putEngine(const EngineRecord& e);
    std::vector<EngineRecord> engines();

    // --- host identity ---
    void setInitiators(const std::vector<Initiator>& initiators);
    std::vector<Initiator> initiators();

    // --- devices of jobs ---
    std::int64_t addDevice(const std::string& job, const std::string& devicePath, const std::string& arrayId,
                           const std::string& snapName, unsigned int snapFlags);
    std::vector<DeviceRow> devices(const std::string& job);
    // The jobs that have devices, by name.
    std::vector<std::string> jobs();
    std::optional<DeviceRow> device(std::int64_t id);
    void setArrayOfDevice(std::int64_t id, const std::string& arrayId);
    void setStatus(std::int64_t id, int status);
    void setSnapDevicePath(std::int64_t id, const std::string& path);
    void setSnapFlags(std::int64_t id, unsigned int flags);
    // Forgets the device's current error (a new call starts).
    void clearError(std::int64_t id);
    // Records the error; it becomes the device's error only when it has none (the first stands).
    void reportError(std::int64_t id, int number, const std::string& text);
    std::vector<HostError> errors(std::int64_t id);
    std::optional<std::string> metadata(std::int64_t id, int metadataId);
    // nullopt clears the metadata.
    void setMetadata(std::int64_t id, int metadataId, const std::optional<std::string>& text);
    void log(std::int64_t deviceId, int level, const std::string& tag, const std::string& text);
    std::vector<LogLine> logLines(std::int64_t deviceId);

    // --- simulated host devices ---
    std::vector<HostDevice> hostDevices();
    void putHostDevice(const HostDevice& d);

    // --- copies recorded by the host database ---
    void recordCopy(const RecordedCopy& c);
    void removeCopiesOfDevice(std::int64_t deviceId);
    void removeCopy(std::int64_t seq);
    std::vector<RecordedCopy> recordedCopies();

    // --- tests: the whole catalogue saved in memory and put back ---
    class Image;
    std::shared_ptr<const Image> save();
    // Every table as it was saved (other connections see it at their next read).
    void restore(const Image& image);

private:
    void exec(const char* sql);

    std::string m_Path;
    sqlite3* m_Db = nullptr;
    std::unique_ptr<CatalogueStatements> m_Statements;  // prepared at their first use, then reused
    std::recursive_mutex m_Mutex;
};

}  // namespace kxhost
