/*
 * Counts references under a lock, so only one release sees zero.
 */
#include "base/net/fsm/refCountBaseMT.h"

#include "base/threads/stackLock.h"

void refCountBaseMT::addRef() {
    stackLock guard(countLock);
    ++count;
}

std::uint32_t refCountBaseMT::release() {
    stackLock guard(countLock);
    return --count;
}
