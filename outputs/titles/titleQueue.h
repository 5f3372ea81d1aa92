#pragma once
// First-in first-out titles of one sink: any thread pushes, the sink's own thread pops. The sink's
// waits end on a push or on a stop of the process.

#include <cstdint>
#include <deque>

#include "audio/sources/titleRecord.h"
#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "base/util/stopFlag.h"

class titleQueue {
public:
    titleQueue() = default;
    titleQueue(const titleQueue&) = delete;
    titleQueue& operator=(const titleQueue&) = delete;

    void push(const titleRecord& title);
    // waits while the queue is empty; false (nothing taken) once a stop is requested
    bool pop(titleRecord& front);
    // waits until the next push, ms milliseconds (-1: no limit) or a stop
    void waitForPush(int ms);
    bool empty();
    std::size_t size();

private:
    void wakeWaiters();

    Wexo_namespace::mutex m_lock;
    conditionVariable m_pushed;
    std::deque<titleRecord> m_titles;
    uint64_t m_pushCount = 0;
    stopWakeRegistration m_stopWake{[this] { wakeWaiters(); }};
};
