/*
 * Keeps timed titles behind one lock and discards overdue ones whenever a title is put; the reader
 * copies the head and removes it in a separate call.
 */
#include "outputs/zint/zintTitleQueue.h"

#include <algorithm>

#include "base/threads/stackLock.h"

std::size_t zintTitleQueue::put(const titleRecord& title, int64_t nowMs, bool inFront)
{
    stackLock guard(m_lock);
    const std::size_t before = m_titles.size();
    // The whole queue is searched, not just its front. A title 300000 ms late stays and one 300001
    // ms late goes; the new title itself is not tested.
    m_titles.erase(std::remove_if(m_titles.begin(), m_titles.end(),
                                  [nowMs](const titleRecord& t) { return stale(t.dueTime, nowMs); }),
                   m_titles.end());
    const std::size_t dropped = before - m_titles.size();
    if (inFront)
        m_titles.push_front(title);
    else
        m_titles.push_back(title);
    return dropped;
}

bool zintTitleQueue::head(titleRecord& into)
{
    stackLock guard(m_lock);
    if (m_titles.empty())
        return false;
    into = m_titles.front();
    return true;
}

void zintTitleQueue::removeHead()
{
    stackLock guard(m_lock);
    if (!m_titles.empty())
        m_titles.pop_front();
}

std::size_t zintTitleQueue::size()
{
    stackLock guard(m_lock);
    return m_titles.size();
}
