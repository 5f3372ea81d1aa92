/*
 * Scans the name and value pairs of /proc/self/io for one counter; 0 stands for an unreadable file
 * as well as a missing entry.
 */
#include "tests/support/bytesRead.h"

#include <cstdio>
#include <string>

namespace testSupport {

std::uint64_t bytesReadSoFar()
{
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (!io)
        return 0;
    char name[32];
    unsigned long long value = 0;
    std::uint64_t got = 0;
    while (std::fscanf(io, "%31s %llu", name, &value) == 2)
        if (std::string(name) == "rchar:")
            got = value;
    std::fclose(io);
    return got;
}

} // namespace testSupport
