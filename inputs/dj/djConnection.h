#pragma once
// The listener of one DJ port: every accepted connection gets a new protocol object of type P, made
// from the peer and whatever the listener was given for it (the framed protocol's title sink).

#include <functional>
#include <memory>
#include <string>

#include "inputs/listener/microServer.h"

template <class P>
class djConnection : public microServer {
public:
    template <class... Extra>
    explicit djConnection(int port, Extra... extra)
        : microServer(port, 1),
          m_make([extra...](const std::string& peerAddress, int peerPort) {
              return std::make_unique<P>(peerAddress, peerPort, extra...);
          })
    {
    }

protected:
    std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) override
    {
        return m_make(peerAddress, peerPort);
    }

private:
    std::function<std::unique_ptr<P>(const std::string&, int)> m_make;
};
