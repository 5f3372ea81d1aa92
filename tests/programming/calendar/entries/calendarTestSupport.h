#pragma once
// Shared by the calendar tests: a recording environment and readable times; the log capture, the
// time-zone scope and folders come from tests/support.

#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "programming/calendar/calendarLog.h"
#include "programming/calendar/entries/calendarEnvironment.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"
#include "tests/support/timeZone.h"

namespace calendarTest {

// Records every call; what enableDJ and activatePlaylist answer is set by the test.
class fakeEnvironment : public calendarEnvironment {
public:
    std::time_t clock = 0;
    bool debugOn = false;
    bool capture = true;
    int32_t shuffle = 1;
    std::set<std::string> knownDJs;
    bool playlistAccepted = true;
    std::vector<std::string> calls;

    std::time_t currentTime() override { return clock; }
    bool calendarDebug() override { return debugOn; }
    bool djCapture() override { return capture; }
    int32_t shuffleOption() override { return shuffle; }
    void addRelay(const uniString::utf8& url, int32_t priority) override
    {
        if (url.empty())
            throw std::runtime_error("Url is empty");
        calls.push_back("addRelay " + url.toStdString() + " " + std::to_string(priority));
    }
    void removeRelay(const uniString::utf8& url, int32_t priority) override
    {
        calls.push_back("removeRelay " + url.toStdString() + " " + std::to_string(priority));
    }
    bool enableDJ(const uniString::utf8& djName, bool archive) override
    {
        calls.push_back("enableDJ " + djName.toStdString() + (archive ? " archive" : " live"));
        return knownDJs.count(djName.toStdString()) != 0;
    }
    void disableDJ(const uniString::utf8& djName) override { calls.push_back("disableDJ " + djName.toStdString()); }
    bool activatePlaylist(int32_t calendarId, const uniString::utf8& name, bool loop, int32_t priority, bool shuffleOn,
                          int64_t duration, int64_t now) override
    {
        calls.push_back("activatePlaylist id=" + std::to_string(calendarId) + " " + name.toStdString() +
                        " loop=" + (loop ? "1" : "0") + " prio=" + std::to_string(priority) +
                        " shuffle=" + (shuffleOn ? "1" : "0") + " dur=" + std::to_string(duration) +
                        " now=" + std::to_string(now));
        return playlistAccepted;
    }
    void deactivateByCalendarID(int32_t calendarId) override
    {
        calls.push_back("deactivateByCalendarID " + std::to_string(calendarId));
    }
};

using testSupport::capturedLines;
using testSupport::channelCapture;
using testSupport::logLine;
using testSupport::timeZone;

const char* const kUtc = "UTC0";
// central European time: summer time from the last Sunday of March 02:00 to the last Sunday of October 03:00
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// "YYYY-MM-DD HH:MM:SS" in the current zone, or in UTC with a trailing 'Z'
inline std::time_t at(const std::string& text)
{
    std::tm record{};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &record.tm_year, &record.tm_mon, &record.tm_mday,
                    &record.tm_hour, &record.tm_min, &record.tm_sec) != 6)
        throw std::invalid_argument("bad time in test: " + text);
    record.tm_year -= 1900;
    record.tm_mon -= 1;
    if (!text.empty() && text.back() == 'Z')
        return timegm(&record);
    record.tm_isdst = -1;
    return std::mktime(&record);
}

inline std::tm localRecord(std::time_t when)
{
    std::tm record{};
    localtime_r(&when, &record);
    return record;
}

using testSupport::readFile;
using testSupport::tempFolder;

} // namespace calendarTest
