/*
 * Checks that readWriteLock admits a second reader beside the first but keeps a writer out until
 * the last reader leaves. Each contender runs in an attempt, whose event tells the test whether it
 * got through in time.
 */
#include "base/threads/readWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/threads/event.h"

namespace {

// Runs f on a thread and reports whether it finished within the wait.
class attempt {
public:
    template <class F>
    explicit attempt(F f) : m_thread([this, f] {
        f();
        m_done.set();
    }) {}
    ~attempt() { m_thread.join(); }
    bool finishedWithin(unsigned ms) { return m_done.waitFor(ms); }

private:
    event m_done{true};
    std::thread m_thread;
};

TEST(ReadWriteLock, ReadersShareAndWritersExclude) {
    readWriteLock rw;
    rw.readLock();
    {
        // The block joins this reader before the writer starts, leaving the main thread as the
        // only reader.
        attempt secondReader([&] {
            stackReadLock r(rw);
        });
        EXPECT_TRUE(secondReader.finishedWithin(30000)) << "two readers must share the lock";
    }

    std::atomic<bool> writerIn{false};
    attempt writer([&] {
        stackWriteLock w(rw);
        writerIn = true;
    });
    EXPECT_FALSE(writer.finishedWithin(50)) << "a writer must wait for the reader";
    EXPECT_FALSE(writerIn.load());
    rw.readUnlock();
    EXPECT_TRUE(writer.finishedWithin(30000));
    EXPECT_TRUE(writerIn.load());
}

} // namespace
