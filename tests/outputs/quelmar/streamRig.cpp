/*
 * Turns what the test server recorded into figures a test can assert. Each arrival names a
 * connection, an offset, a length and a time; the offset and length cut that connection's bytes
 * out of the one recorded stream. Finished audio files are judged by external tools run through a
 * shell.
 */
#include "tests/outputs/quelmar/streamRig.h"

#include <cstdio>

#include "base/util/stopFlag.h"

namespace outputsTest {

stopOnExit::~stopOnExit()
{
    setStopRequested(true);
}

std::string connectionBytes(const v1Server& server, int connection)
{
    // The stream is copied before the arrivals are read, so an arrival recorded in between can
    // point past the copy; the bounds test below skips it.
    const std::string all = server.stream();
    std::string out;
    for (const auto& a : server.arrivals())
        if (a.connection == connection && a.offset + a.length <= all.size())
            out += all.substr(a.offset, a.length);
    return out;
}

std::pair<double, double> connectionSpan(const v1Server& server, int connection)
{
    std::pair<double, double> span{0, 0};
    for (const auto& a : server.arrivals()) {
        if (a.connection != connection)
            continue;
        // A time of 0 stands for "nothing seen yet".
        if (span.first == 0)
            span.first = a.at;
        span.second = a.at;
    }
    return span;
}

uint64_t bytesBetween(const v1Server& server, int connection, double from, double to)
{
    uint64_t n = 0;
    for (const auto& a : server.arrivals())
        if (a.connection == connection && a.at >= from && a.at < to)
            n += a.length;
    return n;
}

std::size_t findIn(const std::string& fed, const std::string& piece)
{
    return fed.find(piece);
}

namespace {

std::string capture(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

} // namespace

std::string probe(const std::string& path)
{
    return capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 '" + path +
                   "'");
}

bool decodes(const std::string& path, std::string& problems)
{
    // The order of the redirections matters: stderr goes to the pipe first, then stdout is
    // discarded.
    problems = capture("mpg123 -q -t '" + path + "' 2>&1 >/dev/null; echo \"rc=$?\"");
    // "rror" matches both "Error" and "error".
    return problems.find("rc=0") != std::string::npos && problems.find("rror") == std::string::npos;
}

} // namespace outputsTest
