// The host objects kxso-host hands the plug-in: one HostSnapInfo per device of the job and one
// HostOSUtil per call, both answering from the catalogue (host/catalogue/Catalogue.h).
//
// Buffers follow platform/KXSO.h: a value that does not fit is refused (failure, "" in the buffer,
// the size needed written back where the operation has a size by reference).
//
// Array records handed to the plug-in ({engineId:..,arrayId:..,hostName:..,hostUserName:..,
// hostPassword:..}) carry the provider password decrypted from the catalogue with the host's key
// file; it exists only in memory, in the buffer the plug-in passed. Configuration values of the
// device's array are the array_config rows; SMCONFIG_NAME_SMIS_SERVER_PORT and
// SMCONFIG_NAME_USE_SECURE_CONNECTION_TO_SMIS_SERVER fall back on the array record's port and
// HTTPS flag.
#pragma once

#include "host/catalogue/Catalogue.h"
#include "platform/KXSO.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kxhost {

class DeviceCoupling;

// Settings keys of the catalogue used by the host objects.
namespace keys {
constexpr const char* kHostId = "host_id";              // host identifier of a virtual machine
constexpr const char* kControlHostId = "control_host_id";  // default 1
constexpr const char* kEngineId = "engine_id";          // job's engine, default 54
constexpr const char* kOperationType = "operation_type";  // default 0
constexpr const char* kKeyFile = "key_file";            // password key file
}  // namespace keys

// The array's record text, password decrypted; nullopt with the reason (never the password).
std::optional<std::string> arrayRecordText(Catalogue& cat, const std::string& arrayId, const std::string& keyFile,
                                           std::string& error);

// Where log lines also go (besides the catalogue): level, tag, text.
using LogEcho = std::function<void(std::int64_t deviceId, int level, const std::string& tag, const std::string& text)>;

class HostSnapInfo : public KXSO::SnapInfo {
public:
    HostSnapInfo(Catalogue& cat, std::int64_t deviceId, std::string keyFile, LogEcho echo = nullptr);

    std::int64_t deviceId() const { return m_Id; }

    int getSnapName(char* buf, unsigned short& len) override;
    int getArrayInfo(char* buf, unsigned short& len) override;
    int selectArray(const char* arrayId) override;
    int getHostId(char* buf, unsigned short& len) override;
    int setSnapFlag(int flag) override;
    unsigned int getSnapFlags() override;
    int getStatus() override;
    int setStatus(int status) override;
    int getDevicePath(char* buf, unsigned short& len) override;
    int getSnapDevicePath(char* buf, unsigned short& len) override;
    int setSnapDevicePath(const char* name) override;
    int getMetadata(int id, char* buf, unsigned short& len) override;
    int setMetadata(int id, const char* text) override;
    int reportError(int number, const char* text) override;
    int getError(int& code, char* text, int textLen) override;
    int logMessage(int level, const char* text) override;
    int logFormat(int level, const char* tag, const char* format, ...) override __attribute__((format(printf, 4, 5)));
    unsigned short getEngineId() override;
    int getConfigNumber(const char* key, int& value) override;
    int getConfigString(const char* key, char* buf, int& len) override;
    int setMetadataString(int id, const char* text) override;
    int getValue(int id, int& value) override;
    int getControlHostId() override;
    int getSourceDevice(std::string& name) override;
    int getMetadataString(int id, std::string& text) override;
    int getConfigText(const char* key, std::string& text) override;

private:
    std::string arrayId();
    std::optional<std::string> config(const char* key);
    void log(int level, const std::string& tag, const std::string& text);

    Catalogue& m_Cat;
    std::int64_t m_Id;
    std::string m_KeyFile;
    LogEcho m_Echo;
};

class HostOSUtil : public KXSO::KXOSUtil {
public:
    HostOSUtil(Catalogue& cat, DeviceCoupling& devices, std::string keyFile, LogEcho echo = nullptr);

    int rescanDevices(const char* hostId, const char* const* initiators, const char* const* devicePaths) override;
    int listDevices(const char* hostId, const char* vendor, char separator, int size, char* buf) override;
    int listArrays(const char* vendor, char separator, int size, char* buf) override;
    bool detectInitiatorList(const char* hostId, const char* arrayId, char* list, unsigned short& listSize,
                             char* types, unsigned short& typeSize, unsigned short reserved) override;
    bool detectInitiator(const char* hostId, const char* arrayId, char* buf, unsigned short& size,
                         bool& isIscsi) override;
    int getArrayDetails(const char* arrayName, char* buf, unsigned short& size) override;
    int getEngineId() override;
    int getOperationType() override;

    unsigned rescans() const { return m_Rescans; }

private:
    Catalogue& m_Cat;
    DeviceCoupling& m_Devices;
    std::string m_KeyFile;
    LogEcho m_Echo;
    std::mutex m_Mutex;
    unsigned m_Rescans = 0;
};

// The engine record text of an engine ({SnapVendorName:..,Capabilities:..}).
std::string engineRecordText(const EngineRecord& e);

}  // namespace kxhost
