#pragma once
// A new file beside the one it is to replace, under a name the caller gives, created so that nobody can
// have prepared it (createExclusiveFile, mode 0600). It is removed when destroyed unless it replaced its
// target. finish() and replaceTarget() are separate steps so that the caller can close the file it read
// from in between and name each failure in its own words.

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/files/regularFile.h"

class temporaryFile {
public:
    temporaryFile(std::string name, std::string target);
    ~temporaryFile();
    temporaryFile(const temporaryFile&) = delete;
    temporaryFile& operator=(const temporaryFile&) = delete;

    // false with errno set when the name exists or cannot be made
    bool open();
    std::FILE* stream() const { return m_file.get(); }
    const std::string& name() const { return m_name; }
    // false on a short write
    bool write(const void* data, std::size_t size);
    // flushes, syncs and closes the file; false when any of them failed
    bool finish();
    // renames the finished file over its target; false (the target untouched) when that failed
    bool replaceTarget();

private:
    std::string m_name;
    std::string m_target;
    uniqueFile m_file;
    bool m_created = false;
};
