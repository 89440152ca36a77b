// A host snap-information object for tests: records what the plug-in writes and answers from values
// the test sets. Every operation takes the object's lock, so one object may be used from several
// threads.
//
// Buffers: a value that does not fit the caller's buffer (text length + 1 > size) is refused, not
// cut: the operation fails (1), leaves "" in the buffer when its size is above 0, and writes the size
// needed (text length + 1) back through the size argument. On success the size is left as passed.
// A value the test has not set makes the buffer operations fail (1) with "" in the buffer.
#pragma once

#include "platform/KXSO.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

class RecordingSnapInfo : public KXSO::SnapInfo {
public:
    struct LogLine {
        int level;
        std::string tag;  // empty for logMessage
        std::string text;
        bool operator==(const LogLine& o) const { return level == o.level && tag == o.tag && text == o.text; }
    };
    struct ErrorReport {
        int number;
        std::string text;
        bool operator==(const ErrorReport& o) const { return number == o.number && text == o.text; }
    };

    RecordingSnapInfo() = default;

    // --- host operations ---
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
    // Answers the first error reported; later reports are recorded but do not replace it.
    int getError(int& code, char* text, int textLen) override;
    int logMessage(int level, const char* text) override;
    int logFormat(int level, const char* tag, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));
    unsigned short getEngineId() override;
    // Reads the configured text as a decimal int (optional sign); a text that is not one reads as
    // absent.
    int getConfigNumber(const char* key, int& value) override;
    int getConfigString(const char* key, char* buf, int& len) override;
    int setMetadataString(int id, const char* text) override;
    int getValue(int id, int& value) override;
    int getControlHostId() override;
    int getSourceDevice(std::string& name) override;
    int getMetadataString(int id, std::string& text) override;
    int getConfigText(const char* key, std::string& text) override;

    // --- what the test sets ---
    void setSnapName(std::optional<std::string> v);
    void setArrayInfo(std::optional<std::string> v);
    void setHostId(std::optional<std::string> v);
    void setDevicePath(std::optional<std::string> v);
    void setSnapDevicePathValue(std::optional<std::string> v);
    void setSelectArrayResult(int result);
    void setSnapFlags(unsigned int flags);
    void setStatusValue(int status);
    void setEngineId(unsigned short id);
    void setControlHostId(int id);
    void setSourceDevice(std::optional<std::string> v);
    void setConfig(const std::string& key, const std::string& value);
    void setConfig(const std::vector<std::pair<std::string, std::string>>& entries);
    void clearConfig(const std::string& key);
    void setValue(int id, int value);
    void putMetadata(int id, const std::string& text);
    void eraseMetadata(int id);
    // Makes setMetadata and setMetadataString answer 1 without storing.
    void failMetadataWrites(bool fail);

    // --- what the plug-in did ---
    std::vector<LogLine> logLines() const;
    std::vector<ErrorReport> errors() const;
    std::vector<std::string> selectedArrays() const;
    std::vector<int> statusHistory() const;
    std::vector<int> snapFlagsSet() const;
    std::optional<std::string> metadata(int id) const;
    std::string snapDevicePath() const;
    int status() const;

private:
    // Copies value into buf bounded by len (see the header comment); 0 on success, 1 on failure.
    template <typename Len>
    static int fill(const std::optional<std::string>& value, char* buf, Len& len);

    mutable std::mutex m_Mutex;
    std::optional<std::string> m_SnapName, m_ArrayInfo, m_HostId, m_DevicePath, m_SnapDevicePath,
        m_SourceDevice;
    int m_SelectArrayResult = 0;
    unsigned int m_SnapFlags = 0;
    int m_Status = 0;
    unsigned short m_EngineId = 0;
    int m_ControlHostId = 0;
    std::map<std::string, std::string> m_Config;
    std::map<int, int> m_Values;
    std::map<int, std::string> m_Metadata;
    bool m_FailMetadataWrites = false;

    std::vector<LogLine> m_Log;
    std::vector<ErrorReport> m_Errors;
    std::vector<std::string> m_Selected;
    std::vector<int> m_StatusHistory;
    std::vector<int> m_FlagsSet;
};

}  // namespace kxtest
