// KxCriticalSection when its platform section cannot be allocated. Lives in its own test binary
// because it replaces the global non-throwing operator new.
#include "KxCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>

namespace {
std::atomic<bool> g_failNothrowNew{false};
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_failNothrowNew.load()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

TEST(KxCriticalSection, ThrowsPlainTextWhenSectionCannotBeCreated) {
    g_failNothrowNew = true;
    const char* caught = nullptr;
    try {
        KxCriticalSection cs;
    } catch (const char* text) {
        caught = text;
    }
    g_failNothrowNew = false;
    ASSERT_NE(caught, nullptr);
    EXPECT_STREQ(caught, "Not enough memory to initialize KxCriticalSection");

    // Allocation works again: the section is usable.
    KxCriticalSection cs;
    EXPECT_TRUE(cs.enter(true));
    cs.leave();
}

}  // namespace
