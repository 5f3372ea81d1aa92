#pragma once
// Driving a Portle server in tests: curl runs, raw loopback exchanges, answer splitting.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/loopbackClient.h"

extern char** environ;

struct commandResult {
    int exitCode = -1;
    std::string output;
};

// runs the program with the arguments and collects its standard output
inline commandResult runProgram(const std::vector<std::string>& arguments) {
    commandResult result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// curl with headers in the output, bounded in time, against the loopback port
inline commandResult curl(int port, const std::string& target, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"curl", "-s", "-i", "--max-time", "20", "--http1.0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("http://127.0.0.1:" + std::to_string(port) + target);
    return runProgram(arguments);
}

struct httpAnswer {
    std::string statusLine;
    std::string header; // all header lines with their CR LF
    std::string body;
};

inline httpAnswer splitAnswer(const std::string& text) {
    httpAnswer answer;
    const std::size_t lineEnd = text.find("\r\n");
    answer.statusLine = text.substr(0, lineEnd);
    const std::size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        answer.header = text;
        return answer;
    }
    answer.header = text.substr(0, headerEnd + 2);
    answer.body = text.substr(headerEnd + 4);
    return answer;
}

// a loopback client socket from the source address with a receive time limit, or -1
inline int connectLoopback(int port, const char* from = nullptr) {
    const int s = testSupport::loopbackClient(port, from);
    if (s < 0) return -1;
    timeval limit{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    return s;
}

// everything the peer sends until it closes (or the time limit runs out)
inline std::string readUntilClosed(int s) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(s, buffer, sizeof(buffer), 0)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// sends the bytes and returns the whole answer
inline std::string rawExchange(int port, const std::string& request) {
    const int s = connectLoopback(port);
    if (s < 0) return std::string();
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer = readUntilClosed(s);
    close(s);
    return answer;
}

inline std::uint64_t monotonicMillis() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}
