#pragma once
// A test server of tests/peers/ as a child process, once it has said "READY <port>".

#include <sys/types.h>

#include <string>
#include <vector>

struct peerProcess {
    pid_t pid = -1;
    int port = 0;
};

// runs the script with the arguments; throws std::runtime_error when it does not start
peerProcess startPeer(const std::string& script, const std::vector<std::string>& args);
// SIGTERM, then waits for it
void stopPeer(peerProcess& peer);
