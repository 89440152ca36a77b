/*
 * Answers engine records from an in-memory map shared by setters and readers under one mutex, so a
 * reader copies a whole record even while another thread replaces it.
 */
#include "platform/KXSO.h"

#include <cstring>

namespace KXSO {

SnapInfo::~SnapInfo() = default;

KXOSUtil::~KXOSUtil() = default;

short KXOSUtil::getEngineInfoByEngineID(int engineId, char* buf, unsigned short size) {
    if (m_BeforeEngineAnswer) m_BeforeEngineAnswer(engineId);
    if (buf != nullptr && size > 0) buf[0] = '\0';
    std::lock_guard<std::mutex> lock(m_EngineMutex);
    auto it = m_EngineRecords.find(engineId);
    if (it == m_EngineRecords.end()) return -1;
    const std::string& record = it->second;
    // The size needed must itself fit the 16-bit answer.
    if (record.size() + 1 > 32767) return -1;
    const size_t needed = record.size() + 1;
    // A 5-character record needs 6 bytes: with a size of 5 the answer is 6 and the buffer stays
    // empty.
    if (buf == nullptr || size < needed) return static_cast<short>(needed);
    std::memcpy(buf, record.c_str(), needed);
    return 0;
}

void KXOSUtil::setEngineRecord(int engineId, const std::string& record) {
    std::lock_guard<std::mutex> lock(m_EngineMutex);
    m_EngineRecords[engineId] = record;
}

void KXOSUtil::clearEngineRecords() {
    std::lock_guard<std::mutex> lock(m_EngineMutex);
    m_EngineRecords.clear();
}

}  // namespace KXSO
