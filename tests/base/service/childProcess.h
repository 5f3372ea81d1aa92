/*
 * Starts the program in the constructor through fork and execv, after which the test can signal it
 * and wait for its end. waitForExit leaves the polling to waitForPid, which notes in m_reaped that
 * the child was collected. The destructor kills and collects a child not yet reaped, so a test
 * that returns early leaves no process behind.
 */
#pragma once
// Runs a program for a test: standard output and error go to files, and every wait is bounded.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class childProcess {
public:
    // closeStandard: the program starts with descriptors 0, 1 and 2 closed
    childProcess(const std::vector<std::string>& command, const std::string& outPath, const std::string& errPath,
                 bool closeStandard = false) {
        // The pointers borrow from command, which lives until the constructor returns. execv needs
        // the closing null pointer.
        std::vector<char*> argv;
        for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            if (closeStandard) {
                ::close(0);
                ::close(1);
                ::close(2);
            } else {
                const int in = ::open("/dev/null", O_RDONLY);
                const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(in, 0);
                dup2(out, 1);
                dup2(err, 2);
            }
            // A signal mask survives execv, so signals blocked in the forking thread would
            // otherwise stay blocked in the program.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(argv[0], argv.data());
            // Reached when execv fails. _exit skips the exit handlers and stream buffers copied
            // from the test process.
            _exit(127);
        }
    }
    ~childProcess() {
        // Once reaped, the pid may belong to another process and must not be killed.
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    childProcess(const childProcess&) = delete;
    childProcess& operator=(const childProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int number) const { kill(m_pid, number); }

    // the exit status, or -1 when it did not end in time (it is then killed) or ended by a signal
    int waitForExit(std::chrono::seconds limit = std::chrono::seconds(30)) { return waitForPid(m_pid, limit, &m_reaped); }

    static int waitForPid(pid_t pid, std::chrono::seconds limit, bool* reaped = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                if (reaped != nullptr) *reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // waitpid fails for a pid that is no longer an unreaped child, so more polling could
            // not succeed.
            if (r == -1) return -1;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                if (reaped != nullptr) *reaped = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};
