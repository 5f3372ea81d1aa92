#pragma once
// Runs the command of a command entry through "/bin/sh -c" and returns what it printed on its
// standard output. The child inherits no descriptor of the program beyond 0, 1 and 2, and runs
// in a process group of its own. While it runs the stop flag is checked at least every 100 ms;
// once it is set the group gets SIGTERM and "runRemoteApp stopped [" + command + "]" is thrown.
//
// Other failures, all std::runtime_error: "popen() failed [cmd]", "runRemoteApp ferror()
// indicated a failure [cmd]", "runRemoteApp pclose() indicated a failure (-1) [cmd]",
// "runRemoteApp WIFEXITED() indicated a failure [cmd]", "runRemoteApp WEXITSTATUS() == N [cmd]".

#include "base/text/unicode/uniString.h"

uniString::utf8 runRemoteApp(const uniString::utf8& command);
