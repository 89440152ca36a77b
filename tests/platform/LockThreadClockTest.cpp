#include "KxCriticalSection.h"
#include "platform/KxClock.h"
#include "platform/KxThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Whether another thread can take the section right now (it leaves it again at once).
bool freeForOtherThread(KxCriticalSection& cs) {
    bool entered = false;
    std::thread([&] {
        entered = cs.enter(false);
        if (entered) cs.leave();
    }).join();
    return entered;
}

TEST(KxCriticalSectionLock, NullGuardIsNoOpAndGuardReleasesOnException) {
    { KxCriticalSectionLock none(nullptr); }

    KxCriticalSection cs;
    EXPECT_THROW(
        {
            KxCriticalSectionLock guard(&cs);
            EXPECT_FALSE(freeForOtherThread(cs));
            throw std::runtime_error("inside the guarded stretch");
        },
        std::runtime_error);
    EXPECT_TRUE(freeForOtherThread(cs));
}

TEST(KxCriticalSectionLock, ReentryAndForeignLeaveDoNotBreakTheLock) {
    KxCriticalSection cs;
    KxCriticalSectionLock outer(&cs);
    // Entering again from the holding thread is refused instead of hanging, and the inner guard,
    // which entered nothing, leaves nothing.
    EXPECT_FALSE(cs.enter(true));
    { KxCriticalSectionLock inner(&cs); }
    EXPECT_FALSE(freeForOtherThread(cs));
    // A thread that does not hold the section cannot release it.
    std::thread([&] { cs.leave(); }).join();
    EXPECT_FALSE(freeForOtherThread(cs));
}

TEST(KxCriticalSectionLock, TwoThreadsContending) {
    KxCriticalSection cs;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    long counter = 0;  // deliberately not atomic: the lock must protect it
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            KxCriticalSectionLock guard(&cs);
            int now = ++inside;
            int seen = maxInside.load();
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {}
            ++counter;
            --inside;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(maxInside.load(), 1);
}

void* storeArg(void* arg) {
    *static_cast<int*>(arg) = 42;
    return arg;
}

void* throwing(void*) { throw std::runtime_error("worker failed"); }

TEST(KxThread, RunsStartFunctionAndJoins) {
    int value = 0;
    KxThread thread;
    ASSERT_EQ(thread.createThread(&storeArg, &value), 0);
    EXPECT_LT(thread.createThread(&storeArg, &value), 0);  // one thread per handle until joined
    void* result = nullptr;
    ASSERT_EQ(thread.joinThread(&result), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(result, &value);
    EXPECT_LT(thread.joinThread(nullptr), 0);  // nothing left to join

    // A throwing start function ends its thread with a null result, not the process.
    ASSERT_EQ(thread.createThread(&throwing, nullptr), 0);
    result = &value;
    EXPECT_EQ(thread.joinThread(&result), 0);
    EXPECT_EQ(result, nullptr);

    EXPECT_LT(thread.createThread(nullptr, nullptr), 0);
    KxThread::failCreateForTest(true);
    EXPECT_LT(thread.createThread(&storeArg, &value), 0);
    KxThread::failCreateForTest(false);

    // A handle destroyed without a join still waits for its thread.
    int late = 0;
    {
        KxThread unjoined;
        ASSERT_EQ(unjoined.createThread(&storeArg, &late), 0);
    }
    EXPECT_EQ(late, 42);
}

TEST(KxClock, VirtualClockRecordsWaitsInOrderAndAdvances) {
    KxVirtualClock clock(1000000);
    {
        KxScopedClock use(clock);
        EXPECT_EQ(KxTimeNow(), 1000000);
        KxSleepSeconds(15);
        ZOSLEEP_InTeRnAl(2000, __FILE__, __LINE__);
        ZOSLEEP_InTeRnAl(1500);
        KxSleepSeconds(0);
        EXPECT_EQ(KxTimeNow(), 1000000 + 18);  // 18.5 s elapsed, whole seconds
        using W = KxVirtualClock::Wait;
        const std::vector<W> expected = {{W::Seconds, 15}, {W::Milliseconds, 2000}, {W::Milliseconds, 1500},
                                         {W::Seconds, 0}};
        EXPECT_EQ(clock.waits(), expected);
        EXPECT_EQ(clock.waitsMs(), (std::vector<uint64_t>{15000, 2000, 1500, 0}));
        EXPECT_EQ(clock.elapsedMs(), 18500u);

        // A nested installer puts the outer clock back.
        KxVirtualClock inner(5);
        {
            KxScopedClock useInner(inner);
            EXPECT_EQ(KxTimeNow(), 5);
        }
        EXPECT_EQ(KxTimeNow(), 1000000 + 18);

        // The sleep hook can end a runaway wait loop.
        clock.setOnSleep([](const KxVirtualClock::Wait& w) {
            if (w.amount > 100) throw std::runtime_error("too long");
        });
        EXPECT_THROW(KxSleepSeconds(101), std::runtime_error);
    }
    // Back on the real clock.
    EXPECT_LE(std::abs(static_cast<long>(KxTimeNow() - std::time(nullptr))), 1L);
}

TEST(KxClock, VirtualClockIsSharedSafelyByThreads) {
    KxVirtualClock clock;
    KxScopedClock use(clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) KxSleepSeconds(1);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(clock.waits().size(), 2000u);
    EXPECT_EQ(clock.elapsedMs(), 2000u * 1000u);
}

}  // namespace

TEST(KxClock, EnvironmentChoosesTheVirtualClockOnlyForTheExactSwitch) {
    struct Case {
        const char* value;  // nullptr: unset
        bool isVirtual;
    } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"yes", false}, {"1", true}};
    for (const Case& c : cases) {
        if (c.value == nullptr)
            unsetenv("KX_TEST_VIRTUAL_CLOCK");
        else
            setenv("KX_TEST_VIRTUAL_CLOCK", c.value, 1);
        KxClock& clock = KxClockFromEnvironment();
        EXPECT_EQ(dynamic_cast<KxVirtualClock*>(&clock) != nullptr, c.isVirtual) << (c.value ? c.value : "unset");
        if (c.isVirtual) {
            const time_t t0 = clock.now();
            clock.sleepSeconds(7200);  // returns at once
            EXPECT_EQ(clock.now() - t0, 7200);
            delete &clock;  // each call makes its own
        }
    }
    unsetenv("KX_TEST_VIRTUAL_CLOCK");
}
