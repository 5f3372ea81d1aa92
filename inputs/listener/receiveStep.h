#pragma once
// One receive step of a protocol's request on a non-blocking socket, read the same way by every
// listener protocol so each only says what an outcome means to it.

#include <cstddef>

enum class receiveOutcome { data, wouldBlock, closed, failed };

struct receivedBytes {
    receiveOutcome outcome;
    std::size_t count; // bytes read on data
    int error;         // errno on failed
};

// reads at most size bytes once; a signal that interrupts the read is read again
receivedBytes receiveStep(int socket, void* into, std::size_t size);
