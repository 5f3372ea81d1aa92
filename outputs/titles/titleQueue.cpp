#include "outputs/titles/titleQueue.h"

#include "base/threads/stackLock.h"
#include "base/util/clock.h"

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
    const double until = wallClockSeconds() + ms / 1000.0;
    stackLock guard(m_lock);
    const uint64_t seen = m_pushCount;
    while (m_pushCount == seen && !stopRequested()) {
        if (ms < 0) {
            m_pushed.wait(m_lock);
            continue;
        }
        const double left = until - wallClockSeconds();
        if (left <= 0)
            return;
        m_pushed.timedWait(m_lock, static_cast<int>(left * 1000.0) + 1);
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
