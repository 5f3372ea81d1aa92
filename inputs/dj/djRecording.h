#pragma once
// The copy of a DJ's stream that the account asks for, byte for byte as received. Opening a new one
// closes the open one first, so a stream that changes its type keeps at most one file open.

#include <cstdint>
#include <string>

#include "base/files/regularFile.h"

class djRecording {
public:
    // false when the file cannot be made; the stream goes on without a recording
    bool open(const std::string& path);
    void write(const void* bytes, std::size_t n);
    void close();
    bool isOpen() const { return static_cast<bool>(m_file); }

private:
    uniqueFile m_file;
};
