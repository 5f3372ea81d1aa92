/*
 * Runs a Python script as a child whose standard output is a pipe, and takes the port from its
 * first line. startPeer blocks until that line or end of output, with no time limit; stopPeer ends
 * and reaps the child.
 */
#include "tests/support/peerProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

peerProcess startPeer(const std::string& script, const std::vector<std::string>& args)
{
    const char* peers = std::getenv("VANDREL_PEERS_DIR");
    if (!peers)
        throw std::runtime_error("VANDREL_PEERS_DIR is not set");
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(peers) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    // built before fork: the child of a threaded test may only call async-signal-safe functions
    std::vector<char*> pointers;
    // The pointers refer into argv's strings, so argv must not change from here on.
    for (auto& a : argv)
        pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    peerProcess peer;
    peer.pid = fork();
    if (peer.pid < 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("fork failed");
    }
    if (peer.pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // With the parent's write end open, read would never see end of file if the child died before
    // printing a line.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(out[0]);
    if (line.compare(0, 6, "READY ") != 0) {
        stopPeer(peer);
        throw std::runtime_error("test server " + script + " did not start: " + line);
    }
    peer.port = std::atoi(line.c_str() + 6);
    return peer;
}

void stopPeer(peerProcess& peer)
{
    if (peer.pid <= 0)
        return;
    kill(peer.pid, SIGTERM);
    int status = 0;
    waitpid(peer.pid, &status, 0);
    // Makes a second call return early instead of signalling a pid that may be reused.
    peer.pid = -1;
}
