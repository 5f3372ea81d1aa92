#include "programming/playlists/entries/runRemoteApp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "programming/playlists/playlistLog.h"

extern char** environ;

namespace {

constexpr int kStopCheckMilliseconds = 100;
constexpr int kReapStepMicroseconds = 10000;
// how long a child may take to leave after SIGTERM before it is killed outright
constexpr int kTermGraceSteps = 200;

void debugLine(const std::string& text) {
    if (gOptions.playlistdebug())
        playlistLog().debug(text);
}

// Owns the spawn attributes and file actions for the one call.
class spawnSetup {
public:
    explicit spawnSetup(int writeEnd) {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
        m_ok = posix_spawn_file_actions_adddup2(&m_actions, writeEnd, STDOUT_FILENO) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0;

        // the program blocks its process signals in every thread and the child would keep that
        // mask through exec: a SIGTERM would then never reach it
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCHLD, SIGWINCH, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, s);
        m_ok = m_ok && posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attributes, &defaults) == 0 &&
               posix_spawnattr_setpgroup(&m_attributes, 0) == 0 &&
               posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETPGROUP) == 0;
    }
    ~spawnSetup() {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    spawnSetup(const spawnSetup&) = delete;
    spawnSetup& operator=(const spawnSetup&) = delete;

    bool ok() const { return m_ok; }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
    bool m_ok = false;
};

// The shell and the read end of its output pipe. Whatever way the run ends, the pipe is closed
// and the child reaped, so neither a descriptor nor a zombie is left behind.
class shellChild {
public:
    enum class waitResult { exited, failed, stopped };

    explicit shellChild(const std::string& command) : m_command(command) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("popen() failed [" + m_command + "]");
        m_readEnd = ends[0];

        spawnSetup setup(ends[1]);
        std::string shellName = "sh";
        std::string option = "-c";
        std::string commandCopy = command;
        char* arguments[] = {&shellName[0], &option[0], &commandCopy[0], nullptr};
        const int result =
            setup.ok() ? posix_spawn(&m_pid, "/bin/sh", setup.actions(), setup.attributes(), arguments, environ) : -1;
        close(ends[1]);
        if (result != 0) {
            closePipe();
            throw std::runtime_error("popen() failed [" + m_command + "]");
        }
        m_running = true;
    }

    ~shellChild() {
        closePipe();
        if (m_running)
            terminate();
    }
    shellChild(const shellChild&) = delete;
    shellChild& operator=(const shellChild&) = delete;

    // Reads the whole output. False on a read error; sets stopped when the stop flag ended it.
    bool readAll(std::string& output, bool& stopped) {
        stopped = false;
        char buffer[4096];
        for (;;) {
            if (stopRequested()) {
                stopped = true;
                return true;
            }
            pollfd watched{m_readEnd, POLLIN, 0};
            const int ready = poll(&watched, 1, kStopCheckMilliseconds);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (ready == 0)
                continue;
            const ssize_t got = read(m_readEnd, buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                return true;
            } else if (errno != EINTR && errno != EAGAIN) {
                return false;
            }
        }
    }

    void closePipe() {
        if (m_readEnd >= 0)
            close(m_readEnd);
        m_readEnd = -1;
    }

    // waits for the shell to end, giving up once the stop flag is set
    waitResult waitForExit(int& status) {
        for (;;) {
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_running = false;
                return waitResult::exited;
            }
            if (done < 0 && errno != EINTR) {
                m_running = false;
                return waitResult::failed;
            }
            if (stopRequested())
                return waitResult::stopped;
            usleep(kReapStepMicroseconds); // a child's end signals nothing here: SIGCHLD is ignored
        }
    }

    // SIGTERM to the child's group; SIGKILL to what is left of it after the grace time. The
    // shell may have started commands of its own, which must not outlive the request.
    void terminate() {
        signalGroup(SIGTERM);
        for (int step = 0; step < kTermGraceSteps; ++step) {
            reapIfDone();
            if (!m_running && kill(-m_pid, 0) != 0)
                return;
            usleep(kReapStepMicroseconds); // the grace time, checked in steps for the same reason
        }
        signalGroup(SIGKILL);
        int status = 0;
        while (m_running && waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_running = false;
    }

private:
    void reapIfDone() {
        if (!m_running)
            return;
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR))
            m_running = false;
    }

    void signalGroup(int signalNumber) {
        // once the shell is reaped its pid may belong to someone else: only the group is signalled
        if (kill(-m_pid, signalNumber) != 0 && m_running)
            kill(m_pid, signalNumber);
    }

    std::string m_command;
    pid_t m_pid = -1;
    int m_readEnd = -1;
    bool m_running = false;
};

[[noreturn]] void throwStopped(const std::string& command) {
    throw std::runtime_error("runRemoteApp stopped [" + command + "]");
}

} // namespace

uniString::utf8 runRemoteApp(const uniString::utf8& command) {
    const std::string commandText = command.toStdString();
    debugLine("[PLAYLISTMGR] Attempting to run [" + logEscape(commandText) + "]");

    shellChild child(commandText);
    std::string output;
    bool stopped = false;
    const bool readOk = child.readAll(output, stopped);
    child.closePipe();
    if (stopped) {
        child.terminate();
        throwStopped(commandText);
    }
    // the child, should it still run, is ended by the destructor
    if (!readOk)
        throw std::runtime_error("runRemoteApp ferror() indicated a failure [" + commandText + "]");

    int status = 0;
    const shellChild::waitResult waited = child.waitForExit(status);
    if (waited == shellChild::waitResult::stopped) {
        child.terminate();
        throwStopped(commandText);
    }
    if (waited == shellChild::waitResult::failed)
        throw std::runtime_error("runRemoteApp pclose() indicated a failure (-1) [" + commandText + "]");
    if (!WIFEXITED(status))
        throw std::runtime_error("runRemoteApp WIFEXITED() indicated a failure [" + commandText + "]");
    if (WEXITSTATUS(status) != 0)
        throw std::runtime_error("runRemoteApp WEXITSTATUS() == " + toString(WEXITSTATUS(status)) + " [" +
                                 commandText + "]");

    debugLine("[PLAYLISTMGR] Return string is " + logEscape(output));
    return uniString::utf8(output);
}
