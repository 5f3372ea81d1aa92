#include "programming/playlists/entries/runRemoteApp.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/files/uniqueDescriptor.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "programming/playlists/entries/boundedOutput.h"
#include "programming/playlists/playlistLog.h"

extern char** environ;

namespace {

using steadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadBlock = 65536;
// a run longer than this is worth an information line
constexpr milliseconds kSlowRun{1000};

void debugLine(const std::string& text) {
    if (gOptions.playlistdebug())
        playlistLog().debug(text);
}

int millisecondsUntil(steadyClock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - steadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

std::string secondsText(milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(duration.count()) / 1000.0);
    return text;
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

// True when a process of the group is still running: the members the shell left are no children of
// ours, and once they end they stay in the group as zombies until their new parent reaps them.
bool hasLiveMember(pid_t group) {
    std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
    if (!processes)
        return kill(-group, 0) == 0;
    while (const dirent* item = readdir(processes.get())) {
        if (item->d_name[0] < '0' || item->d_name[0] > '9')
            continue;
        const std::string path = std::string("/proc/") + item->d_name + "/stat";
        std::FILE* file = std::fopen(path.c_str(), "re");
        if (!file)
            continue;
        char line[512];
        const bool got = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses
        const char* close = got ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        int parent = 0;
        int processGroup = 0;
        if (close && std::sscanf(close + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
            processGroup == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

// The shell, the read end of its output pipe and a descriptor that tells its end (SIGCHLD is
// ignored). Whatever way the run ends, the pipe is closed and the shell reaped, so neither a
// descriptor nor a zombie is left behind.
class shellChild {
public:
    enum class ending { finished, stopped, timedOut, leftBehind };

    shellChild(const std::string& command, const commandBounds& bounds)
        : m_command(command), m_bounds(bounds), m_kept(bounds.maxBytes, bounds.maxLines) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("popen() failed [" + m_command + "]");
        m_readEnd.reset(ends[0]);

        spawnSetup setup(ends[1]);
        std::string shellName = "sh";
        std::string option = "-c";
        std::string commandCopy = command;
        char* arguments[] = {&shellName[0], &option[0], &commandCopy[0], nullptr};
        const int result =
            setup.ok() ? posix_spawn(&m_pid, "/bin/sh", setup.actions(), setup.attributes(), arguments, environ) : -1;
        close(ends[1]);
        if (result != 0) {
            m_readEnd.reset();
            throw std::runtime_error("popen() failed [" + m_command + "]");
        }
        m_running = true;
        m_exitWatch.reset(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
        if (m_exitWatch.get() < 0) {
            endGroup();
            throw std::runtime_error("popen() failed [" + m_command + "]");
        }
    }

    ~shellChild() {
        if (m_running)
            endGroup();
    }
    shellChild(const shellChild&) = delete;
    shellChild& operator=(const shellChild&) = delete;

    // Reads the output as it comes until the shell has ended and the pipe is closed, or a bound or
    // the stop ends the run; the group is ended then. False on a read error.
    bool run(ending& how) {
        uniqueDescriptor stopEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        const int stopFd = stopEvent.get();
        stopWakeRegistration wake([stopFd] {
            const uint64_t one = 1;
            const ssize_t ignored = ::write(stopFd, &one, sizeof one);
            (void)ignored;
        });
        const steadyClock::time_point deadline = steadyClock::now() + m_bounds.maxRun;
        steadyClock::time_point lastArrival = steadyClock::now();
        how = ending::finished;
        while (m_readEnd.get() >= 0 || m_running) {
            if (stopRequested()) {
                how = ending::stopped;
                break;
            }
            steadyClock::time_point due = deadline;
            if (!m_running)
                due = std::min(due, lastArrival + m_bounds.quietAfterExit);
            if (steadyClock::now() >= due) {
                how = due == deadline ? ending::timedOut : ending::leftBehind;
                break;
            }
            pollfd watched[3] = {{m_readEnd.get(), POLLIN, 0}, {m_exitWatch.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
            const int ready = poll(watched, 3, millisecondsUntil(due));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0)
                continue;
            if (watched[1].revents != 0 && reapIfDone())
                lastArrival = std::max(lastArrival, steadyClock::now());
            if (watched[0].revents != 0) {
                const int got = readSome(true);
                if (got < 0)
                    return false;
                if (got > 0)
                    lastArrival = steadyClock::now();
            }
        }
        if (how != ending::finished)
            endGroup();
        // a command we ended may have been in the middle of a line
        if (how == ending::timedOut || how == ending::leftBehind)
            m_kept.dropPartialLine();
        return true;
    }

    const boundedOutput& kept() const { return m_kept; }
    // the shell ended by itself (not by our signal); status is its wait status
    bool exitedByItself() const { return m_exitedByItself; }
    int status() const { return m_status; }
    bool reapFailed() const { return m_reapFailed; }

private:
    // >0 bytes read, 0 at the end (the pipe is closed then), -1 on an error
    int readSome(bool keep) {
        char buffer[kReadBlock];
        for (;;) {
            const ssize_t got = ::read(m_readEnd.get(), buffer, sizeof buffer);
            if (got > 0) {
                if (keep)
                    m_kept.take(buffer, static_cast<std::size_t>(got));
                return 1;
            }
            if (got == 0) {
                m_readEnd.reset();
                return 0;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return 1;
            m_readEnd.reset();
            return -1;
        }
    }

    // true when the shell has just been reaped
    bool reapIfDone() {
        if (!m_running)
            return false;
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_running = false;
            m_status = status;
            m_exitedByItself = !m_signalled;
            m_exitWatch.reset();
            return true;
        }
        if (done < 0 && errno != EINTR) {
            m_running = false;
            m_reapFailed = true;
            m_exitWatch.reset();
            return true;
        }
        return false;
    }

    // SIGTERM to the child's group; SIGKILL to what is left of it after the grace time. The shell
    // may have started commands of its own, which must not outlive the request. What they print
    // meanwhile is read and dropped, so none of them blocks on a full pipe.
    void endGroup() {
        m_signalled = true;
        signalGroup(SIGTERM);
        const steadyClock::time_point graceEnd = steadyClock::now() + m_bounds.termGrace;
        for (;;) {
            const bool closed = m_readEnd.get() < 0;
            if ((closed && !m_running) || steadyClock::now() >= graceEnd)
                break;
            pollfd watched[2] = {{m_readEnd.get(), POLLIN, 0}, {m_exitWatch.get(), POLLIN, 0}};
            // the pipe and the shell are the only things that tell; the rest of the group is waited
            // for to the end of the grace time
            if (poll(watched, 2, millisecondsUntil(graceEnd)) <= 0)
                continue;
            if (watched[1].revents != 0)
                reapIfDone();
            if (watched[0].revents != 0)
                readSome(false);
        }
        if (m_readEnd.get() < 0 && !m_running && hasLiveMember(m_pid)) {
            // a member that closed its output and outlived the shell has what is left of the grace
            // time; nothing tells its end, so the rest is waited out once
            pollfd none{-1, 0, 0};
            poll(&none, 1, millisecondsUntil(graceEnd));
        }
        if (groupExists())
            signalGroup(SIGKILL);
        m_readEnd.reset();
        int status = 0;
        while (m_running && waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_running = false;
        m_exitWatch.reset();
    }

    bool groupExists() const { return kill(-m_pid, 0) == 0; }

    void signalGroup(int signalNumber) {
        // once the shell is reaped its pid may belong to someone else: only the group is signalled
        if (kill(-m_pid, signalNumber) != 0 && m_running)
            kill(m_pid, signalNumber);
    }

    std::string m_command;
    commandBounds m_bounds;
    boundedOutput m_kept;
    pid_t m_pid = -1;
    uniqueDescriptor m_readEnd;
    uniqueDescriptor m_exitWatch;
    bool m_running = false;
    bool m_signalled = false;
    bool m_exitedByItself = false;
    bool m_reapFailed = false;
    int m_status = 0;
};

[[noreturn]] void throwStopped(const std::string& command) {
    throw std::runtime_error("runRemoteApp stopped [" + command + "]");
}

void warnEnded(const std::string& command, shellChild::ending how, const commandBounds& bounds) {
    const std::string name = "[PLAYLISTMGR] Command [" + logEscape(command) + "] ";
    if (how == shellChild::ending::timedOut)
        playlistLog().warning(name + "ran longer than " + secondsText(bounds.maxRun) +
                              " s; it was ended and the lines it printed so far are used");
    else if (how == shellChild::ending::leftBehind)
        playlistLog().warning(name + "exited, but a process it left holds its output and printed no line for " +
                              secondsText(bounds.quietAfterExit) +
                              " s; it was ended and the lines printed so far are used");
}

} // namespace

uniString::utf8 runRemoteApp(const uniString::utf8& command, const commandBounds& bounds) {
    const std::string commandText = command.toStdString();
    debugLine("[PLAYLISTMGR] Attempting to run [" + logEscape(commandText) + "]");
    playlistLog().info("[PLAYLISTMGR] Running command [" + logEscape(commandText) + "]");
    const steadyClock::time_point started = steadyClock::now();

    shellChild child(commandText, bounds);
    shellChild::ending how = shellChild::ending::finished;
    const bool readOk = child.run(how);

    const auto took = std::chrono::duration_cast<milliseconds>(steadyClock::now() - started);
    if (took > kSlowRun)
        playlistLog().info("[PLAYLISTMGR] Command [" + logEscape(commandText) + "] took " + secondsText(took) + " s");
    if (how == shellChild::ending::stopped)
        throwStopped(commandText);
    if (child.kept().overflowed())
        playlistLog().warning("[PLAYLISTMGR] Command [" + logEscape(commandText) + "] printed more than " +
                              toString(static_cast<unsigned long long>(bounds.maxBytes)) + " bytes or " +
                              toString(static_cast<unsigned long long>(bounds.maxLines)) +
                              " lines; the rest was dropped");
    warnEnded(commandText, how, bounds);
    // the child, should it still run, is ended by the destructor
    if (!readOk)
        throw std::runtime_error("runRemoteApp ferror() indicated a failure [" + commandText + "]");

    if (child.exitedByItself()) {
        const int status = child.status();
        if (!WIFEXITED(status))
            throw std::runtime_error("runRemoteApp WIFEXITED() indicated a failure [" + commandText + "]");
        if (WEXITSTATUS(status) != 0)
            throw std::runtime_error("runRemoteApp WEXITSTATUS() == " + toString(WEXITSTATUS(status)) + " [" +
                                     commandText + "]");
    } else if (child.reapFailed()) {
        throw std::runtime_error("runRemoteApp pclose() indicated a failure (-1) [" + commandText + "]");
    }

    const std::string& output = child.kept().text();
    debugLine("[PLAYLISTMGR] Return string is " + logEscape(output));
    return uniString::utf8(output);
}
