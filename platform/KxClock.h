// The process-wide clock and sleep seam. Every wait and every reading of the current time in the
// plug-in goes through these functions, so that tests can run long waits in virtual time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

class KxClock {
public:
    virtual ~KxClock() = default;
    virtual time_t now() = 0;
    virtual void sleepSeconds(unsigned seconds) = 0;
    virtual void sleepMilliseconds(unsigned ms) = 0;
};

// Installs a clock for the whole process; nullptr goes back to the real clock. The caller keeps
// ownership and must keep the clock alive while it is installed.
void KxSetClock(KxClock* clock);
// The installed clock, or the process's default one (see KxClockFromEnvironment).
KxClock& KxGetClock();
// Test equipment: a process that cannot install a clock through KxSetClock (the plug-in loaded by the
// test host) runs on a virtual clock when KX_TEST_VIRTUAL_CLOCK=1 is in its environment; otherwise
// the real clock. The first KxGetClock without an installed clock decides once for the process.
KxClock& KxClockFromEnvironment();

// Sleeps whole seconds (the operating system's sleep).
void KxSleepSeconds(unsigned seconds);
// The platform's millisecond sleep; file and line name the caller and are not used.
void ZOSLEEP_InTeRnAl(unsigned ms, const char* file = nullptr, int line = 0);
// The current time, like time(nullptr).
time_t KxTimeNow();

// A clock for tests: each sleep returns at once and moves the clock forward by the time asked for;
// every wait is recorded in order. Thread-safe.
class KxVirtualClock : public KxClock {
public:
    struct Wait {
        enum Unit { Seconds, Milliseconds } unit;
        unsigned amount;  // in the unit asked for
        bool operator==(const Wait& o) const { return unit == o.unit && amount == o.amount; }
    };

    explicit KxVirtualClock(time_t epoch = 1700000000) : m_Epoch(epoch) {}

    time_t now() override;
    void sleepSeconds(unsigned seconds) override;
    void sleepMilliseconds(unsigned ms) override;

    std::vector<Wait> waits() const;
    // Every wait converted to milliseconds, in order.
    std::vector<uint64_t> waitsMs() const;
    uint64_t elapsedMs() const;
    void clearWaits();
    // Moves the clock forward without recording a wait.
    void advanceMs(uint64_t ms);
    // Called after each recorded wait, outside the clock's lock (may throw to end a runaway loop).
    void setOnSleep(std::function<void(const Wait&)> fn);

private:
    void record(Wait w, uint64_t ms);

    mutable std::mutex m_Mutex;
    const time_t m_Epoch;
    uint64_t m_ElapsedMs = 0;
    std::vector<Wait> m_Waits;
    std::function<void(const Wait&)> m_OnSleep;
};

// Installs a clock for the life of the object and puts the previous one back afterwards.
class KxScopedClock {
public:
    explicit KxScopedClock(KxClock& clock);
    ~KxScopedClock();
    KxScopedClock(const KxScopedClock&) = delete;
    KxScopedClock& operator=(const KxScopedClock&) = delete;

private:
    KxClock* m_Previous;
};
