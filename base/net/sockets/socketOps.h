#pragma once
// Thin IPv4 layer over BSD sockets. Plain forms return the system call's result and
// never throw; the THROW forms turn the failure value into a std::runtime_error.

#include <cstdint>
#include <string>
#include <vector>

namespace socketOps {

typedef std::int32_t tSOCKET;

extern const tSOCKET invalidSocket; // -1
extern const int socketError;       // -1

// An address (dotted quad or a host name as given) and a port.
struct endpoint {
    std::string address;
    int port = 0;

    endpoint() = default;
    endpoint(const std::string& addressText, int portNumber) : address(addressText), port(portNumber) {}
    bool operator==(const endpoint& other) const { return address == other.address && port == other.port; }
    bool operator!=(const endpoint& other) const { return !(*this == other); }
};

// What sendTHROW sends: the bytes and how many of them are already sent.
struct sendData {
    std::vector<std::uint8_t> bytes;
    std::uint64_t sent = 0;
};

int lastError();
std::string errorText(int errorNumber);
std::string lastErrorText();
std::string endpointText(const endpoint& where);

tSOCKET createTCPSocket();
int setNonblock(tSOCKET s, bool on);
int bind(tSOCKET s, int port, const std::string& address);
int bind(tSOCKET s, const endpoint& where);
int connect(tSOCKET s, const std::string& address, int port);
int connect(tSOCKET s, const endpoint& where);
tSOCKET accept(tSOCKET listening, std::string& address, int& port);
tSOCKET accept(tSOCKET listening, endpoint& peer);
int peerAddress(tSOCKET s, std::string& address, int& port);
int peerAddress(tSOCKET s, endpoint& peer);
int localAddress(tSOCKET s, std::string& address, int& port);
int localAddress(tSOCKET s, endpoint& local);
int closeSocket(tSOCKET s);
void closeAndInvalidate(tSOCKET& s);
int resolve(std::string& address, const std::string& host, int port);
std::string resolve(const std::string& host, int port);
int hostName(const std::string& host, int port, std::string& name);
int hostName(const endpoint& where, std::string& name);
// 2 connected, 1 still connecting, 0 failed with the reason in the text
int checkConnect(tSOCKET s, std::string& reason);

tSOCKET createTCPSocketTHROW();
int setNonblockTHROW(tSOCKET s, bool on);
int bindTHROW(tSOCKET s, const endpoint& where);
int bindTHROW(tSOCKET s, int port, const std::string& address);
int connectTHROW(tSOCKET s, const endpoint& where);
int connectTHROW(tSOCKET s, const std::string& address, int port);
int listenTHROW(tSOCKET s, int backlog);
tSOCKET acceptTHROW(tSOCKET listening, std::string& address, int& port, bool nonBlocking);
tSOCKET acceptTHROW(tSOCKET listening, endpoint& peer, bool nonBlocking);
int peerAddressTHROW(tSOCKET s, std::string& address, int& port);
int peerAddressTHROW(tSOCKET s, endpoint& peer);
int localAddressTHROW(tSOCKET s, std::string& address, int& port);
int localAddressTHROW(tSOCKET s, endpoint& local);
std::string resolveTHROW(const std::string& host, int port);
int hostNameTHROW(const std::string& host, int port, std::string& name);
int hostNameTHROW(const endpoint& where, std::string& name);
// 1 when everything is sent, 0 when the socket would block (progress kept in data.sent)
int sendTHROW(tSOCKET s, sendData& data);

} // namespace socketOps
