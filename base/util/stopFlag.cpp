/*
 * Keeps one atomic stop flag and carries a stop to whoever waits for it. setStopRequested(true)
 * sets the flag, then wakes the sleepers in waitForStop through a condition variable, then runs
 * the wakes of the live registrations. setFatalStop stores the thread name before it raises the
 * flag, so whoever sees that stop can already read the name.
 */
#include "base/util/stopFlag.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <sys/select.h>

std::atomic<bool> gStopRequested{false};

bool stopRequested() { return gStopRequested.load(); }

// Held by shared_ptr, so a list copied by a stopping thread stays valid after the registration is
// gone.
struct stopWakeRegistration::entry {
    std::mutex lock;
    bool alive = true; // guarded by lock
    std::function<void()> wake;
};

namespace {
std::mutex gStopSleepLock;
std::condition_variable gStopSleep; // with gStopSleepLock: notified when a stop is requested
std::mutex gWakeLock;
std::vector<std::shared_ptr<stopWakeRegistration::entry>> gWakes; // guarded by gWakeLock
} // namespace

void setStopRequested(bool value) {
    gStopRequested.store(value);
    if (!value) return;
    {
        // under the lock, so a sleeper between its test and its wait cannot miss the notification
        std::lock_guard<std::mutex> hold(gStopSleepLock);
    }
    gStopSleep.notify_all();
    std::vector<std::shared_ptr<stopWakeRegistration::entry>> wakes;
    {
        std::lock_guard<std::mutex> hold(gWakeLock);
        // Working on a copy lets a wake create another registration without deadlocking on
        // gWakeLock.
        wakes = gWakes;
    }
    for (const auto& e : wakes) {
        // Held across the call, so a wake must not destroy its own registration: the destructor
        // takes the same lock.
        std::lock_guard<std::mutex> hold(e->lock);
        if (e->alive) e->wake();
    }
}

stopWakeRegistration::stopWakeRegistration(std::function<void()> wake) : m_entry(std::make_shared<entry>()) {
    m_entry->wake = std::move(wake);
    std::lock_guard<std::mutex> hold(gWakeLock);
    gWakes.push_back(m_entry);
}

stopWakeRegistration::~stopWakeRegistration() {
    {
        std::lock_guard<std::mutex> hold(gWakeLock);
        gWakes.erase(std::remove(gWakes.begin(), gWakes.end(), m_entry), gWakes.end());
    }
    // A stop may have copied the list before the erase, so alive has to be cleared as well.
    std::lock_guard<std::mutex> hold(m_entry->lock);
    m_entry->alive = false;
}

namespace {
std::mutex gFatalLock;
std::string gFatalThread;
} // namespace

void setFatalStop(const std::string& thread) {
    {
        std::lock_guard<std::mutex> hold(gFatalLock);
        // An empty name would read as no fatal stop.
        if (gFatalThread.empty()) gFatalThread = thread.empty() ? "unnamed" : thread;
    }
    setStopRequested(true);
}

std::string fatalStopThread() {
    std::lock_guard<std::mutex> hold(gFatalLock);
    return gFatalThread;
}

void clearFatalStop() {
    std::lock_guard<std::mutex> hold(gFatalLock);
    gFatalThread.clear();
}

int sleepFor(int seconds, int microseconds) {
    // select() refuses a microsecond part of a second or more
    long long total = static_cast<long long>(seconds) * 1000000 + microseconds;
    if (total < 0)
        total = 0;
    timeval timeout;
    // 2 seconds and 1500000 microseconds total 3500000, split into 3 and 500000.
    timeout.tv_sec = static_cast<time_t>(total / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(total % 1000000);
    return select(0, nullptr, nullptr, nullptr, &timeout);
}

void sleepSeconds(int n) { waitForStop(n > 0 ? n * 1000 : 0); }

bool waitForStop(int ms) {
    std::unique_lock<std::mutex> hold(gStopSleepLock);
    if (ms < 0) {
        // The predicate is tested before the wait, so an earlier stop returns at once.
        gStopSleep.wait(hold, [] { return stopRequested(); });
        return true;
    }
    return gStopSleep.wait_for(hold, std::chrono::milliseconds(ms), [] { return stopRequested(); });
}
