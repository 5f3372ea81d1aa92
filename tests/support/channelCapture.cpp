/*
 * Gathers the lines of several channels into one vector under m_lock: the hooks call add, which
 * appends and wakes waitFor, while lines hands out a copy.
 */
#include "tests/support/channelCapture.h"

#include <chrono>

#include "base/util/clock.h"

namespace testSupport {

channelCapture::channelCapture(std::initializer_list<logChannel*> channels) : m_channels(channels)
{
    // The hook holds a bare this, so the destructor has to empty it before the object goes.
    for (logChannel* channel : m_channels)
        channel->setHook([this](char type, const std::string& text) { add(type, text); });
}

channelCapture::~channelCapture()
{
    for (logChannel* channel : m_channels)
        channel->setHook({});
}

void channelCapture::add(char type, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back({type, text, wallClockSeconds()});
    m_added.notify_all();
}

std::vector<logLine> channelCapture::lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

void channelCapture::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

bool channelCapture::waitFor(const std::string& fragment, double seconds) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The wait releases m_lock while it sleeps, so add can get in; a line already there returns at
    // once.
    return m_added.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
        for (const auto& line : m_lines)
            if (line.text.find(fragment) != std::string::npos)
                return true;
        return false;
    });
}

} // namespace testSupport
