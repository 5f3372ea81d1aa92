#pragma once
// One connection of the relay to a streaming server: the connect, the GET, the response header and
// the waits for the stream. Every wait lasts at most 15 s and is cut into pieces of at most a second,
// between which the caller's abort test is asked; an abort throws the abort text it was given.

#include <functional>
#include <string>

#include "inputs/relay/relayRequest.h"

class relayConnection {
public:
    static constexpr int kWaitMs = 15000;
    static constexpr std::size_t kLargestHeader = 10240;

    using abortTest = std::function<bool()>;

    // connects to the target and sends the GET; aborts with "Connection aborted for " + target text
    relayConnection(const relayRequest& target, abortTest shouldAbort);
    ~relayConnection();
    relayConnection(const relayConnection&) = delete;
    relayConnection& operator=(const relayConnection&) = delete;

    int socket() const { return m_socket; }

    // the response header up to and including CR LF CR LF, at most kLargestHeader bytes, read one
    // byte per receive so that nothing of the stream is taken; aborts with abortText
    std::string readHeader(const std::string& abortText);
    // "Timeout while waiting for data" after 15 s
    void waitForData(const std::string& abortText);

    // the GET for the target
    static std::string greeting(const relayRequest& target);

private:
    // until the socket is ready for events; throws timeoutText after 15 s
    void waitFor(short events, const char* timeoutText, const std::string& abortText);
    void send(const std::string& text, const std::string& abortText);

    abortTest m_shouldAbort;
    int m_socket = -1;
};
