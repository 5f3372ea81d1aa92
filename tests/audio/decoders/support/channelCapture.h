#pragma once
// The lines of one log channel for one test: the channel's hook keeps them, in order, as they are
// posted, and the channel goes back to the process logger at the end.

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/logChannel.h"
#include "tests/support/logCapture.h"

namespace testSupport {

class channelCapture {
public:
    explicit channelCapture(logChannel& channel) : m_channel(channel)
    {
        m_channel.setHook([this](char type, const std::string& text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(logLine{type, text});
        });
    }
    ~channelCapture() { m_channel.setHook({}); }
    channelCapture(const channelCapture&) = delete;
    channelCapture& operator=(const channelCapture&) = delete;

    std::vector<logLine> lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::vector<std::string> ofType(char type) const
    {
        std::vector<std::string> texts;
        for (const logLine& line : lines())
            if (line.type == type)
                texts.push_back(line.text);
        return texts;
    }
    int count(char type, const std::string& text) const
    {
        int n = 0;
        for (const logLine& line : lines())
            n += line.type == type && line.text == text;
        return n;
    }
    int countPrefix(const std::string& prefix) const
    {
        int n = 0;
        for (const logLine& line : lines())
            n += line.text.rfind(prefix, 0) == 0;
        return n;
    }

private:
    logChannel& m_channel;
    mutable std::mutex m_lock;
    std::vector<logLine> m_lines;
};

} // namespace testSupport
