#pragma once
// The steps every listener protocol takes the same way: a step whose failure is logged and leads to
// the protocol's kill state, the end its destructor runs, one send of the pending reply and the reading
// of a request one byte at a time. Each protocol keeps only its own states.

#include <cstdint>
#include <functional>
#include <string>

#include "base/buffers/sendBuffer.h"
#include "base/logging/logChannel.h"
#include "inputs/listener/protocolClock.h"
#include "inputs/listener/stepResult.h"

// Runs step. A std::exception is logged as an error, tag followed by its text (escaped), anything
// else as tag + "Unknown exception"; then state becomes killState and the answer is run again soon,
// so that the kill follows at once. With lineDue, the line is written only when it says so, followed
// by the suffix it gives.
stepResult guardedStep(logChannel& log, const std::string& tag, int32_t& state, int32_t killState,
                       const std::function<stepResult()>& step,
                       const std::function<bool(std::string& suffix)>& lineDue = nullptr);

// A destructor's end of the connection: a failure is logged as tag + where + " - " + its text (or
// "Unknown exception"), never passed on.
void guardedEnd(logChannel& log, const std::string& tag, const std::string& where, const std::function<void()>& end);

// One send of what the reply buffer holds; a byte that went out sets lastActivity to now. True once
// nothing is pending. A failure other than a full socket throws "Socket error while sending reply "
// + errno.
bool sendPendingReply(sendBuffer<>& buffer, int socket, int64_t& lastActivity, const protocolClock& clock);

// How a request is read byte by byte: at most maxBytes in one step, and the failure texts.
struct byteReading {
    int maxBytes;
    std::string socketErrorText; // followed by errno
    std::string closedText;
};

// Reads one byte at a time: before each one beforeByte runs (it may throw, a deadline's test), each byte
// received goes to take, which returns true when the step is over with the result it set. Would-block
// answers wait for read, a spent budget run again soon; a closed peer or a failure throws.
stepResult readByteByByte(int socket, const byteReading& how, const std::function<void()>& beforeByte,
                          const std::function<bool(unsigned char byte, stepResult& result)>& take);
