#pragma once
// One Flash client asking for the socket-policy file: it sends "<policy-file-request/>" and a NUL,
// gets the bytes of the file named by flashpolicyfile, read anew for each request, and the connection
// ends. The request must be in within 10 s of the accept and the reply make progress every 10 s;
// a policy file is served only when it is a regular file of at most 64 KiB.

#include <cstdint>
#include <memory>
#include <string>

#include "base/buffers/sendBuffer.h"
#include "base/net/guard/countedLine.h"
#include "inputs/listener/microProtocol.h"
#include "inputs/listener/protocolClock.h"

class flashPolicyProtocol : public microProtocol {
public:
    static constexpr int64_t requestSeconds = 10;
    static constexpr int64_t replyStallSeconds = 10;
    static constexpr std::size_t maxRequestLength = 1024;
    static constexpr std::size_t maxPolicyFileBytes = 65536;

    flashPolicyProtocol(const std::string& peerAddress, int peerPort, protocolClock clock = monotonicSeconds);
    ~flashPolicyProtocol() override;

    // the lines of the port's failed requests, shared by its connections: one a minute per address
    void setFailureLines(std::shared_ptr<countedLine> lines) { m_failureLines = std::move(lines); }

    stepResult run(int socket) override;
    bool headComplete() const override { return m_state == CHECKREQ || m_state == SENDREPLY; }

private:
    enum state : int32_t { EMPTY = 0, NEEDREQ = 1, KILL = 2, SENDREPLY = 3, CHECKREQ = 4 };

    stepResult stateEMPTY();
    stepResult stateNEEDREQ(int socket);
    stepResult stateCHECKREQ();
    stepResult stateSENDREPLY(int socket);
    stepResult stateKILL();
    void debugState(const char* name) const;
    bool failureLineDue(std::string& suffix);

    std::string m_peerAddress;
    int m_peerPort;
    protocolClock m_clock;
    int64_t m_accepted;
    // last byte received, last progress of the reply
    int64_t m_lastActivity;
    sendBuffer<> m_reply;
    bool m_haveReply = false;
    int32_t m_state = EMPTY;
    int32_t m_nextState = 0;
    std::string m_request;
    std::shared_ptr<countedLine> m_failureLines;
};
