// Platform critical section: a non-recursive process-wide mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class KxCriticalSectionH {
public:
    KxCriticalSectionH() = default;
    KxCriticalSectionH(const KxCriticalSectionH&) = delete;
    KxCriticalSectionH& operator=(const KxCriticalSectionH&) = delete;

    // wait true: blocks until the calling thread holds the section; false: takes it only if free.
    // Returns true when the calling thread now holds the section. A thread that already holds it
    // gets false at once (the section is not recursive; this refuses instead of deadlocking).
    bool enter(bool wait);
    // Releases the section. Ignored unless the calling thread holds it.
    void leave();

private:
    std::mutex m_Mutex;
    std::atomic<std::thread::id> m_Owner{};
};
