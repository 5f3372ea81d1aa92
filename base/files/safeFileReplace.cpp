/*
 * Writes new content beside the target and renames it into place, in the order open, any number of
 * writes, commit. open() resolves links, creates the temporary and sets its mode and owner;
 * write() tracks length and hash; commit() syncs, fingerprints, closes and renames. m_fd and
 * m_temporary hold what is still to be undone, and abandon() clears them after a failed step, on a
 * repeated open() and in the destructor. Where no temporary can be made, the same calls may write
 * the existing file directly.
 */
#include "base/files/safeFileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Bounds the walk so that a loop of links ends; after 40 hops the path reached so far is returned.
constexpr int kMaxLinkHops = 40;

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// follows symbolic links (also a dangling one) to the path that really gets replaced
std::string followLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        // st_size is the link text's length; where it is reported as 0, 255 bytes are allowed.
        // readlink adds no terminator, so the string is built from its count.
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = readlink(current.c_str(), buffer.data(), buffer.size() - 1);
        if (length < 0)
            return current;
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target.empty())
            return current;
        // A relative target counts from the link's own folder: /etc/a pointing to b/c becomes
        // /etc/b/c.
        current = target[0] == '/' ? target : folderOf(current) + "/" + target;
    }
    return current;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        // write may take only part of the data, so the loop goes on after what was taken.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

safeFileReplace::safeFileReplace(const std::string& targetPath, bool keepExactOwnership)
    : m_target(targetPath), m_exact(keepExactOwnership)
{
}

bool safeFileReplace::takeExactOwnership(const struct stat& existing)
{
    // the owner first: a change of owner may clear the set-id bits the mode then restores
    struct stat now {};
    if (::fstat(m_fd, &now) != 0)
        return false;
    if ((now.st_uid != existing.st_uid || now.st_gid != existing.st_gid) &&
        ::fchown(m_fd, existing.st_uid, existing.st_gid) != 0)
        return false;
    // The result is read back, since fchmod can succeed and still drop the set-group-ID bit.
    if (::fchmod(m_fd, existing.st_mode & 07777) != 0 || ::fstat(m_fd, &now) != 0)
        return false;
    return (now.st_mode & 07777) == (existing.st_mode & 07777) && now.st_uid == existing.st_uid &&
           now.st_gid == existing.st_gid;
}

safeFileReplace::~safeFileReplace()
{
    abandon();
}

void safeFileReplace::abandon()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

bool safeFileReplace::open()
{
    abandon();
    m_failed = false;
    m_inPlace = false;
    m_written = 0;
    m_hash = fileFingerprint::hasher();
    m_writtenFile = fileFingerprint();
    if (m_target.empty())
        return false;
    m_resolved = followLinks(m_target);

    struct stat existing {};
    const bool exists = ::stat(m_resolved.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return false;

    // The temporary shares the target's folder because rename cannot cross file systems. For
    // /etc/app.conf the pattern is /etc/.app.conf.XXXXXX, whose X's mkostemp replaces in the
    // buffer.
    std::string pattern = folderOf(m_resolved) + "/.";
    const std::size_t slash = m_resolved.rfind('/');
    pattern += slash == std::string::npos ? m_resolved : m_resolved.substr(slash + 1);
    pattern += ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    m_fd = mkostemp(name.data(), O_CLOEXEC);
    if (m_fd >= 0) {
        m_temporary = name.data();
    } else if (exists && !m_exact) {
        // Opened without O_TRUNC: writing starts over the old bytes, and commit() cuts off what
        // remains of them.
        m_fd = ::open(m_resolved.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_inPlace = true;
    } else {
        return false;
    }

    if (m_exact && exists) {
        if (!takeExactOwnership(existing)) {
            abandon();
            return false;
        }
        return true;
    }
    // a failure to take over the owner is ignored: an unprivileged process keeps its own
    if (exists) {
        ::fchmod(m_fd, existing.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
        if (!m_inPlace) {
            const int ignored = ::fchown(m_fd, existing.st_uid, existing.st_gid);
            (void)ignored;
        }
    } else {
        ::fchmod(m_fd, 0600);
    }
    return true;
}

bool safeFileReplace::write(const void* data, std::size_t size)
{
    if (m_fd < 0 || m_failed)
        return false;
    if (!writeAll(m_fd, static_cast<const char*>(data), size)) {
        m_failed = true;
        return false;
    }
    m_written += size;
    m_hash.add(data, size);
    return true;
}

bool safeFileReplace::commit()
{
    if (m_fd < 0 || m_failed) {
        abandon();
        return false;
    }
    bool ok = true;
    // Shorter content leaves a tail of the old: 300 bytes written over 1000 leave 700 until this
    // cut.
    if (m_inPlace && ::ftruncate(m_fd, static_cast<off_t>(m_written)) != 0)
        ok = false;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (ok && ::fsync(m_fd) != 0)
        ok = false;
    // the inode and time stay the same through the rename
    struct stat status {};
    const fileFingerprint written =
        ok && ::fstat(m_fd, &status) == 0 ? fileFingerprint::of(status, m_hash.value()) : fileFingerprint();
    // m_fd is cleared before the close, so abandon() cannot close the same number again when close
    // reports an error.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        abandon();
        return false;
    }
    m_writtenFile = written;
    if (m_inPlace)
        return true;
    if (::rename(m_temporary.c_str(), m_resolved.c_str()) != 0) {
        m_writtenFile = fileFingerprint();
        abandon();
        return false;
    }
    // The rename used up the temporary name; clearing it leaves abandon() nothing to unlink.
    m_temporary.clear();
    // make the rename itself durable; a folder that cannot be synced does not undo the replacement
    const int folder = ::open(folderOf(m_resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
