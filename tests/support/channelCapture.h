#pragma once
// The lines of one or more log channels for one test: the capture is the channels' hook while it
// lives, so their lines reach it in posting order and never the process logger. The hooks are
// empty again after it.

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "base/logging/logChannel.h"
#include "tests/support/capturedLines.h"

namespace testSupport {

class channelCapture : public capturedLines {
public:
    explicit channelCapture(logChannel& channel) : channelCapture({&channel}) {}
    explicit channelCapture(std::initializer_list<logChannel*> channels);
    ~channelCapture() override;
    channelCapture(const channelCapture&) = delete;
    channelCapture& operator=(const channelCapture&) = delete;

    std::vector<logLine> lines() const override;
    void clear() override;
    bool waitFor(const std::string& fragment, double seconds) const override;

private:
    void add(char type, const std::string& text);

    std::vector<logChannel*> m_channels;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_added;
    std::vector<logLine> m_lines;
};

} // namespace testSupport
