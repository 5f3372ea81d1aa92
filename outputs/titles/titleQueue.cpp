/*
 * Passes titles from the pushing threads to the sink's thread in order, with one lock over the
 * queue and the push count that waitForPush watches.
 */
#include "outputs/titles/titleQueue.h"

#include <chrono>

#include "base/threads/stackLock.h"

void titleQueue::push(const titleRecord& title)
{
    stackLock guard(m_lock);
    m_titles.push_back(title);
    ++m_pushCount;
    m_pushed.broadcast();
}

void titleQueue::wakeWaiters()
{
    stackLock guard(m_lock);
    m_pushed.broadcast();
}

bool titleQueue::pop(titleRecord& front)
{
    stackLock guard(m_lock);
    while (m_titles.empty()) {
        // Tested only while the queue is empty, so titles already queued are still given out after
        // a stop.
        if (stopRequested())
            return false;
        m_pushed.wait(m_lock);
    }
    front = m_titles.front();
    m_titles.pop_front();
    return true;
}

void titleQueue::waitForPush(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    stackLock guard(m_lock);
    const uint64_t seen = m_pushCount;
    // Watches the count and not the queue, so titles already waiting do not end the wait; a stop
    // ends it through the flag, since wakeWaiters leaves the count alone.
    while (m_pushCount == seen && !stopRequested()) {
        if (ms < 0) {
            m_pushed.wait(m_lock);
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        m_pushed.timedWait(m_lock, static_cast<int>(left));
    }
}

bool titleQueue::empty()
{
    stackLock guard(m_lock);
    return m_titles.empty();
}

std::size_t titleQueue::size()
{
    stackLock guard(m_lock);
    return m_titles.size();
}
