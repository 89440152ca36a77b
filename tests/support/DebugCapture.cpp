/*
 * Routes EvDebug lines into a mutex-guarded vector from construction to destruction. The installed
 * hook holds this, so the destructor has to remove it before the members are gone.
 */
#include "support/DebugCapture.h"

#include "platform/EvDebug.h"

namespace kxtest {

DebugCapture::DebugCapture() {
    EvDebug::setCaptureForTest([this](const char* tag, int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.push_back({tag, level, text});
    });
}

DebugCapture::~DebugCapture() { EvDebug::setCaptureForTest(nullptr); }

std::vector<DebugCapture::Line> DebugCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
}

void DebugCapture::clear() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.clear();
}

}  // namespace kxtest
