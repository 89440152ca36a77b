/*
 * Keeps the owning thread's id beside the mutex, so that re-entry and a foreign leave are refused
 * without touching it.
 */
#include "platform/KxCriticalSectionH.h"

bool KxCriticalSectionH::enter(bool wait) {
    const std::thread::id self = std::this_thread::get_id();
    if (m_Owner.load(std::memory_order_relaxed) == self) return false;
    if (wait) {
        m_Mutex.lock();
    } else if (!m_Mutex.try_lock()) {
        return false;
    }
    m_Owner.store(self, std::memory_order_relaxed);
    return true;
}

void KxCriticalSectionH::leave() {
    if (m_Owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    // Cleared before unlocking; afterwards it could wipe out the next owner's id.
    m_Owner.store(std::thread::id(), std::memory_order_relaxed);
    m_Mutex.unlock();
}
