/*
 * Runs a start function on a std::thread and passes its result through m_Result to joinThread. The
 * thread's lambda uses this object, so the destructor waits for a thread that was not joined.
 */
#include "platform/KxThread.h"

#include <atomic>
#include <system_error>

namespace {
std::atomic<bool> g_failCreate{false};
}

KxThread::~KxThread() {
    if (m_Thread.joinable()) {
        // A thread cannot join itself, and destroying a std::thread that is still joinable ends
        // the process.
        if (m_Thread.get_id() == std::this_thread::get_id())
            m_Thread.detach();
        else
            m_Thread.join();
    }
}

int KxThread::createThread(StartFn start, void* arg) {
    if (start == nullptr || m_Thread.joinable() || g_failCreate.load()) return -1;
    m_Result = nullptr;
    try {
        m_Thread = std::thread([this, start, arg]() {
            void* result = nullptr;
            try {
                result = start(arg);
            } catch (...) {
                // An exception must not end the process; the thread ends with a null result.
            }
            m_Result = result;
        });
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

int KxThread::joinThread(void** result) {
    if (!m_Thread.joinable() || m_Thread.get_id() == std::this_thread::get_id()) return -1;
    m_Thread.join();
    // Needs no lock: join makes the thread's write visible here.
    if (result != nullptr) *result = m_Result;
    return 0;
}

void KxThread::failCreateForTest(bool fail) { g_failCreate.store(fail); }
