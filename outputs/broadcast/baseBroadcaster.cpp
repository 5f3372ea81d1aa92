/*
 * Keeps a sender registered with the stall manager from construction to destruction, and guards
 * its status text and byte count with one lock, so different threads can use them. The manager
 * must exist before the first sender is made.
 */
#include "outputs/broadcast/baseBroadcaster.h"

#include <stdexcept>

#include "base/threads/stackLock.h"
#include "outputs/broadcast/broadcastStallManager.h"

baseBroadcaster::baseBroadcaster()
{
    if (!gBroadcastStallManager)
        throw std::logic_error("baseBroadcaster: there is no broadcast stall manager");
    gBroadcastStallManager->registerBroadcaster(this);
}

baseBroadcaster::~baseBroadcaster()
{
    // The manager may already be gone at this point, and an exception leaving a destructor would
    // end the program, so errors from unregistering are dropped.
    if (gBroadcastStallManager) {
        try {
            gBroadcastStallManager->unregisterBroadcaster(this);
        } catch (...) {
        }
    }
}

void baseBroadcaster::refuseSpecialFile() const
{
    throw std::runtime_error("Internal error. " + protocolName().toStdString() + " does not support special file relays");
}

void baseBroadcaster::relaySpecialFile(FILE*, const uniString::utf8&, uint32_t)
{
    refuseSpecialFile();
}

void baseBroadcaster::clearSpecialFile(uint32_t)
{
    refuseSpecialFile();
}

uniString::utf8 baseBroadcaster::getStatus()
{
    stackLock guard(m_lock);
    return m_statusText;
}

void baseBroadcaster::setStatus(const uniString::utf8& text)
{
    stackLock guard(m_lock);
    m_statusText = text;
}

uint64_t baseBroadcaster::getBytesSent()
{
    stackLock guard(m_lock);
    return m_bytesSent;
}

void baseBroadcaster::addBytesSent(uint64_t n)
{
    stackLock guard(m_lock);
    m_bytesSent += n;
}
