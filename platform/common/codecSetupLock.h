#pragma once
// One codec library's set-up and tear-down at a time: the libraries fill process-wide tables when a
// codec opens, undocumented as thread-safe, and the encoders of several endpoints start at one moment.
// Each library names its own tag type, so libraries do not wait for each other.

#include <mutex>

template <class LibraryTag>
std::mutex& codecSetupLock()
{
    static std::mutex m;
    return m;
}
