/*
 * Routes sleeps and time readings through one process-wide pointer, g_clock. While it is null, a
 * default clock picked on first use answers instead. The virtual clock turns sleeping into
 * arithmetic: both sleep methods go through record, which adds to m_ElapsedMs and logs the wait,
 * and now adds the elapsed time to a fixed epoch. KxScopedClock swaps the pointer and later puts
 * back what it found, so nested scopes must end in reverse order.
 */
#include "platform/KxClock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

class RealClock : public KxClock {
public:
    time_t now() override { return std::time(nullptr); }
    void sleepSeconds(unsigned seconds) override { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }
    void sleepMilliseconds(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

KxClock& realClock() {
    static RealClock* clock = new RealClock;  // never destroyed: usable from static destructors
    return *clock;
}

std::atomic<KxClock*> g_clock{nullptr};

KxClock& defaultClock() {
    static KxClock* clock = &KxClockFromEnvironment();  // decided once per process
    return *clock;
}

}  // namespace

KxClock& KxClockFromEnvironment() {
    const char* v = std::getenv("KX_TEST_VIRTUAL_CLOCK");
    if (v != nullptr && std::strcmp(v, "1") == 0) return *new KxVirtualClock;  // lives as long as the process
    return realClock();
}

void KxSetClock(KxClock* clock) { g_clock.store(clock); }

KxClock& KxGetClock() {
    // Read once into a local, so a concurrent KxSetClock(nullptr) cannot slip in between the test
    // and the dereference.
    KxClock* c = g_clock.load();
    return c != nullptr ? *c : defaultClock();
}

void KxSleepSeconds(unsigned seconds) { KxGetClock().sleepSeconds(seconds); }

void ZOSLEEP_InTeRnAl(unsigned ms, const char* file, int line) {
    (void)file;
    (void)line;
    KxGetClock().sleepMilliseconds(ms);
}

time_t KxTimeNow() { return KxGetClock().now(); }

time_t KxVirtualClock::now() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Whole seconds only: 1999 ms elapsed still reads epoch + 1, 2000 ms reads epoch + 2.
    return m_Epoch + static_cast<time_t>(m_ElapsedMs / 1000);
}

void KxVirtualClock::sleepSeconds(unsigned seconds) {
    // Widened before multiplying, because 5,000,000 s * 1000 does not fit in 32 bits.
    record({Wait::Seconds, seconds}, static_cast<uint64_t>(seconds) * 1000);
}

void KxVirtualClock::sleepMilliseconds(unsigned ms) { record({Wait::Milliseconds, ms}, ms); }

void KxVirtualClock::record(Wait w, uint64_t ms) {
    std::function<void(const Wait&)> onSleep;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ElapsedMs += ms;
        m_Waits.push_back(w);
        // Copied so that the callback runs after the lock is released; it may then call back into
        // this clock, whose mutex is not recursive, without deadlocking.
        onSleep = m_OnSleep;
    }
    if (onSleep) onSleep(w);
}

std::vector<KxVirtualClock::Wait> KxVirtualClock::waits() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Waits;
}

std::vector<uint64_t> KxVirtualClock::waitsMs() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint64_t> out;
    out.reserve(m_Waits.size());
    for (const Wait& w : m_Waits)
        out.push_back(w.unit == Wait::Seconds ? static_cast<uint64_t>(w.amount) * 1000 : w.amount);
    return out;
}

uint64_t KxVirtualClock::elapsedMs() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ElapsedMs;
}

void KxVirtualClock::clearWaits() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Waits.clear();
}

void KxVirtualClock::advanceMs(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ElapsedMs += ms;
}

void KxVirtualClock::setOnSleep(std::function<void(const Wait&)> fn) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_OnSleep = std::move(fn);
}

KxScopedClock::KxScopedClock(KxClock& clock) : m_Previous(g_clock.exchange(&clock)) {}

KxScopedClock::~KxScopedClock() { g_clock.store(m_Previous); }
