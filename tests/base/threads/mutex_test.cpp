/*
 * Tests how tryLock treats free and busy mutexes and whether stackLock gives its mutex back when
 * an exception leaves the scope. Contention comes from holder, which keeps the mutex locked on a
 * second thread; two events carry the handshake, one reporting that the lock is held, the other
 * asking for its release.
 */
#include "base/threads/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/threads/event.h"
#include "base/threads/stackLock.h"
#include "tests/base/threads/testClock.h"

namespace {

// Holds a mutex on another thread until released.
class holder {
public:
    explicit holder(Wexo_namespace::mutex& m) : m_thread([this, &m] {
        m.lock();
        m_locked.set();
        m_release.waitForever();
        m.unlock();
    }) {
        m_locked.waitForever();
    }
    void release() { m_release.set(); }
    ~holder() {
        // Setting it again after release() is harmless, as a manual-reset event just stays set.
        m_release.set();
        m_thread.join();
    }

private:
    event m_locked{true};
    event m_release{true};
    // Declared last because members are built in declaration order, and the thread body uses both
    // events as soon as it starts.
    std::thread m_thread;
};

struct busyCase {
    int ms;
    // The time limit rounded down to whole hundreds of ms: 250 gives 200, 50 gives 0.
    long long minElapsedMs;
};

class TryLockOnBusyMutex : public ::testing::TestWithParam<busyCase> {};

// 250 ms makes two tries a hundred ms apart; 0 (and the short times) try once at once
TEST_P(TryLockOnBusyMutex, GivesUpAfterItsTries) {
    Wexo_namespace::mutex m;
    holder h(m);
    testClock clock;
    EXPECT_FALSE(m.tryLock(GetParam().ms));
    EXPECT_GE(clock.elapsedMs(), GetParam().minElapsedMs);
    EXPECT_LT(clock.elapsedMs(), 20000);
}

INSTANTIATE_TEST_SUITE_P(Times, TryLockOnBusyMutex,
                         ::testing::Values(busyCase{0, 0}, busyCase{50, 0}, busyCase{250, 200}, busyCase{100, 100}),
                         [](const ::testing::TestParamInfo<busyCase>& i) { return std::to_string(i.param.ms) + "ms"; });

TEST(Mutex, TryLockSucceedsOnFreeMutex) {
    for (int ms : {0, 50, 250}) {
        Wexo_namespace::mutex m;
        EXPECT_TRUE(m.tryLock(ms)) << ms;
        m.unlock();
    }
}

TEST(Mutex, TryLockWithoutLimitWaitsForRelease) {
    Wexo_namespace::mutex m;
    std::atomic<bool> released{false};
    {
        holder h(m);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Set before the release, so a tryLock that waited for the mutex must find the flag
            // true.
            released = true;
            h.release();
        });
        EXPECT_TRUE(m.tryLock(-1));
        EXPECT_TRUE(released.load());
        m.unlock();
        releaser.join();
    }
}

TEST(Mutex, StackLockReleasesOnException) {
    Wexo_namespace::mutex m;
    try {
        stackLock guard(m);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.tryLock(0));
    m.unlock();
}

} // namespace
