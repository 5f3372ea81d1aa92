/*
 * Collects the lines that the stream and titles log channels write while the object lives, so that
 * a test can search them. The constructor hooks both channels, each hook passes its line to one
 * list guarded by a mutex, and the destructor takes the hooks off again. Most searches filter a
 * copy of the list and so hold no lock while they compare; the timed wait scans the list itself
 * and sleeps until a line is added.
 */
#include "tests/outputs/support/channelCapture.h"

#include <chrono>

#include "base/logging/logChannel.h"
#include "base/util/clock.h"
#include "outputs/log/streamLog.h"
#include "outputs/log/titlesLog.h"

namespace outputsTest {

using testSupport::logLine;

channelCapture::channelCapture() : m_channels{&streamLog(), &titlesLog()}
{
    // The hook captures this, so the object must stay at its address for as long as the hook is
    // set.
    for (logChannel* c : m_channels)
        c->setHook([this](char type, const std::string& text) { keep(type, text); });
}

channelCapture::~channelCapture()
{
    // Empty hooks go in before the lock and the list are destroyed, since a later line would
    // otherwise reach a dead object.
    for (logChannel* c : m_channels)
        c->setHook({});
}

void channelCapture::keep(char type, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(logLine{type, text, wallClockSeconds()});
    m_added.notify_all();
}

std::vector<logLine> channelCapture::lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

std::vector<logLine> channelCapture::problems() const
{
    std::vector<logLine> result;
    for (const auto& line : lines())
        if (line.type == 'E' || line.type == 'W')
            result.push_back(line);
    return result;
}

std::vector<std::string> channelCapture::ofType(char type) const
{
    std::vector<std::string> texts;
    for (const auto& line : lines())
        if (line.type == type)
            texts.push_back(line.text);
    return texts;
}

// Counts lines whose whole text is equal, unlike the search by fragment.
int channelCapture::count(char type, const std::string& text) const
{
    int n = 0;
    for (const auto& line : lines())
        if (line.type == type && line.text == text)
            ++n;
    return n;
}

std::vector<logLine> channelCapture::matching(const std::string& fragment) const
{
    std::vector<logLine> found;
    for (const auto& line : lines())
        if (line.text.find(fragment) != std::string::npos)
            found.push_back(line);
    return found;
}

bool channelCapture::waitFor(const std::string& fragment, double seconds) const
{
    // The deadline is fixed once, so unrelated lines that wake the wait do not prolong it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        // Scanning under the lock before sleeping finds lines logged before the call, and none can
        // slip in between the scan and the wait, which releases the lock as it goes to sleep.
        for (const auto& line : m_lines)
            if (line.text.find(fragment) != std::string::npos)
                return true;
        if (m_added.wait_until(guard, until) == std::cv_status::timeout)
            return false;
    }
}

void channelCapture::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

} // namespace outputsTest
