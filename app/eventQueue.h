#pragma once
// The main event queue: any thread pushes a code, only the main loop pops. Its event is
// signalled exactly while codes are queued.

#include <cstdint>
#include <deque>

#include "app/mainMessage.h"
#include "base/threads/event.h"
#include "base/threads/mutex.h"

class eventQueue {
public:
    eventQueue();
    eventQueue(const eventQueue&) = delete;
    eventQueue& operator=(const eventQueue&) = delete;

    void push(mainMessage m);
    // the oldest code, or code 0 when none is queued; never waits
    mainMessage pop();

    // what the main loop waits on
    event& queueEvent() { return m_event; }

private:
    event m_event;
    Wexo_namespace::mutex m_lock;
    std::deque<mainMessage> m_messages;
};

// the queue of the current run; null outside a run
extern eventQueue* gEventQueue;

// Publishes the run's queue (null withdraws it) for postToMainQueue; the old one may be deleted
// once this returns.
void setMainQueue(eventQueue* queue);
// pushes onto the run's queue; false when there is none. Safe from any thread.
bool postToMainQueue(uint32_t code);
