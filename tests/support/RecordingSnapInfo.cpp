/*
 * Acts as the host object for code under test: getters answer from values a test has set, while
 * selections, flags, statuses, errors and log lines are recorded for the observers at the end.
 * Some state goes both ways, so metadata, the status and the snap device path written through the
 * host calls are what later reads return. Return codes follow two conventions: calls that fill a
 * character buffer give 0 for success, but lookups into an int or std::string give 1 for found and
 * 0 for not found. Methods take the one mutex themselves, and observers return copies.
 */
#include "support/RecordingSnapInfo.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kxtest {

namespace {
// Upper limit for one formatted log text; logFormat cuts longer ones to this length.
constexpr size_t kMaxLogText = 64 * 1024;
}

// Shared by the buffer getters, with Len being unsigned short or int. The value "vol1" needs 5
// bytes: with len 4 the call returns 1 and sets len to 5, and a second call with 5 copies it and
// returns 0. On success len is left alone. The caller must hold m_Mutex.
template <typename Len>
int RecordingSnapInfo::fill(const std::optional<std::string>& value, char* buf, Len& len) {
    // Emptied first, so that a failed call leaves a valid empty string instead of old content.
    if (buf != nullptr && len > 0) buf[0] = '\0';
    if (!value) return 1;
    const size_t needed = value->size() + 1;
    // len <= 0 has to come before the cast, because a negative int would turn into a huge size.
    if (buf == nullptr || len <= 0 || static_cast<size_t>(len) < needed) {
        // A size that Len cannot hold is not reported, as it would wrap to a small number; len
        // then keeps the caller's value.
        if (needed <= static_cast<size_t>(std::numeric_limits<Len>::max())) len = static_cast<Len>(needed);
        return 1;
    }
    std::memcpy(buf, value->c_str(), needed);
    return 0;
}

int RecordingSnapInfo::getSnapName(char* buf, unsigned short& len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return fill(m_SnapName, buf, len);
}

int RecordingSnapInfo::getArrayInfo(char* buf, unsigned short& len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return fill(m_ArrayInfo, buf, len);
}

int RecordingSnapInfo::selectArray(const char* arrayId) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Recorded before the configured result is returned, so selections that are made to fail show
    // up in selectedArrays() as well.
    m_Selected.push_back(arrayId ? arrayId : "");
    return m_SelectArrayResult;
}

int RecordingSnapInfo::getHostId(char* buf, unsigned short& len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return fill(m_HostId, buf, len);
}

// Only records the flag. getSnapFlags() does not change through this call; its answer comes from
// setSnapFlags().
int RecordingSnapInfo::setSnapFlag(int flag) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_FlagsSet.push_back(flag);
    return 0;
}

unsigned int RecordingSnapInfo::getSnapFlags() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_SnapFlags;
}

int RecordingSnapInfo::getStatus() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Status;
}

int RecordingSnapInfo::setStatus(int status) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Status = status;
    // Only statuses set through this host call enter the history; setStatusValue() bypasses it.
    m_StatusHistory.push_back(status);
    return 0;
}

int RecordingSnapInfo::getDevicePath(char* buf, unsigned short& len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return fill(m_DevicePath, buf, len);
}

int RecordingSnapInfo::getSnapDevicePath(char* buf, unsigned short& len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return fill(m_SnapDevicePath, buf, len);
}

int RecordingSnapInfo::setSnapDevicePath(const char* name) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A null name is refused and the earlier path stays.
    if (name == nullptr) return 1;
    m_SnapDevicePath = name;
    return 0;
}

int RecordingSnapInfo::getMetadata(int id, char* buf, unsigned short& len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Metadata.find(id);
    // An id without an entry is passed on as no value, so fill() reports failure without a needed
    // size. Both branches must be optionals for the conditional to compile.
    return fill(it == m_Metadata.end() ? std::nullopt : std::optional<std::string>(it->second), buf, len);
}

