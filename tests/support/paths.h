#pragma once
// Where a test finds the source tree and the interpreter its helper scripts need.

#include <cstdlib>
#include <string>

namespace testSupport {

// the Debian interpreter, which has mutagen (the python3 first on PATH may not)
constexpr const char* kSystemPython = "/usr/bin/python3";

// VANDREL_SOURCE_DIR, which every test gets; "." when a test runs by hand without it
inline std::string sourceDir()
{
    const char* dir = std::getenv("VANDREL_SOURCE_DIR");
    return dir && *dir ? dir : ".";
}

} // namespace testSupport
