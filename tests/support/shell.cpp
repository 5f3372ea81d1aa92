/*
 * Wraps a command in timeout and an inner shell, reads its output to the end, then turns the wait
 * status into an exit status.
 */
#include "tests/support/shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

namespace testSupport {

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // A quote cannot stand inside single quotes, so it's becomes 'it'\''s': close, escaped
        // quote, reopen.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

shellResult runShell(const std::string& command, int limitSeconds)
{
    shellResult result;
    // popen's own shell parses this line first, so the command is quoted to reach the inner shell
    // whole.
    const std::string line =
        "timeout -k 5 " + std::to_string(limitSeconds) + " /bin/sh -c " + quoted(command) + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int raw = ::pclose(pipe);
    result.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

std::string run(const std::string& command)
{
    const shellResult result = runShell(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

} // namespace testSupport
