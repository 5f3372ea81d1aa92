/*
 * Queues log lines between threads; one lock covers both the lines and the skip count, so a
 * dropped line and its count change together.
 */
#include "admin/logbuffer/apiLogBuffer.h"

#include <string>

#include "base/threads/stackLock.h"

void apiLogBuffer::add(const Wexo_logger::message& line) {
    stackLock guard(m_lock);
    m_lines.push_back(line);
    while (m_lines.size() > maxLines) {
        m_lines.pop_front();
        ++m_skipped;
    }
}

std::vector<Wexo_logger::message> apiLogBuffer::take() {
    stackLock guard(m_lock);
    std::vector<Wexo_logger::message> taken;
    // The extra place is for the skip warning.
    taken.reserve(m_lines.size() + 1);
    if (m_skipped != 0) taken.push_back(Wexo_logger::warningMessage(std::to_string(m_skipped) + " messages skipped."));
    taken.insert(taken.end(), m_lines.begin(), m_lines.end());
    m_lines.clear();
    m_skipped = 0;
    return taken;
}
