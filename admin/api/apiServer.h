#pragma once
// The admin interface's HTTP server: one listener with the action paths (queued for the main thread
// with their codes), the VU hand-over paths and the policy file.

#include <memory>
#include <string>

#include "admin/api/apiHeadCheck.h"
#include "base/net/http/httpServer_Runner.h"
#include "base/threads/event.h"

// the codes of the action paths, as the main thread reads them off a queued request
enum apiPathCode : int {
    apiPathApi = 1,
    apiPathQuit = 2,
    apiPathRotateLogs = 3,
    apiPathNextSong = 4,
    apiPathLoadPlaylist = 5,
    apiPathToggleShuffle = 6,
    apiPathKickDJ = 7,
    apiPathRestart = 8,
    apiPathTimeShift = 9,
    apiPathWriteConfig = 10,
};

class apiServer : public httpServer_Runner {
public:
    // the largest policy file served; a larger one is refused as missing
    static constexpr std::size_t maxPolicyFileBytes = 64 * 1024;
    // far above any operation's form
    static constexpr std::int64_t maxBodyBytes = 1024 * 1024;
    // so that one address cannot hold the port
    static constexpr std::size_t connectionsPerAddress = 8;

    // Listens on the port of every local address (or of the one given). The policy file is the one
    // named now. Throws "API server startup error. " and the reason. Guessing from one address is slowed
    // within the throttle's limits.
    explicit apiServer(int port, const std::string& address = std::string(),
                       const loginThrottle::limits& throttle = loginThrottle::limits());
    // stops the runner thread before the listener goes
    ~apiServer() override;

    httpServer_SocketListener& listener() { return *m_listener; }
    event& requestEvent() { return m_listener->requestEvent(); }
    int port() const;

private:
    // before the listener, whose runner calls it until the destructor has stopped the runner
    std::unique_ptr<apiHeadCheck> m_headCheck;
    httpServer_ListenerPtr m_listener;
};
