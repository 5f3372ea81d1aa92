#pragma once
// Runs the command of a command entry through "/bin/sh -c" and returns what it printed on its
// standard output. The child inherits no descriptor of the program beyond 0, 1 and 2, and runs
// in a process group of its own.
//
// A command holds up the next track and every caller of the playlist manager, so its run is bounded:
// of its output at most maxBytes and maxLines are kept (a line cut by the byte bound is dropped
// whole, the rest of the output read and dropped, one warning). After maxRun, or once the shell has
// exited and nothing arrived for quietAfterExit (a child it left behind holds the output), the group
// gets SIGTERM, then SIGKILL after termGrace; what was kept so far is returned, with one warning
// naming the command and the bound. A stop request ends the group the same way and throws
// "runRemoteApp stopped [" + command + "]".
//
// Other failures, all std::runtime_error: "popen() failed [cmd]", "runRemoteApp ferror() indicated a
// failure [cmd]", "runRemoteApp pclose() indicated a failure (-1) [cmd]", "runRemoteApp WIFEXITED()
// indicated a failure [cmd]", "runRemoteApp WEXITSTATUS() == N [cmd]". The exit status is checked
// whenever the shell ended by itself.

#include <chrono>
#include <cstddef>

#include "base/text/unicode/uniString.h"

struct commandBounds {
    std::size_t maxBytes = 1024 * 1024;
    std::size_t maxLines = 10000;
    std::chrono::milliseconds maxRun{10000};
    std::chrono::milliseconds quietAfterExit{1000};
    std::chrono::milliseconds termGrace{2000};
};

uniString::utf8 runRemoteApp(const uniString::utf8& command, const commandBounds& bounds = commandBounds());
