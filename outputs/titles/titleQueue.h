#pragma once
// First-in first-out titles of one sink: any thread pushes, the sink's own thread pops.

#include <deque>

#include "audio/sources/titleRecord.h"
#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"

class titleQueue {
public:
    titleQueue() = default;
    titleQueue(const titleQueue&) = delete;
    titleQueue& operator=(const titleQueue&) = delete;

    void push(const titleRecord& title);
    // waits while the queue is empty
    titleRecord pop();
    bool empty();
    std::size_t size();

private:
    Wexo_namespace::mutex m_lock;
    conditionVariable m_pushed;
    std::deque<titleRecord> m_titles;
};
