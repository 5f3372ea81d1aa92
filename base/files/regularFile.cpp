/*
 * Opens a path and accepts it only once the open descriptor proves to be a regular file.
 * openRegularFileForReading makes that check; the stream and whole-file readers build on it and
 * pass its why text through. isRegularFile asks by path alone and opens nothing.
 */
#include "base/files/regularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int openRegularFileForReading(const std::string& path, std::string& why) {
    // O_NOCTTY keeps a terminal named by path from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    // Checking the descriptor instead of the path leaves no gap in which the path could come to
    // name something else.
    struct stat record {};
    if (::fstat(fd, &record) != 0 || !S_ISREG(record.st_mode)) {
        ::close(fd);
        why = path + " is not a regular file";
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

uniqueFile fopenRegularFile(const std::string& path, std::string& why) {
    const int fd = openRegularFileForReading(path, why);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    // Without a stream nothing owns the descriptor, so it is closed here, after why is built
    // because close may change errno.
    if (!file) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return uniqueFile(file);
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& content, std::string& why) {
    content.clear();
    const int fd = openRegularFileForReading(path, why);
    if (fd < 0) return false;
    struct stat record {};
    // Refuses by size before reading anything. With maxBytes 10 a file of 10 bytes passes and one
    // of 11 does not.
    if (::fstat(fd, &record) == 0 && static_cast<unsigned long long>(record.st_size) > maxBytes) {
        ::close(fd);
        why = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        // the file may grow while it is read
        if (content.size() + static_cast<std::size_t>(got) > maxBytes) {
            ::close(fd);
            content.clear();
            why = path + " is larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat record {};
    return ::stat(path.c_str(), &record) == 0 && S_ISREG(record.st_mode);
}
