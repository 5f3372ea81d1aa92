#pragma once
// The identity of the file a calculation replaces: checked when it is copied and again just before the
// tagged copy takes its place, so a file changed, replaced or linked meanwhile is left alone.

#include <sys/types.h>

#include <ctime>
#include <string>

struct originalFile {
    // throws std::runtime_error when the path (symbolic links followed) is no regular file with one link
    static originalFile inspect(const std::string& path);
    bool sameAs(const originalFile& other) const;

    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};
