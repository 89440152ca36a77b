// Platform thread: a thin handle over std::thread with a C-style start function.
#pragma once

#include <thread>

class KxThread {
public:
    typedef void* (*StartFn)(void* arg);

    KxThread() = default;
    // Joins a thread that was started and not joined, so that it never outlives its handle.
    ~KxThread();
    KxThread(const KxThread&) = delete;
    KxThread& operator=(const KxThread&) = delete;

    // Runs start(arg) on a new thread. 0 when the thread was started; negative when none was
    // (null function, a thread of this handle not yet joined, or the system refused).
    int createThread(StartFn start, void* arg);
    // Waits until the thread has ended; stores its start function's result when result is not null.
    // 0 when a thread was joined; negative when there was none to join or when called from the
    // thread itself. A start function that throws ends its thread with a null result.
    int joinThread(void** result);

    // Makes the next createThread calls (of any handle) fail without starting a thread.
    static void failCreateForTest(bool fail);

private:
    std::thread m_Thread;
    void* m_Result = nullptr;
};
