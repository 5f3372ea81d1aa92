#pragma once
// The framed sink's timed titles, oldest first. Any thread puts; the broadcaster's thread looks at
// the head and takes it when it is due. Before a title joins, every queued title more than
// staleSeconds late is removed, so that a server that is down or refuses us never makes the queue
// grow without bound.

#include <cstdint>
#include <deque>

#include "audio/sources/titleRecord.h"
#include "base/threads/mutex.h"

class zintTitleQueue {
public:
    static constexpr int64_t staleSeconds = 300;

    // true when a due time (milliseconds) is stale at nowMs
    static bool stale(int64_t dueTime, int64_t nowMs) { return nowMs - dueTime > staleSeconds * 1000; }

    // the number of stale titles removed first; inFront puts the title before the others
    std::size_t put(const titleRecord& title, int64_t nowMs, bool inFront = false);
    // a copy of the head; false when empty
    bool head(titleRecord& into);
    void removeHead();
    std::size_t size();

private:
    Wexo_namespace::mutex m_lock;
    std::deque<titleRecord> m_titles;
};
