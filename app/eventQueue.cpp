/*
 * Passes codes to the main loop through a global queue pointer that exists just for the length of
 * a run. Posting and withdrawing share one lock, and each queue guards its own list with another.
 */
#include "app/eventQueue.h"

#include "base/threads/stackLock.h"

eventQueue* gEventQueue = nullptr;

namespace {
// orders a push from another thread against the run withdrawing its queue
Wexo_namespace::mutex gQueueHandOver;
} // namespace

void setMainQueue(eventQueue* queue) {
    stackLock lock(gQueueHandOver);
    gEventQueue = queue;
}

bool postToMainQueue(uint32_t code) {
    stackLock lock(gQueueHandOver);
    if (gEventQueue == nullptr) return false;
    // Pushed with the hand-over lock still held, so setMainQueue(nullptr) cannot return, and the
    // queue cannot be deleted, in the middle of a push.
    gEventQueue->push(mainMessage(code));
    return true;
}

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
    // With two codes queued, the first pop leaves the event set and the second resets it.
    if (m_messages.empty()) m_event.reset();
    return front;
}
