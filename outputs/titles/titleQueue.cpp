#include "outputs/titles/titleQueue.h"

#include "base/threads/stackLock.h"

void titleQueue::push(const titleRecord& title)
{
    stackLock guard(m_lock);
    m_titles.push_back(title);
    m_pushed.signal();
}

titleRecord titleQueue::pop()
{
    stackLock guard(m_lock);
    while (m_titles.empty())
        m_pushed.wait(m_lock);
    titleRecord front = m_titles.front();
    m_titles.pop_front();
    return front;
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
