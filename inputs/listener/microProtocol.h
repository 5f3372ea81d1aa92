#pragma once
// One accepted connection's state machine. The listener owns the socket and passes it to every step;
// a step never blocks and never closes the socket itself.

#include "inputs/listener/stepResult.h"

class microProtocol {
public:
    virtual ~microProtocol() = default;
    virtual stepResult run(int socket) = 0;
    // the peer has sent the head it had to (a DJ's accepted login, a whole request); until then a
    // full listener may close this connection to admit a new one
    virtual bool headComplete() const { return false; }
};
