#pragma once
// What every stream sender shares: its protocol's name, the special-file operations, a status text
// and a count of bytes sent, which the admin status shows. A sender is registered with the stall
// manager for its whole life.

#include <cstdint>
#include <cstdio>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"

class baseBroadcaster {
public:
    // registers with gBroadcastStallManager; its error leaves the constructor
    baseBroadcaster();
    virtual ~baseBroadcaster();
    baseBroadcaster(const baseBroadcaster&) = delete;
    baseBroadcaster& operator=(const baseBroadcaster&) = delete;

    virtual uniString::utf8 protocolName() const = 0;
    // both refuse unless the protocol carries special files:
    // "Internal error. " + protocolName() + " does not support special file relays"
    virtual void relaySpecialFile(FILE* file, const uniString::utf8& name, uint32_t type);
    virtual void clearSpecialFile(uint32_t type);

    uniString::utf8 getStatus();
    void setStatus(const uniString::utf8& text);
    uint64_t getBytesSent();
    void addBytesSent(uint64_t n);

private:
    void refuseSpecialFile() const;

    Wexo_namespace::mutex m_lock;
    uint64_t m_bytesSent = 0;
    uniString::utf8 m_statusText;
};
