#pragma once
// The listener on flashpolicyserverport: each connection is answered by a flashPolicyProtocol; their
// failures share one counted line per peer address.

#include <memory>

#include "base/net/guard/countedLine.h"
#include "inputs/flash/flashPolicyProtocol.h"
#include "inputs/listener/microServer.h"

class flashPolicyServer : public microServer {
public:
    explicit flashPolicyServer(int port) : microServer(port, 1) {}

protected:
    std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) override
    {
        auto protocol = std::make_unique<flashPolicyProtocol>(peerAddress, peerPort);
        protocol->setFailureLines(m_failureLines);
        return protocol;
    }

private:
    // a client that connects and goes, over and over, writes one line a minute
    std::shared_ptr<countedLine> m_failureLines = std::make_shared<countedLine>();
};
