#pragma once
// The most recent log lines, kept for the admin interface's log view. The logger thread appends,
// the main thread takes; every line is taken once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/logging/message.h"
#include "base/threads/mutex.h"

class apiLogBuffer {
public:
    static constexpr std::size_t maxLines = 100;

    apiLogBuffer() = default;
    apiLogBuffer(const apiLogBuffer&) = delete;
    apiLogBuffer& operator=(const apiLogBuffer&) = delete;

    // keeps a copy; beyond maxLines the oldest line goes and is counted
    void add(const Wexo_logger::message& line);
    // the held lines, oldest first, and the buffer empty; when lines were dropped since the last take,
    // a warning "N messages skipped." stamped now comes first
    std::vector<Wexo_logger::message> take();

private:
    Wexo_namespace::mutex m_lock;
    std::deque<Wexo_logger::message> m_lines;
    uint32_t m_skipped = 0;
};
