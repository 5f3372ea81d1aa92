#pragma once
// What the connections of one DJ port share against guessing: the slowing of failed logins per
// address and the once-a-minute lines about them.

#include "base/net/guard/countedLine.h"
#include "base/net/guard/loginThrottle.h"

struct djLoginGuard {
    djLoginGuard() = default;
    explicit djLoginGuard(loginThrottle::limits bounds) : throttle(bounds) {}

    loginThrottle throttle;
    countedLine failureLines; // by peer address
};
