#include "base/threads/waitForObjects.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "base/threads/event.h"
#include "base/threads/eventWaiter.h"

namespace {

// In microseconds: a deadline kept in whole milliseconds would end the wait up to 1 ms early.
int64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// One pass over the objects not yet seen: > 0 is the call's result, 0 means nothing decided yet.
int testPass(int count, Win32SyncObject* objects[], bool waitAll, std::vector<bool>& seen, int& seenCount) {
    for (int i = 0; i < count; ++i) {
        if (seen[static_cast<size_t>(i)]) continue;
        if (!objects[i]->waitTimeout(0)) continue;
        if (!waitAll) return i + 1;
        seen[static_cast<size_t>(i)] = true;
        if (++seenCount == count) return 1;
    }
    return 0;
}

// Registers one waiter with every event of the list for the length of a wait.
class waiterRegistration {
public:
    waiterRegistration(const std::vector<event*>& events, eventWaiter& waiter) : m_events(events), m_waiter(waiter) {
        for (event* e : m_events) e->addWaiter(&m_waiter);
    }
    ~waiterRegistration() {
        for (event* e : m_events) e->removeWaiter(&m_waiter);
    }
    waiterRegistration(const waiterRegistration&) = delete;
    waiterRegistration& operator=(const waiterRegistration&) = delete;

private:
    const std::vector<event*>& m_events;
    eventWaiter& m_waiter;
};

// Events tell when they are set, so the wait sleeps until one is, or the time is up.
int waitForEvents(int count, Win32SyncObject* objects[], const std::vector<event*>& events, bool waitAll, int ms) {
    std::vector<bool> seen(static_cast<size_t>(count), false);
    int seenCount = 0;
    eventWaiter waiter;
    waiterRegistration registration(events, waiter);
    const int64_t deadline = monotonicMicros() + int64_t{ms > 0 ? ms : 0} * 1000;
    for (;;) {
        waiter.rearm();
        if (const int result = testPass(count, objects, waitAll, seen, seenCount)) return result;
        if (ms == -1) {
            waiter.waitNotified(-1);
            continue;
        }
        const int64_t leftMicros = deadline - monotonicMicros();
        if (leftMicros <= 0) return 0;
        const int64_t left = (leftMicros + 999) / 1000;
        waiter.waitNotified(static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    }
}

// Other objects (a mutex) cannot tell: they are tested every millisecond, ms counting the passes.
int pollObjects(int count, Win32SyncObject* objects[], bool waitAll, int ms) {
    std::vector<bool> seen(static_cast<size_t>(count), false);
    int seenCount = 0;
    int passes = 0;
    for (;;) {
        if (const int result = testPass(count, objects, waitAll, seen, seenCount)) return result;
        // a time-out of 0 (or any other negative than -1) has had its one test
        if (ms != -1 && ms <= 0) return 0;
        usleep(1000); // a mutex has no way to signal its release
        ++passes;
        if (ms != -1 && ms <= passes) return 0;
    }
}

} // namespace

int waitForObject(Win32SyncObject& object, unsigned ms) {
    try {
        return object.waitTimeout(ms) ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

int waitForObjects(int count, Win32SyncObject* objects[], bool waitAll, int ms) {
    if (count < 1 || objects == nullptr) return -1;
    try {
        std::vector<event*> events;
        for (int i = 0; i < count; ++i) {
            if (objects[i] == nullptr) return -1;
            if (event* e = dynamic_cast<event*>(objects[i])) events.push_back(e);
        }
        if (static_cast<int>(events.size()) == count && (ms == -1 || ms > 0))
            return waitForEvents(count, objects, events, waitAll, ms);
        return pollObjects(count, objects, waitAll, ms);
    } catch (...) {
        return -1;
    }
}