int RecordingSnapInfo::setMetadata(int id, const char* text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Checked before the null case, so with failing writes switched on an erase is refused too.
    if (m_FailMetadataWrites) return 1;
    if (text == nullptr)
        m_Metadata.erase(id);
    else
        m_Metadata[id] = text;
    return 0;
}

int RecordingSnapInfo::reportError(int number, const char* text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Errors.push_back({number, text ? text : ""});
    return 0;
}

// Gives the first reported error, not the latest: after errors 5 and 7 the code is 5. With none
// reported it gives code 0 and an empty text.
int RecordingSnapInfo::getError(int& code, char* text, int textLen) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    code = m_Errors.empty() ? 0 : m_Errors.front().number;
    if (text != nullptr && textLen > 0) {
        // The conditional makes a temporary string, which the const reference keeps alive to the
        // end of the block.
        const std::string& t = m_Errors.empty() ? std::string() : m_Errors.front().text;
        // Unlike fill(), this cuts the text to the buffer: "boom" with textLen 3 becomes "bo" plus
        // the NUL.
        const size_t n = t.size() < static_cast<size_t>(textLen) ? t.size() : static_cast<size_t>(textLen) - 1;
        std::memcpy(text, t.data(), n);
        text[n] = '\0';
    }
    return 0;
}

int RecordingSnapInfo::logMessage(int level, const char* text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Lines logged this way have no tag, so the tag field stays empty.
    m_Log.push_back({level, std::string(), text ? text : ""});
    return 0;
}

// Formats in two passes, the first to measure and the second to write, and takes the lock only
// once the text is finished. A null format still adds a line, with empty text.
int RecordingSnapInfo::logFormat(int level, const char* tag, const char* format, ...) {
    std::string text;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        va_list measure;
        // The measuring pass uses up its argument list, so it works on a copy and args stays fresh
        // for the second pass.
        va_copy(measure, args);
        const int needed = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        // Zero is an empty result and a negative number a formatting error; both leave the text
        // empty.
        if (needed > 0) {
            const size_t len = static_cast<size_t>(needed) < kMaxLogText ? static_cast<size_t>(needed) : kMaxLogText;
            // One more character makes room for the NUL that vsnprintf writes; the last resize
            // drops it again.
            text.resize(len + 1);
            std::vsnprintf(&text[0], len + 1, format, args);
            text.resize(len);
        }
        va_end(args);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Log.push_back({level, tag ? tag : "", std::move(text)});
    return 0;
}

unsigned short RecordingSnapInfo::getEngineId() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_EngineId;
}

// Returns 1 and sets value only when the whole text is an int; otherwise it returns 0 and value is
// untouched.
int RecordingSnapInfo::getConfigNumber(const char* key, int& value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (key == nullptr) return 0;
    auto it = m_Config.find(key);
    // An empty text must be caught here, since strtol would stop right at its NUL and it would
    // pass as 0.
    if (it == m_Config.end() || it->second.empty()) return 0;
    const char* s = it->second.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would spoil
    // the check below.
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // Trailing characters reject the text, so "12x" fails while "-7" passes. The int limits matter
    // where long is wider than int.
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return 0;
    value = static_cast<int>(v);
    return 1;
}

// Returns 0 on success, the reverse of getConfigNumber(). A key stored with empty text succeeds,
// while a missing or null key fails.
int RecordingSnapInfo::getConfigString(const char* key, char* buf, int& len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::optional<std::string> value;
    if (key != nullptr) {
        auto it = m_Config.find(key);
        if (it != m_Config.end()) value = it->second;
    }
    return fill(value, buf, len);
}

int RecordingSnapInfo::setMetadataString(int id, const char* text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Null is refused here, whereas setMetadata() takes it as a request to erase the entry.
    if (m_FailMetadataWrites || text == nullptr) return 1;
    m_Metadata[id] = text;
    return 0;
}

int RecordingSnapInfo::getValue(int id, int& value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Values.find(id);
    if (it == m_Values.end()) return 0;
    value = it->second;
    return 1;
}

