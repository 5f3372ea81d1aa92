#pragma once
// A listener: one thread that owns one listening port and every connection accepted on it, and steps
// each connection's protocol until the protocol asks for close. It sleeps in poll() on what the
// connections asked for, the listening socket and a stop pipe, at most selectCap seconds at a time.
//
// Calling order: construct (opens the port, may throw), run on its own thread, stop, join, delete.
// Deleting closes the remaining connections; their protocols' destructors end them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/net/guard/addressLimit.h"
#include "base/net/guard/countedLine.h"
#include "base/util/stopFlag.h"
#include "inputs/listener/microProtocol.h"

class microServer {
public:
    // at most this many connections; when full, one whose head is not complete (pickEviction's choice)
    // is closed to admit a new one, and without such a one the new one is closed
    static constexpr std::size_t maxConnections = 64;
    // pending connections the kernel holds: a burst of connects is not dropped before the accept
    static constexpr int listenBacklog = 128;
    // a failing accept() keeps the listening socket out of the wait this long
    static constexpr int acceptRestMilliseconds = 1000;

    // port 0 takes a port of the system's choice (see port()); selectCapSeconds -1 waits without bound;
    // an empty bind address listens on every local IPv4 address; perAddress (0: no limit) bounds the
    // connections one peer address may hold at once, one more being closed at its accept.
    // Throws std::runtime_error "Error opening port P because ..." when the port cannot be opened.
    microServer(int port, int selectCapSeconds, const std::string& bindAddress = "", std::size_t perAddress = 0);
    virtual ~microServer();
    microServer(const microServer&) = delete;
    microServer& operator=(const microServer&) = delete;

    // the loop; returns 0 once stop() was called or the process stops
    int run();
    int operator()() { return run(); }
    // from any thread
    void stop();

    int port() const { return m_port; }
    // live connections, as last counted by the listener thread
    std::size_t connectionCount() const { return m_connectionCount.load(); }

protected:
    // a protocol object in its initial state for a new peer; null is an error
    virtual std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) = 0;

private:
    struct connection {
        std::unique_ptr<microProtocol> protocol;
        int socket;
        std::string peerAddress;
    };

    void openListeningSocket(const std::string& bindAddress);
    void pass();
    void wait(const std::vector<int>& readers, const std::vector<int>& writers, int64_t timerMicroseconds);
    void checkForNewConnections();
    // makes room for one more connection; false when every connection has completed its head
    bool makeRoom(const std::string& newPeer);
    // closes the connection's socket and gives its place back to its address
    void closeConnection(connection& c);
    // the line at most once a minute per key, with the count of the events since the last one
    void postRarely(const std::string& key, const std::string& text);
    void wakeLoop();

    std::atomic<bool> m_stopFlag{false};
    int m_stopPipe[2] = {-1, -1};
    std::vector<connection> m_connections;
    std::atomic<std::size_t> m_connectionCount{0};
    int m_port;
    int m_listenSocket = -1;
    int m_selectCapSeconds;
    std::chrono::steady_clock::time_point m_acceptRestUntil{};
    std::unique_ptr<addressLimit> m_perAddress;
    countedLine m_rareLines;
    // last member: a process stop wakes the loop through the pipe while the pipe exists
    std::unique_ptr<stopWakeRegistration> m_stopWake;
};
