/*
 * Records a file's stat fields and content hash and later compares them with the disk. of() fills
 * the record from values the caller has, ofPath() gathers them by reading the file, and
 * changedOnDisk() compares the cheap stat fields first and hashes the content only when they all
 * agree. A default record, with nothing taken, is distinct from absent(), which records that the
 * file was missing.
 */
#include "base/files/fileFingerprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/regularFile.h"

void fileFingerprint::hasher::add(const void* data, std::size_t size)
{
    // FNV-1a: not a guard against a forger, only against an edit that kept size and time
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The state carries over between calls, so the same bytes give the same hash however they are
    // split.
    for (std::size_t i = 0; i < size; ++i) {
        m_value ^= bytes[i];
        m_value *= 1099511628211ull;
    }
}

fileFingerprint fileFingerprint::absent()
{
    fileFingerprint result;
    result.m_taken = true;
    return result;
}

fileFingerprint fileFingerprint::of(const struct stat& status, std::uint64_t hash)
{
    fileFingerprint result;
    result.m_taken = true;
    result.m_exists = true;
    result.m_size = static_cast<std::uint64_t>(status.st_size);
    result.m_device = static_cast<std::uint64_t>(status.st_dev);
    result.m_inode = static_cast<std::uint64_t>(status.st_ino);
    result.m_modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    result.m_modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    result.m_hash = hash;
    return result;
}

fileFingerprint fileFingerprint::ofPath(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? absent() : fileFingerprint();
    std::string why;
    const int fd = openRegularFileForReading(path, why);
    if (fd < 0)
        return fileFingerprint();
    hasher hash;
    // The status is taken again from the descriptor, so it belongs to the file whose bytes are
    // hashed even if the path was replaced since the first stat.
    bool ok = ::fstat(fd, &status) == 0;
    char chunk[65536];
    while (ok) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        hash.add(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok ? of(status, hash.value()) : fileFingerprint();
}

bool fileFingerprint::changedOnDisk(const std::string& path) const
{
    if (!m_taken)
        return false;
    struct stat status {};
    // A stat failure other than a missing file counts as changed, and so does a file that ofPath()
    // below cannot read.
    if (::stat(path.c_str(), &status) != 0)
        return errno != ENOENT;
    if (!m_exists)
        return true;
    if (static_cast<std::uint64_t>(status.st_size) != m_size || static_cast<std::uint64_t>(status.st_ino) != m_inode ||
        static_cast<std::uint64_t>(status.st_dev) != m_device ||
        static_cast<std::int64_t>(status.st_mtim.tv_sec) != m_modifiedSeconds ||
        static_cast<std::int64_t>(status.st_mtim.tv_nsec) != m_modifiedNanoseconds)
        return true;
    // an edit within the clock's resolution that kept the size shows only in the bytes
    return ofPath(path) != *this;
}

bool fileFingerprint::operator==(const fileFingerprint& other) const
{
    return m_taken == other.m_taken && m_exists == other.m_exists && m_size == other.m_size &&
           m_device == other.m_device && m_inode == other.m_inode && m_modifiedSeconds == other.m_modifiedSeconds &&
           m_modifiedNanoseconds == other.m_modifiedNanoseconds && m_hash == other.m_hash;
}
