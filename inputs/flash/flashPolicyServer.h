#pragma once
// The listener on flashpolicyserverport: each connection is answered by a flashPolicyProtocol.

#include "inputs/flash/flashPolicyProtocol.h"
#include "inputs/listener/microServer.h"

class flashPolicyServer : public microServer {
public:
    explicit flashPolicyServer(int port) : microServer(port, 1) {}

protected:
    std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) override
    {
        return std::make_unique<flashPolicyProtocol>(peerAddress, peerPort);
    }
};
