#pragma once
// The listener of one DJ port: every accepted connection gets a new protocol object of type P, made
// from the peer and whatever the listener was given for it (the framed protocol's title sink), and the
// port's guard against guessing. One address holds at most perAddress connections at once.

#include <functional>
#include <memory>
#include <string>

#include "inputs/dj/djLoginGuard.h"
#include "inputs/listener/microServer.h"

template <class P>
class djConnection : public microServer {
public:
    static constexpr std::size_t perAddress = 4;

    template <class... Extra>
    explicit djConnection(int port, Extra... extra)
        : microServer(port, 1, "", perAddress), m_guard(std::make_shared<djLoginGuard>()),
          m_make([extra...](const std::string& peerAddress, int peerPort) {
              return std::make_unique<P>(peerAddress, peerPort, extra...);
          })
    {
    }

protected:
    std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) override
    {
        std::unique_ptr<P> protocol = m_make(peerAddress, peerPort);
        protocol->setLoginGuard(m_guard);
        return protocol;
    }

private:
    std::shared_ptr<djLoginGuard> m_guard;
    std::function<std::unique_ptr<P>(const std::string&, int)> m_make;
};
