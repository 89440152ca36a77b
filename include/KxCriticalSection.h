// Process-wide locks of the SMI-S layer: KxCriticalSection owns one platform critical section;
// KxCriticalSectionLock holds one for the extent of a scope.
#pragma once

#include "platform/KxCriticalSectionH.h"

#include <new>

class KxCriticalSection {
public:
    // Throws the plain C string "Not enough memory to initialize KxCriticalSection" when the
    // platform section cannot be created.
    KxCriticalSection() : m_Section(new (std::nothrow) KxCriticalSectionH) {
        if (m_Section == nullptr) throw "Not enough memory to initialize KxCriticalSection";
    }
    ~KxCriticalSection() {
        delete m_Section;
        m_Section = nullptr;
    }
    KxCriticalSection(const KxCriticalSection&) = delete;
    KxCriticalSection& operator=(const KxCriticalSection&) = delete;

    bool enter(bool wait) { return m_Section != nullptr && m_Section->enter(wait); }
    void leave() {
        if (m_Section != nullptr) m_Section->leave();
    }

private:
    KxCriticalSectionH* m_Section;
};

// Enters the section (waiting) on construction and leaves it on destruction, on every way out of
// the scope. A null section makes the guard do nothing; a section the guard did not enter is not
// left.
class KxCriticalSectionLock {
public:
    explicit KxCriticalSectionLock(KxCriticalSection* section)
        : m_Section(section), m_Entered(section != nullptr && section->enter(true)) {}
    ~KxCriticalSectionLock() {
        if (m_Section != nullptr && m_Entered) m_Section->leave();
    }
    KxCriticalSectionLock(const KxCriticalSectionLock&) = delete;
    KxCriticalSectionLock& operator=(const KxCriticalSectionLock&) = delete;

private:
    KxCriticalSection* m_Section;
    bool m_Entered;
};
