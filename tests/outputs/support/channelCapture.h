#pragma once
// The log lines of the output channels (stream and titles) for one test: while the capture lives the
// channels' hook keeps every line, posted on whatever thread, and the process logger sees none of them.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/logCapture.h"

class logChannel;

namespace outputsTest {

class channelCapture {
public:
    channelCapture();
    ~channelCapture();
    channelCapture(const channelCapture&) = delete;
    channelCapture& operator=(const channelCapture&) = delete;

    std::vector<testSupport::logLine> lines() const;
    std::vector<testSupport::logLine> problems() const;
    std::vector<std::string> ofType(char type) const;
    int count(char type, const std::string& text) const;
    // lines whose text holds the fragment
    std::vector<testSupport::logLine> matching(const std::string& fragment) const;
    // waits up to seconds for a line holding the fragment
    bool waitFor(const std::string& fragment, double seconds) const;
    void clear();

private:
    void keep(char type, const std::string& text);

    std::vector<logChannel*> m_channels;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_added;
    std::vector<testSupport::logLine> m_lines;
};

} // namespace outputsTest
