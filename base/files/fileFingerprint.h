#pragma once
// What a file was when the station last read or wrote it: its size, modification time, inode and a
// hash of its bytes, enough to tell that someone else changed it since. An operator's file that
// changed on disk is never overwritten.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

class fileFingerprint {
public:
    // a hash of bytes written or read in pieces
    class hasher {
    public:
        void add(const void* data, std::size_t size);
        std::uint64_t value() const { return m_value; }

    private:
        std::uint64_t m_value = 14695981039346656037ull;
    };

    // nothing taken: the station never looked at the file, and no check holds it back
    fileFingerprint() = default;
    // the file did not exist
    static fileFingerprint absent();
    // the file with this status held the bytes that gave this hash
    static fileFingerprint of(const struct stat& status, std::uint64_t hash);
    // the file at path as it is now (links followed); absent when there is none, not taken when it
    // cannot be read
    static fileFingerprint ofPath(const std::string& path);

    bool taken() const { return m_taken; }
    // True when the station's view of the file is out of date: a file exists at path and it is not
    // the one taken (also when none existed then). A file that is gone now has nothing to lose.
    bool changedOnDisk(const std::string& path) const;

    bool operator==(const fileFingerprint& other) const;
    bool operator!=(const fileFingerprint& other) const { return !(*this == other); }

private:
    bool m_taken = false;
    bool m_exists = false;
    std::uint64_t m_size = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::int64_t m_modifiedSeconds = 0;
    std::int64_t m_modifiedNanoseconds = 0;
    std::uint64_t m_hash = 0;
};
