/*
 * Thins out a failure that repeats: linesFor compares the text with the last one and holds it
 * back, reports the count so far, or flushes the old text and starts anew. The caller does the
 * logging.
 */
#include "audio/decodethread/repeatedFailureLog.h"

#include <utility>

repeatedFailureLog::repeatedFailureLog() : repeatedFailureLog([] { return std::chrono::steady_clock::now(); }) {}

repeatedFailureLog::repeatedFailureLog(clock now, std::chrono::steady_clock::duration interval)
    : m_now(std::move(now)), m_interval(interval)
{
}

std::string repeatedFailureLog::repeatLine(const std::string& text, uint64_t repeats)
{
    return text + " (repeated " + std::to_string(repeats) + (repeats == 1 ? " time)" : " times)");
}

std::vector<std::string> repeatedFailureLog::linesFor(const std::string& text)
{
    const auto now = m_now();
    if (m_any && text == m_lastText) {
        ++m_heldBack;
        if (now - m_lastLogged < m_interval)
            return {};
        // The count includes this call: with a 10 s interval, the same failure at 0, 4, 8 and 12 s
        // gives the text, nothing, nothing, then "repeated 3 times".
        std::vector<std::string> lines{repeatLine(text, m_heldBack)};
        m_heldBack = 0;
        m_lastLogged = now;
        return lines;
    }
    std::vector<std::string> lines = flush();
    lines.push_back(text);
    m_any = true;
    m_lastText = text;
    m_lastLogged = now;
    m_heldBack = 0;
    return lines;
}

std::vector<std::string> repeatedFailureLog::flush()
{
    std::vector<std::string> lines;
    if (m_any && m_heldBack > 0)
        lines.push_back(repeatLine(m_lastText, m_heldBack));
    // After a flush the same text counts as new and is logged at once.
    m_any = false;
    m_heldBack = 0;
    m_lastText.clear();
    return lines;
}
