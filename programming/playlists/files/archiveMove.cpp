/*
 * Moves a file by renaming it, or by copying and unlinking when source and target lie on different
 * file systems. The source is removed only after the copy is committed, and on failure why names
 * the reason.
 */
#include "programming/playlists/files/archiveMove.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/copyStream.h"
#include "base/files/regularFile.h"
#include "base/files/safeFileReplace.h"

namespace {

bool copyInto(const std::string& from, const std::string& to, std::string& why)
{
    const uniqueFile source = fopenRegularFile(from, why);
    if (!source)
        return false;
    safeFileReplace target(to);
    if (!target.open()) {
        why = "cannot write " + to;
        return false;
    }
    const copyResult copied = copyStream(source.get(), [&target](const void* data, std::size_t size) {
        return target.write(data, size);
    });
    if (copied == copyResult::readFailed) {
        why = "cannot read " + from + ": " + std::strerror(errno);
        return false;
    }
    // commit is reached only when both reading and writing succeeded, so a partial copy is never
    // committed.
    if (copied == copyResult::writeFailed || !target.commit()) {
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
    // Only EXDEV can be helped by copying; other rename errors are reported as they are.
    if (errno != EXDEV) {
        why = std::strerror(errno);
        return false;
    }
    if (!copyInto(from, to, why))
        return false;
    // The message is built before the second unlink, which could overwrite errno.
    if (::unlink(from.c_str()) != 0) {
        // left in the priority folder it would be found and played again: take the copy back
        why = std::string("cannot remove it after copying: ") + std::strerror(errno);
        ::unlink(to.c_str());
        return false;
    }
    return true;
}
