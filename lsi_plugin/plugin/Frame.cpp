#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

const EvDebug o_logger(nullptr);
std::string tempArg = "null";

void setError(KXSO::SnapInfo* snapInfo, int number, const char* text) {
    if (snapInfo == nullptr || text == nullptr) return;
    int code = 0;
    snapInfo->getError(code, nullptr, 0);
    if (code != 0) return;
    snapInfo->logMessage(2, text);
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo))
        call->reportNow(number, text);
    else
        snapInfo->reportError(number, text);
}

void markFailed(KXSO::SnapInfo* snapInfo) {
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo)) call->markFailed();
}

bool errorOfFailedDevice(KXSO::SnapInfo* snapInfo, int& number, std::string& text) {
    number = 0;
    text.clear();
    if (snapInfo == nullptr) return false;
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo)) call->finish(true);
    std::vector<char> buf(KXSO_MSG_LEN, '\0');
    if (snapInfo->getError(number, buf.data(), static_cast<int>(buf.size())) != 0) number = 0;
    buf.back() = '\0';
    text = buf.data();
    return number != 0;
}

void passOnError(KXSO::SnapInfo* from, KXSO::SnapInfo* dev) {
    if (from == nullptr || from == dev) return;
    int number = 0;
    std::string text;
    if (errorOfFailedDevice(from, number, text)) setError(dev, number, text.c_str());
}

void KxsoCallDevice::HoldError(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Holding) return;  // the first stands
    m_Holding = true;
    m_Held.number = number;
    m_Held.text = text != nullptr ? text : "";
    m_Held.logged = logged;
}

void KxsoCallDevice::HoldFallback(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Holding || m_HoldingFallback) return;  // the first stands
    m_HoldingFallback = true;
    m_Fallback.number = number;
    m_Fallback.text = text != nullptr ? text : "";
    m_Fallback.logged = logged;
}

int KxsoCallDevice::reportError(int number, const char* text) {
    if (number == KX_SMIS_SNAP::Snapshot::kCreatedNotRecordedError) return reportNow(number, text);
    HoldError(number, text, true);
    return 0;
}

int KxsoCallDevice::reportNow(int number, const char* text) {
    reportHeld(false);
    return KxDeviceRelay::reportError(number, text);
}

void KxsoCallDevice::markFailed() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_MarkedFailed = true;
}

void KxsoCallDevice::finish(bool failed) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        failed = failed || m_MarkedFailed;
    }
    if (failed) {
        reportHeld(true);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Holding = false;
    m_HoldingFallback = false;
}

bool KxsoCallDevice::holding() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Holding || m_HoldingFallback || m_MarkedFailed;
}

void KxsoCallDevice::reportHeld(bool fallbackToo) {
    Held held;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const bool fallback = !m_Holding && m_HoldingFallback && fallbackToo;
        if (!m_Holding && !fallback) {
            // A later report says more than a fallback.
            m_HoldingFallback = false;
            return;
        }
        held = fallback ? m_Fallback : m_Held;
        m_Holding = false;
        m_HoldingFallback = false;
    }
    int code = 0;
    inner()->getError(code, nullptr, 0);
    if (code != 0) return;
    if (!held.logged) inner()->logMessage(2, held.text.c_str());
    inner()->reportError(held.number, held.text.c_str());
}

KxsoCallDevices::KxsoCallDevices(KXSO::SnapInfo** devices, int count) {
    for (int i = 0; i < count; ++i) {
        m_Devices.emplace_back(new KxsoCallDevice(devices[i]));
        m_Pointers.push_back(m_Devices.back().get());
    }
}

void KxsoCallDevices::finish(bool (*failed)(int status)) {
    for (const auto& dev : m_Devices) {
        try {
            // Only a device holding an error is asked for its status.
            if (dev->holding()) dev->finish(failed(dev->getStatus()));
        } catch (...) {
            // A host object that throws keeps no error of this call.
        }
    }
}

int kxsoBatchResult(int counted, int total) {
    if (total <= 0 || counted <= 0) return 1;
    return counted >= total ? 0 : 2;
}

int kxsoBatchResultFromFailures(int failed, int total) {
    if (failed <= 0) return 0;
    return failed >= total ? 1 : 2;
}

bool kxsoHostBuffer(std::vector<char>& buf, long long size, KXSO::SnapInfo* snapInfo, const char* tag,
                    const char* allocText) {
    bool ok = size >= 0 && static_cast<unsigned long long>(size) <= KXSO_MAX_HOST_BUFFER;
    if (ok) {
        try {
            std::vector<char> fresh(static_cast<size_t>(size), '\0');
            buf.swap(fresh);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) kxsoLog(snapInfo, 2, 2, tag, "%s", allocText);
    return ok;
}

namespace {
std::string vformat(size_t bufSize, const char* format, va_list ap) {
    if (bufSize == 0 || format == nullptr) return "";
    std::vector<char> buf(bufSize, '\0');
    std::vsnprintf(buf.data(), bufSize, format, ap);
    return std::string(buf.data());
}
}  // namespace

std::string kxsoFormat(size_t bufSize, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(bufSize, format, ap);
    va_end(ap);
    return text;
}

void kxsoLog(KXSO::SnapInfo* snapInfo, int level, int levelNoDevice, const char* tag, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(4096, format, ap);
    va_end(ap);
    if (snapInfo != nullptr)
        snapInfo->logFormat(level, tag, "%s", text.c_str());
    else
        o_logger.DebugLvl(tag, levelNoDevice, "%s", text.c_str());
}

void kxsoLogMessage(KXSO::SnapInfo* snapInfo, int level, size_t bufSize, const char* format, ...) {
    if (snapInfo == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(bufSize, format, ap);
    va_end(ap);
    snapInfo->logMessage(level, text.c_str());
}
