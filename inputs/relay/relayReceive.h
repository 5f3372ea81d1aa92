#pragma once
// One receive of a relayed stream's bytes, as both readers take them.

#include <cstddef>
#include <cstdint>

// at most count bytes; 0 when nothing is there yet. "Connection closed by peer", or "Socket error "
// and errno, as a std::runtime_error.
std::size_t relayReceive(int socket, uint8_t* into, std::size_t count);
