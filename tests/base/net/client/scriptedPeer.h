/*
 * Starts a Python HTTP server as a child process and learns its port from the first line it
 * prints. The constructor returns only once that port is known, so a test can connect at once. The
 * destructor kills the child and reaps it.
 */
#pragma once
// Runs the scripted HTTP peer (python3 on PATH) for one test and stops it afterwards.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

extern char** environ;

class scriptedPeer {
public:
    scriptedPeer() {
        const char* source = std::getenv("VANDREL_SOURCE_DIR");
        if (!source) throw std::runtime_error("VANDREL_SOURCE_DIR is not set");
        const std::string script = std::string(source) + "/tests/base/net/client/scriptedServer.py";
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Makes the pipe's write end the child's standard output.
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
        const int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own copy of the write end; otherwise read would not report the
        // end of the stream if the child exits early.
        close(ends[1]);
        if (spawned != 0) {
            close(ends[0]);
            throw std::runtime_error("cannot start python3");
        }
        std::string line;
        pollfd watched{ends[0], POLLIN, 0};
        // Collects pieces until a newline, since one read may bring only part of the line. Each
        // wait lasts at most 20 seconds.
        while (line.find('\n') == std::string::npos && poll(&watched, 1, 20000) > 0) {
            char buffer[64];
            const ssize_t got = read(ends[0], buffer, sizeof(buffer));
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        close(ends[0]);
        m_port = std::atoi(line.c_str());
        if (m_port <= 0) {
            // A constructor that throws gets no destructor call, so the child has to be stopped
            // here.
            stop();
            throw std::runtime_error("the scripted peer gave no port");
        }
    }
    ~scriptedPeer() { stop(); }
    // A copy would kill and reap the same process a second time.
    scriptedPeer(const scriptedPeer&) = delete;
    scriptedPeer& operator=(const scriptedPeer&) = delete;

    int port() const { return m_port; }

private:
    void stop() {
        // Zero means that no child is held. kill with 0 would signal the test's own process group.
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        // Reaps the child, so no zombie process remains.
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    pid_t m_pid = 0;
    int m_port = 0;
};
