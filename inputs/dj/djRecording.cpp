#include "inputs/dj/djRecording.h"

bool djRecording::open(const std::string& path)
{
    close();
    m_file.reset(std::fopen(path.c_str(), "wbe"));
    return isOpen();
}

void djRecording::write(const void* bytes, std::size_t n)
{
    // a full disk costs the recording, never the broadcast
    if (m_file && n)
        (void)std::fwrite(bytes, 1, n, m_file.get());
}

void djRecording::close() { m_file.reset(); }