int RecordingSnapInfo::getControlHostId() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ControlHostId;
}

int RecordingSnapInfo::getSourceDevice(std::string& name) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Without a source device the caller's string is left unchanged.
    if (!m_SourceDevice) return 0;
    name = *m_SourceDevice;
    return 1;
}

// Reads the same map as getMetadata(), but has no size limit and returns 1 when the id exists.
int RecordingSnapInfo::getMetadataString(int id, std::string& text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Metadata.find(id);
    if (it == m_Metadata.end()) return 0;
    text = it->second;
    return 1;
}

int RecordingSnapInfo::getConfigText(const char* key, std::string& text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (key == nullptr) return 0;
    auto it = m_Config.find(key);
    // Only a missing key counts as not found; an empty value is returned as found, unlike in
    // getConfigNumber().
    if (it == m_Config.end()) return 0;
    text = it->second;
    return 1;
}

// --- setters ---

void RecordingSnapInfo::setSnapName(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SnapName = std::move(v);
}
void RecordingSnapInfo::setArrayInfo(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ArrayInfo = std::move(v);
}
void RecordingSnapInfo::setHostId(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_HostId = std::move(v);
}
void RecordingSnapInfo::setDevicePath(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DevicePath = std::move(v);
}
void RecordingSnapInfo::setSnapDevicePathValue(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SnapDevicePath = std::move(v);
}
void RecordingSnapInfo::setSelectArrayResult(int result) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SelectArrayResult = result;
}
void RecordingSnapInfo::setSnapFlags(unsigned int flags) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SnapFlags = flags;
}
void RecordingSnapInfo::setStatusValue(int status) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Status = status;
}
void RecordingSnapInfo::setEngineId(unsigned short id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_EngineId = id;
}
void RecordingSnapInfo::setControlHostId(int id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ControlHostId = id;
}
void RecordingSnapInfo::setSourceDevice(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SourceDevice = std::move(v);
}
void RecordingSnapInfo::setConfig(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Config[key] = value;
}
// Adds or overwrites the entries under one lock, so other threads see none or all of them. Other
// keys stay, and of duplicate keys the last wins.
void RecordingSnapInfo::setConfig(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& e : entries) m_Config[e.first] = e.second;
}
void RecordingSnapInfo::clearConfig(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Config.erase(key);
}
void RecordingSnapInfo::setValue(int id, int value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Values[id] = value;
}
// Stores the text even while failMetadataWrites() is on, so a test can prepare data for code whose
// own writes must fail.
void RecordingSnapInfo::putMetadata(int id, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Metadata[id] = text;
}
void RecordingSnapInfo::eraseMetadata(int id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Metadata.erase(id);
}
// Affects setMetadata() and setMetadataString() until switched off again; reads go on working.
void RecordingSnapInfo::failMetadataWrites(bool fail) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_FailMetadataWrites = fail;
}

// --- observers ---

std::vector<RecordingSnapInfo::LogLine> RecordingSnapInfo::logLines() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Log;
}
std::vector<RecordingSnapInfo::ErrorReport> RecordingSnapInfo::errors() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Errors;
}
std::vector<std::string> RecordingSnapInfo::selectedArrays() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Selected;
}
std::vector<int> RecordingSnapInfo::statusHistory() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_StatusHistory;
}
std::vector<int> RecordingSnapInfo::snapFlagsSet() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FlagsSet;
}
std::optional<std::string> RecordingSnapInfo::metadata(int id) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Metadata.find(id);
    // Keeps a missing entry apart from one stored with empty text.
    if (it == m_Metadata.end()) return std::nullopt;
    return it->second;
}
std::string RecordingSnapInfo::snapDevicePath() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A path that was never set and an empty one look the same here.
    return m_SnapDevicePath.value_or(std::string());
}
int RecordingSnapInfo::status() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Status;
}

}  // namespace kxtest
