#pragma once
// One non-blocking TCP connection of a sender: opened through the one connect helper, then moved in
// steps that never block. A step that would block is no progress, not a failure; only a real error
// or the peer closing ends the connection.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/buffers/sendBuffer.h"
#include "base/net/sockets/serverConnect.h"
#include "base/net/sockets/socketWait.h"
#include "base/threads/mutex.h"

class senderConnection {
public:
    // a buffer that other threads may ask how much is pending
    using lockedSendBuffer = sendBuffer<Wexo_namespace::mutex>;

    senderConnection() = default;
    ~senderConnection() { close(); }
    senderConnection(const senderConnection&) = delete;
    senderConnection& operator=(const senderConnection&) = delete;

    // closes a connection still open first; the socket is kept only when connected
    serverConnect::outcome open(const std::string& host, uint16_t port, int limitSeconds);
    bool isOpen() const { return m_socket >= 0; }
    int socket() const { return m_socket; }
    void close();

    // bytes sent, 0 when the socket takes nothing now, -1 on a real error
    int sendStep(sendBuffer<>& buffer);
    int sendStep(lockedSendBuffer& buffer);
    int sendStep(const char* bytes, std::size_t n);
    // bytes received, 0 when nothing is there now, -1 when the peer closed (closedByPeer) or it failed
    int receiveStep(void* into, std::size_t most);
    bool closedByPeer() const { return m_closedByPeer; }
    // errno of the last open that failed
    int openError() const { return m_openError; }

    // audio handed to the kernel that the peer has not acknowledged yet
    int queuedBytes() const;

    // sleeps until the socket can take (give) bytes, the time limit (-1: none) or a stop
    socketWait::result waitWritable(int ms) const;
    socketWait::result waitReadable(int ms) const;

private:
    int m_socket = -1;
    bool m_closedByPeer = false;
    int m_openError = 0;
};
