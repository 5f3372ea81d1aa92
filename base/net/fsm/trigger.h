#pragma once
// What one step of a state machine returns to the loop that steps it.

#include <vector>

#include "base/net/sockets/socketOps.h"

struct trigger {
    bool finished = false; // done: the owner drops the object
    bool runAgain = false; // call again at once, before the wait
    std::vector<socketOps::tSOCKET> readSockets;
    std::vector<socketOps::tSOCKET> writeSockets;
    // polled for no event: only a reset or an error on them ends the wait
    std::vector<socketOps::tSOCKET> watchSockets;
};
