#pragma once
// Running shell commands for a test (fixture tools, clients), always bounded in time.

#include <string>

namespace testSupport {

struct shellResult {
    int status = -1;    // the exit status; -1 when it could not run or ended by a signal
    std::string output; // standard output and error together
};

// Runs the command through /bin/sh under timeout(1); a command still running after the limit is
// ended and reports the timeout's status (124).
shellResult runShell(const std::string& command, int limitSeconds = 120);

// runShell, failing the test (not stopping it) unless the command exits with 0; returns the output
std::string run(const std::string& command);

// the text as one shell word, whatever it holds
std::string quoted(const std::string& text);

} // namespace testSupport
