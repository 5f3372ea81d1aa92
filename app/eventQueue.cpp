#include "app/eventQueue.h"

#include "base/threads/stackLock.h"

eventQueue* gEventQueue = nullptr;

eventQueue::eventQueue() : m_event(true) {}

void eventQueue::push(mainMessage m) {
    stackLock lock(m_lock);
    m_event.set();
    m_messages.push_back(m);
}

mainMessage eventQueue::pop() {
    stackLock lock(m_lock);
    mainMessage front;
    if (!m_messages.empty()) {
        front = m_messages.front();
        m_messages.pop_front();
    }
    if (m_messages.empty()) m_event.reset();
    return front;
}
