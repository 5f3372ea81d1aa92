/*
 * Creates the file by descriptor, then wraps it in a stdio stream.
 */
#include "base/files/exclusiveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::FILE* createExclusiveFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        // close and unlink may overwrite errno, which must still give fdopen's reason.
        const int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = saved;
    }
    return file;
}
