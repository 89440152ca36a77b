/*
 * Decides which error the host sees for each device of a call. Code reports through free functions
 * that take a SnapInfo; if that is a KxsoCallDevice, the error is held by rank, otherwise it goes
 * straight to the host unless an error is already there. When the call ends, finish passes on the
 * highest-ranked held error of a failed device and drops what a successful one held. Held state is
 * guarded by one mutex per device, and reports that can't wait bypass the holding. The remaining
 * helpers compute batch results, size host buffers and format log text.
 */
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

const EvDebug o_logger(nullptr);
std::string tempArg = "null";

void setError(KXSO::SnapInfo* snapInfo, int number, const char* text) {
    if (snapInfo == nullptr || text == nullptr) return;
    // A call device does its own first-error check and logging. A missing-snapshot error skips the
    // holding, because it must reach the host even if the device later counts as successful.
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo)) {
        if (number == HOST_ERR_SNAP_NOT_FOUND)
            call->reportAtOnce(number, text);
        else
            call->reportNow(number, text, false);
        return;
    }
    int code = 0;
    snapInfo->getError(code, nullptr, 0);
    // The first error stands on a plain host object too: a later one is neither logged nor
    // reported.
    if (code != 0) return;
    snapInfo->logMessage(2, text);
    snapInfo->reportError(number, text);
}

// For a general text that should count only if nothing more specific was reported. logged tells
// that the text is already in the log, so that it isn't written twice.
void setFallbackError(KXSO::SnapInfo* snapInfo, int number, const char* text, bool logged) {
    if (snapInfo == nullptr || text == nullptr) return;
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo)) {
        call->reportFallback(number, text, logged);
        return;
    }
    int code = 0;
    snapInfo->getError(code, nullptr, 0);
    if (code != 0) return;
    if (!logged) snapInfo->logMessage(2, text);
    snapInfo->reportError(number, text);
}

void setVerdict(KXSO::SnapInfo* snapInfo, int number, const char* text) {
    if (snapInfo == nullptr || text == nullptr) return;
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo)) {
        call->reportVerdict(number, text);
        return;
    }
    // A plain host object has no ranks, so a verdict there is an ordinary error and loses to an
    // earlier one.
    setError(snapInfo, number, text);
}

// For a call device this includes errors still held and not yet passed to the host, but not
// fallbacks or other lower ranks.
bool carriesHostError(KXSO::SnapInfo* snapInfo) {
    if (snapInfo == nullptr) return false;
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo)) return call->hasError();
    int code = 0;
    snapInfo->getError(code, nullptr, 0);
    return code != 0;
}

// Has no effect on a plain host object, which keeps no such mark.
void markFailed(KXSO::SnapInfo* snapInfo) {
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo)) call->markFailed();
}

bool errorOfFailedDevice(KXSO::SnapInfo* snapInfo, int& number, std::string& text) {
    number = 0;
    text.clear();
    if (snapInfo == nullptr) return false;
    // Held errors must be released first, or getError would not see them. This also ends the
    // holding for the device, so call it only for one known to have failed.
    if (KxsoCallDevice* call = dynamic_cast<KxsoCallDevice*>(snapInfo)) call->finish(true);
    std::vector<char> buf(KXSO_MSG_LEN, '\0');
    if (snapInfo->getError(number, buf.data(), static_cast<int>(buf.size())) != 0) number = 0;
    buf.back() = '\0';
    text = buf.data();
    return number != 0;
}

// Copies the error of one device to another. With stoppedAt 2 the text becomes "Not attempted:
// device 2 of this call failed: ..."; with 0 it is passed unchanged. An error dev already has
// stands.
void passOnError(KXSO::SnapInfo* from, KXSO::SnapInfo* dev, int stoppedAt) {
    if (from == nullptr || from == dev) return;
    int number = 0;
    std::string text;
    if (!errorOfFailedDevice(from, number, text)) return;
    if (stoppedAt > 0) text = notAttemptedText(stoppedAt, text);
    setError(dev, number, text.c_str());
}

std::string notAttemptedText(int stoppedAt, const std::string& text) {
    return kxsoFormat(KXSO_MSG_LEN, "Not attempted: device %d of this call failed: %s", stoppedAt, text.c_str());
}

