// The platform's event object: a manual-reset event. The plug-in creates one around a bus rescan
// and releases it; nothing waits on it there.
#pragma once

#include <condition_variable>
#include <mutex>

class EvEvent {
public:
    EvEvent() = default;
    EvEvent(const EvEvent&) = delete;
    EvEvent& operator=(const EvEvent&) = delete;

    void set() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Signalled = true;
        m_Cond.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Signalled = false;
    }
    bool isSet() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Signalled;
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cond;
    bool m_Signalled = false;
};
