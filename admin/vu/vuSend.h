#pragma once
// Sending one piece of a VU answer on a non-blocking socket without ever blocking the thread's other
// duties: a send that would block waits until poll says writable, and a client that takes nothing for
// vuStallLimitMs is given up.

#include <string>

#include "admin/vu/vuWake.h"

constexpr int vuStallLimitMs = 10000;

enum class vuSendResult { sent, failed, woken, closed };

// sends bytes from offset on (offset advances with every byte sent); woken when the wake ended the
// wait first, closed when the client hung up, failed on another socket error or a stall
vuSendResult vuSendAll(int socket, const std::string& bytes, std::size_t& offset, vuWake& wake);
