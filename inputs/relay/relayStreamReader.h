#pragma once
// A reader of one relayed stream's layout, stepped by the relay thread: one step does one receive from
// the socket and hands on what it got. The base holds what both layouts share: the outlet, the
// failure handling of a step, the receive (through the de-chunking of a chunked body) and the end,
// which empties the ring and forgets the relay's title.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "inputs/relay/relayOutlet.h"

class chunkedDecoder;

struct relayStepResult {
    bool wantRead = false; // wait until the socket is readable before the next step
    bool failed = true;    // the attempt ends with message
    std::string message = "Action not set";

    static relayStepResult read() { return relayStepResult{true, false, std::string()}; }
    static relayStepResult runAgain() { return relayStepResult{false, false, std::string()}; }
    static relayStepResult failure(const std::string& text) { return relayStepResult{false, true, text}; }
};

class relayStreamReader {
public:
    // a chunk of a chunked body is held whole before its bytes are passed on: at most this
    static constexpr std::size_t kLargestChunk = 1 << 20;

    virtual ~relayStreamReader();
    relayStreamReader(const relayStreamReader&) = delete;
    relayStreamReader& operator=(const relayStreamReader&) = delete;

    // one step of the reader's states; never throws: a failure is a failed result
    relayStepResult timeSlice(int socket);

protected:
    // name: the layout's name in the debug lines ("Quelmar 1"); chunked: the body comes in chunked
    // transfer coding
    relayStreamReader(relayOutlet outlet, const char* name, bool chunked);

    virtual void step() = 0;
    // at most count bytes of the stream; 0 when nothing is there yet. "Connection closed by peer", or
    // "Socket error " and errno, as a std::runtime_error.
    std::size_t receive(uint8_t* into, std::size_t count);
    const relayOutlet& outlet() const { return m_outlet; }

private:
    relayOutlet m_outlet;
    const char* m_name;
    int m_socket = -1;
    std::unique_ptr<chunkedDecoder> m_chunks;
    std::string m_raw;     // received, not yet decoded
    std::string m_decoded; // decoded, not yet passed on from m_taken
    std::size_t m_taken = 0;
    bool m_lastChunk = false;
};
