#include "programming/playlists/files/archiveMove.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/regularFile.h"
#include "base/files/safeFileReplace.h"

namespace {

class descriptor {
public:
    explicit descriptor(int fd) : m_fd(fd) {}
    ~descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool copyInto(const std::string& from, const std::string& to, std::string& why)
{
    const descriptor source(openRegularFileForReading(from, why));
    if (source.get() < 0)
        return false;
    safeFileReplace target(to);
    if (!target.open()) {
        why = "cannot write " + to;
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(source.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = "cannot read " + from + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        if (!target.write(chunk, static_cast<std::size_t>(got))) {
            why = "cannot write " + to;
            return false;
        }
    }
    if (!target.commit()) {
        why = "cannot write " + to;
        return false;
    }
    return true;
}

} // namespace

bool moveIntoArchive(const std::string& from, const std::string& to, std::string& why)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV) {
        why = std::strerror(errno);
        return false;
    }
    if (!copyInto(from, to, why))
        return false;
    if (::unlink(from.c_str()) != 0) {
        // left in the priority folder it would be found and played again: take the copy back
        why = std::string("cannot remove it after copying: ") + std::strerror(errno);
        ::unlink(to.c_str());
        return false;
    }
    return true;
}