// The caller must hold m_Mutex. Returns false if the report was not kept, which callers use to
// decide whether to log it.
bool KxsoCallDevice::holdLocked(Rank rank, int number, const char* text, bool logged) {
    for (int r = rank; r < kRanks; ++r)
        if (m_Held[r].set) return false;  // the first of its rank stands, and a higher rank goes first anyway
    Held& slot = m_Held[rank];
    slot.set = true;
    slot.number = number;
    slot.text = text != nullptr ? text : "";
    slot.logged = logged;
    // Any new error clears the read-failure mark; HoldReadFailure sets it again after this
    // returns, so that order matters.
    if (rank == kError) m_ErrorIsReadFailure = false;
    return true;
}

void KxsoCallDevice::HoldVerdict(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    holdLocked(kVerdict, number, text, logged);
}

void KxsoCallDevice::HoldLeft(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    holdLocked(kLeft, number, text, logged);
}

void KxsoCallDevice::HoldError(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    holdLocked(kError, number, text, logged);
}

void KxsoCallDevice::HoldFallback(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    holdLocked(kFallback, number, text, logged);
}

void KxsoCallDevice::HoldWeak(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    holdLocked(kWeak, number, text, logged);
}

void KxsoCallDevice::HoldReadFailure(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // After a refusal a read failure is no longer the likely cause and gets the weak rank. Before
    // one it is held as an error, but marked so that MethodRefused can still demote it.
    if (m_MethodRefused) {
        holdLocked(kWeak, number, text, logged);
        return;
    }
    if (holdLocked(kError, number, text, logged)) m_ErrorIsReadFailure = true;
}

void KxsoCallDevice::HoldPassedRead(int number, const char* text, bool logged) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    holdLocked(m_MethodRefused ? kWeak : kPassedRead, number, text, logged);
}

void KxsoCallDevice::MethodRefused() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_MethodRefused = true;
    // The call got past the read: its failure goes after whatever the refusal brings, even a weak report.
    for (Rank r : {kPassedRead, kError}) {
        // An error that is not a read failure keeps its rank.
        if (!m_Held[r].set || (r == kError && !m_ErrorIsReadFailure)) continue;
        Held read = m_Held[r];
        // The slot is emptied before the move, because holdLocked refuses the weak rank while a
        // higher slot is set. If another higher report is held, the read failure is dropped.
        m_Held[r].set = false;
        if (r == kError) m_ErrorIsReadFailure = false;
        holdLocked(kWeak, read.number, read.text.c_str(), read.logged);
    }
}

int KxsoCallDevice::reportError(int number, const char* text) {
    // This error is passed on at once, since finish would drop a held one if the device ended as a
    // success.
    if (number == KX_SMIS_SNAP::Snapshot::kCreatedNotRecordedError) return passNow(number, text);
    HoldError(number, text, true);
    return 0;
}

int KxsoCallDevice::reportNow(int number, const char* text, bool logged) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The first error of the device stands: a later one is neither logged nor kept.
        if (m_Held[kError].set || m_Held[kVerdict].set || m_Held[kLeft].set || carriesError()) return 0;
        // Held as already logged, because the log line is written just below; reportHeld would
        // otherwise log it a second time. The host's log call is made after the mutex is released.
        holdLocked(kError, number, text, true);
    }
    if (!logged) inner()->logMessage(2, text != nullptr ? text : "");
    return 0;
}

int KxsoCallDevice::reportFallback(int number, const char* text, bool logged) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Below every error held, and below a refusal's fallback held before it.
        if (carriesError() || !holdLocked(kFallback, number, text, true)) return 0;
    }
    if (!logged) inner()->logMessage(2, text != nullptr ? text : "");
    return 0;
}

int KxsoCallDevice::reportVerdict(int number, const char* text) {
    inner()->logMessage(2, text != nullptr ? text : "");
    // If a verdict was held before, that one stands, but this text has been logged already.
    HoldVerdict(number, text, true);
    // A copy the array may hold unrecorded is told at once, as the verdict it is.
    if (number == HOST_ERR_SNAP_NOT_FOUND) reportHeld(false);
    return 0;
}

int KxsoCallDevice::reportAtOnce(int number, const char* text) {
    // Releasing the held error first lets it take the host's single error slot before this one is
    // considered.
    reportHeld(false);
    // The error held or given first stands; what this report names is logged at error level all the
    // same, so that a copy the array may hold is named somewhere.
    inner()->logMessage(2, text != nullptr ? text : "");
    if (carriesError()) return 0;
    // The base class is named explicitly; the override in this class would hold the error instead
    // of passing it on.
    return KxDeviceRelay::reportError(number, text);
}

int KxsoCallDevice::passNow(int number, const char* text) {
    reportHeld(false);
    if (carriesError()) return 0;
    return KxDeviceRelay::reportError(number, text);
}

void KxsoCallDevice::markFailed() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_MarkedFailed = true;
}

