#pragma once
// Replaces a file's whole content without ever truncating the live file: the new content goes into a
// temporary file in the target's folder, which is flushed, synced, closed and renamed over the target.
// A symbolic link is followed, so its target is replaced and the link stays.
//
// A new file gets mode 0600; an existing file keeps its mode without group and other write, and its
// owner and group when the process may set them. When the folder takes no temporary file but the file
// itself is writable, the file is rewritten in place instead (every write still checked); inPlace() then
// tells the caller, who should warn that the write was not atomic.
//
// Nothing is replaced until commit() succeeds; an object destroyed before that removes its temporary file.
//
// With keepExactOwnership the temporary must take the file's exact mode (st_mode & 07777), owner and
// group, or open() fails; it never falls back to writing in place.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/files/fileFingerprint.h"

struct stat;

class safeFileReplace {
public:
    explicit safeFileReplace(const std::string& targetPath, bool keepExactOwnership = false);
    ~safeFileReplace();
    safeFileReplace(const safeFileReplace&) = delete;
    safeFileReplace& operator=(const safeFileReplace&) = delete;

    // false when neither a temporary file nor the target itself can be opened for writing
    bool open();
    // false on any short or failed write; after a failure every later write and the commit fail too
    bool write(const void* data, std::size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    // false when a flush, sync, close or the rename failed; the original is then untouched
    // (in place: it holds what was written)
    bool commit();

    bool inPlace() const { return m_inPlace; }
    // after a successful commit: the file as it was written, to tell later whether someone changed it
    const fileFingerprint& written() const { return m_writtenFile; }
    // the file that is replaced: the target with every symbolic link followed
    const std::string& resolvedPath() const { return m_resolved; }

private:
    void abandon();

    bool takeExactOwnership(const struct stat& existing);

    std::string m_target;
    bool m_exact = false;
    std::string m_resolved;
    std::string m_temporary;
    int m_fd = -1;
    bool m_inPlace = false;
    bool m_failed = false;
    std::uint64_t m_written = 0;
    fileFingerprint::hasher m_hash;
    fileFingerprint m_writtenFile;
};
