/*
 * Plays the host's OS utilities from values that a test sets beforehand, and keeps each rescan
 * request for the test to read back. Calls that return text share one pattern: empty the caller's
 * buffer, then either copy the whole answer with its NUL or report the size needed, so a caller
 * can ask, allocate and ask again. How failure and size are reported differs between the calls.
 * One mutex guards all settings and records, so tests may change answers while other threads call
 * in.
 */
#include "support/FakeOSUtil.h"

#include <cstring>
#include <limits>

namespace kxtest {

namespace {

// Copies a list of C strings that ends with a null pointer. A null list gives the same empty
// result as one with no entries.
std::vector<std::string> toVector(const char* const* items) {
    std::vector<std::string> out;
    for (; items != nullptr && *items != nullptr; ++items) out.emplace_back(*items);
    return out;
}

// True when buf can hold text and its NUL.
bool fits(const std::string& text, const char* buf, size_t size) { return buf != nullptr && size >= text.size() + 1; }

}  // namespace

// Does no rescan and reports success; a null host id is stored as an empty string.
int FakeOSUtil::rescanDevices(const char* hostId, const char* const* initiators, const char* const* devicePaths) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Rescans.push_back({hostId ? hostId : "", toVector(initiators), toVector(devicePaths)});
    return 0;
}

// Returns 0 when copied, -1 on failure, otherwise the size needed. Entries "a" and "bc" joined by
// ',' make "a,bc", so size 4 returns 5 and size 5 returns 0. The caller must already hold m_Mutex,
// which is not recursive.
int FakeOSUtil::answerList(const std::optional<std::vector<std::string>>& entries, char separator, int size,
                           char* buf) {
    if (buf != nullptr && size > 0) buf[0] = '\0';
    // No list means failure, whereas an empty list is a valid answer: an empty string that needs
    // one byte.
    if (!entries) return -1;
    std::string text;
    for (size_t i = 0; i < entries->size(); ++i) {
        if (i > 0) text.push_back(separator);
        text += (*entries)[i];
    }
    if (text.size() + 1 > static_cast<size_t>(std::numeric_limits<int>::max())) return -1;
    // The sign is tested before the cast, since a negative size would become a huge size_t and
    // seem to fit.
    if (size < 0 || !fits(text, buf, static_cast<size_t>(size))) return static_cast<int>(text.size() + 1);
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

int FakeOSUtil::listDevices(const char* hostId, const char* vendor, char separator, int size, char* buf) {
    (void)hostId;
    (void)vendor;
    std::lock_guard<std::mutex> lock(m_Mutex);
    return answerList(m_Devices, separator, size, buf);
}

int FakeOSUtil::listArrays(const char* vendor, char separator, int size, char* buf) {
    (void)vendor;
    std::lock_guard<std::mutex> lock(m_Mutex);
    return answerList(m_Arrays, separator, size, buf);
}

bool FakeOSUtil::detectInitiatorList(const char* hostId, const char* arrayId, char* list, unsigned short& listSize,
                                     char* types, unsigned short& typeSize, unsigned short reserved) {
    (void)hostId;
    (void)arrayId;
    (void)reserved;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Names are joined by commas, while kinds gets one raw byte per initiator, 1 for iSCSI and 0
    // otherwise, with no separator or NUL. It must therefore be copied by length.
    std::string names, kinds;
    for (size_t i = 0; i < m_Initiators.size(); ++i) {
        if (i > 0) names.push_back(',');
        names += m_Initiators[i].name;
        kinds.push_back(m_Initiators[i].iscsi ? '\1' : '\0');
    }
    if (list != nullptr && listSize > 0) list[0] = '\0';
    // Both sizes at zero tell the caller that nothing was detected, as opposed to buffers that are
    // too small.
    if (m_Initiators.empty()) {
        listSize = 0;
        typeSize = 0;
        return false;
    }
    if (names.size() + 1 > std::numeric_limits<unsigned short>::max()) return false;
    // If either buffer is too small, both sizes are reported and neither answer is copied. Names
    // "p1" and "p2" need 6 bytes for "p1,p2" and 2 for the types.
    if (!fits(names, list, listSize) || types == nullptr || typeSize < kinds.size()) {
        listSize = static_cast<unsigned short>(names.size() + 1);
        typeSize = static_cast<unsigned short>(kinds.size());
        return false;
    }
    std::memcpy(list, names.c_str(), names.size() + 1);
    std::memcpy(types, kinds.data(), kinds.size());
    return true;
}

bool FakeOSUtil::detectInitiator(const char* hostId, const char* arrayId, char* buf, unsigned short& size,
                                 bool& isIscsi) {
    (void)hostId;
    (void)arrayId;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (buf != nullptr && size > 0) buf[0] = '\0';
    // Size 0 means no usable initiator; the too-small case below sets a size above zero.
    if (m_Initiators.empty() || m_Initiators.front().name.size() + 1 > std::numeric_limits<unsigned short>::max()) {
        size = 0;
        return false;
    }
    const Initiator& preferred = m_Initiators.front();
    if (!fits(preferred.name, buf, size)) {
        size = static_cast<unsigned short>(preferred.name.size() + 1);
        return false;
    }
    std::memcpy(buf, preferred.name.c_str(), preferred.name.size() + 1);
    isIscsi = preferred.iscsi;
    return true;
}

// A short buffer gives the needed size twice, as the result and in size. An unknown or null name
// gives -1 and leaves size as it was.
int FakeOSUtil::getArrayDetails(const char* arrayName, char* buf, unsigned short& size) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (buf != nullptr && size > 0) buf[0] = '\0';
    auto it = arrayName ? m_ArrayDetails.find(arrayName) : m_ArrayDetails.end();
    if (it == m_ArrayDetails.end() || it->second.size() + 1 > std::numeric_limits<unsigned short>::max()) return -1;
    if (!fits(it->second, buf, size)) {
        size = static_cast<unsigned short>(it->second.size() + 1);
        return size;
    }
    std::memcpy(buf, it->second.c_str(), it->second.size() + 1);
    return 0;
}

int FakeOSUtil::getEngineId() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_EngineId;
}

int FakeOSUtil::getOperationType() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_OperationType;
}

void FakeOSUtil::setDevices(std::optional<std::vector<std::string>> devices) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Devices = std::move(devices);
}
void FakeOSUtil::setArrays(std::optional<std::vector<std::string>> arrays) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Arrays = std::move(arrays);
}
void FakeOSUtil::setArrayDetails(const std::string& arrayName, const std::string& record) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ArrayDetails[arrayName] = record;
}
void FakeOSUtil::setInitiators(std::vector<Initiator> initiators) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Initiators = std::move(initiators);
}
void FakeOSUtil::setEngineId(int id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_EngineId = id;
}
void FakeOSUtil::setOperationType(int type) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_OperationType = type;
}
std::vector<FakeOSUtil::Rescan> FakeOSUtil::rescans() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Rescans;
}

}  // namespace kxtest
