// What a playlist command's output costs the station: the peak resident size of a run of a command
// that prints 200 MB (lines, and one line), as a ratio to a run of a command that prints one line, and
// how long a command that never ends holds the request, as a ratio to the run bound. Each run is in a
// child process of its own, so that one peak does not hide another.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "programming/playlists/entries/runRemoteApp.h"

namespace {

struct runCost {
    double peakMegabytes = 0;
    double seconds = 0;
};

runCost measure(const std::string& command)
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        try {
            runRemoteApp(uniString::utf8(command));
        } catch (const std::exception&) {
        }
        _exit(0);
    }
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    runCost cost;
    cost.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return cost;
}

} // namespace

int main()
{
    const runCost small = measure("echo /music/a.mp3");
    const runCost lines = measure("yes /music/a.mp3 | head -c 200000000");
    const runCost oneLine = measure("head -c 200000000 /dev/zero | tr '\\0' a");
    const runCost endless = measure("sleep 100000");
    std::printf("peak RSS, one line printed:       %8.1f MB\n", small.peakMegabytes);
    std::printf("peak RSS, 200 MB of lines:        %8.1f MB  (%.2fx)\n", lines.peakMegabytes,
                lines.peakMegabytes / small.peakMegabytes);
    std::printf("peak RSS, one line of 200 MB:     %8.1f MB  (%.2fx)\n", oneLine.peakMegabytes,
                oneLine.peakMegabytes / small.peakMegabytes);
    const double bound = static_cast<double>(commandBounds().maxRun.count()) / 1000.0;
    std::printf("a command that never ends held:   %8.1f s   (%.2fx the run bound)\n", endless.seconds,
                endless.seconds / bound);
    return 0;
}