// A device marked failed counts as failed whatever the caller says. The first lock ends before
// reportHeld, which locks the same mutex; std::mutex can't be locked twice by one thread.
void KxsoCallDevice::finish(bool failed) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        failed = failed || m_MarkedFailed;
    }
    if (failed) {
        reportHeld(true);
        return;
    }
    // A device that ends as its call counts success carries no error: what was held for it is dropped.
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (Held& h : m_Held) h.set = false;
    m_ErrorIsReadFailure = false;
}

int KxsoCallDevice::setStatus(int status) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Remembered so that KxsoCallDevices::finish can treat a device that never got a status as
        // failed.
        m_StatusSet = true;
    }
    return KxDeviceRelay::setStatus(status);
}

bool KxsoCallDevice::statusSet() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_StatusSet;
}

bool KxsoCallDevice::holding() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const Held& h : m_Held)
        if (h.set) return true;
    // A device marked failed counts even with nothing held.
    return m_MarkedFailed;
}

bool KxsoCallDevice::hasError() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Held[kError].set || m_Held[kVerdict].set || m_Held[kLeft].set) return true;
    }
    return carriesError();
}

bool KxsoCallDevice::carriesError() {
    int code = 0;
    inner()->getError(code, nullptr, 0);
    return code != 0;
}

// Passes the highest-ranked held report to the host and empties every slot. Without lowerToo only
// ranks from kError up are passed on; lower ones are dropped unreported. The report is copied
// under the lock and the host is called after it.
void KxsoCallDevice::reportHeld(bool lowerToo) {
    Held held;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (int r = kRanks - 1; r >= (lowerToo ? 0 : int(kError)) && !held.set; --r)
            if (m_Held[r].set) held = m_Held[r];
        // Spent, or dropped: a later report says more than a fallback or a step the device got past.
        for (Held& h : m_Held) h.set = false;
        m_ErrorIsReadFailure = false;
    }
    // If the host object already has an error, the held one is dropped without being logged.
    if (!held.set || carriesError()) return;
    if (!held.logged) inner()->logMessage(2, held.text.c_str());
    inner()->reportError(held.number, held.text.c_str());
}

KxsoCallDevices::KxsoCallDevices(KXSO::SnapInfo** devices, int count) {
    for (int i = 0; i < count; ++i) {
        m_Devices.emplace_back(new KxsoCallDevice(devices[i]));
        // The devices live on the heap, so these raw pointers stay valid while m_Devices grows.
        // They are in the order of the host's array.
        m_Pointers.push_back(m_Devices.back().get());
    }
}

void KxsoCallDevices::finish(bool (*failed)(int status)) {
    for (const auto& dev : m_Devices) {
        try {
            // Only a device holding an error is asked for its status.
            if (!dev->holding()) continue;
            // With no failed function, only devices marked failed pass on their error. An
            // exception is caught per device, so the rest are still finished.
            dev->finish(failed != nullptr && (!dev->statusSet() || failed(dev->getStatus())));
        } catch (...) {
            // A host object that throws keeps no error of this call.
        }
    }
}

// 0 means all succeeded, 1 none, 2 some: 3 of 3 gives 0, 2 of 3 gives 2 and 0 of 3 gives 1. An
// empty batch gives 1.
int kxsoBatchResult(int counted, int total) {
    if (total <= 0 || counted <= 0) return 1;
    return counted >= total ? 0 : 2;
}

// The same codes counted from failures: 1 of 3 gives 2 and 3 of 3 gives 1. Unlike kxsoBatchResult,
// an empty batch gives 0 here.
int kxsoBatchResultFromFailures(int failed, int total) {
    if (failed <= 0) return 0;
    return failed >= total ? 1 : 2;
}

bool kxsoHostBuffer(std::vector<char>& buf, long long size, KXSO::SnapInfo* snapInfo, const char* tag,
                    const char* allocText) {
    // The sign is checked before the cast, which would turn a negative size into a huge one. Size
    // 0 succeeds with an empty buffer, so callers must check before using back().
    bool ok = size >= 0 && static_cast<unsigned long long>(size) <= KXSO_MAX_HOST_BUFFER;
    if (ok) {
        try {
            // Allocated separately and swapped in, so buf keeps its contents if the allocation
            // fails.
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
    // Longer text is cut to bufSize - 1 characters, and the terminator is always written.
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
    // Without a device the message is dropped; kxsoLog writes to o_logger in that case.
    if (snapInfo == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(bufSize, format, ap);
    va_end(ap);
    snapInfo->logMessage(level, text.c_str());
}
