#pragma once
// One configuration file (the main file, an include or the inherited server file) open for reading.
// A setting may name a FIFO, a device or a folder: opened the ordinary way a FIFO blocks start-up and
// /dev/zero never ends, so the file is read only when it is a regular file of at most config::maxFileBytes.

#include <cstdint>
#include <string>
#include <utility>

#include "base/files/regularFile.h"
#include "base/text/unicode/uniString.h"

class configFile {
public:
    // notFound is any failure to open; errorText() tells which
    enum class failure { none, notFound, notRegular, tooLarge };

    explicit configFile(const uniString::utf8& path);

    // none when the file is open
    failure why() const { return m_failure; }
    // the system's text for a failure to open ("No such file or directory", "Permission denied")
    const std::string& errorText() const { return m_errorText; }
    // true when nothing is at the path
    bool missing() const { return m_missing; }
    // device and inode, which tell an include cycle
    std::pair<uint64_t, uint64_t> identity() const { return m_identity; }
    // a file that grew past the limit while it was read; reading has stopped there
    bool grewTooLarge() const;

    // one read takes at most 4095 bytes, up to and including the next line feed; false at the end
    bool readLine(std::string& line);

private:
    uniqueFile m_file;
    failure m_failure = failure::none;
    std::string m_errorText;
    bool m_missing = false;
    std::pair<uint64_t, uint64_t> m_identity{0, 0};
    uint64_t m_bytes = 0;
};
