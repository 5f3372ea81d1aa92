// The calendar file reader over arbitrary files: an input is the calendar file, loaded by the
// calendar manager as at start-up; the events it keeps then run through a few time slices and are
// listed, with an environment that only answers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "fuzz/support/quietLogger.h"
#include "fuzz/support/scratchFile.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/calendar/entries/calendarEnvironment.h"

namespace {

// 2026-03-29 00:30 UTC: a day that holds a change of summer time in much of the world
const std::time_t kStart = 1774744200;

class answeringEnvironment : public calendarEnvironment {
public:
    std::time_t clock = kStart;

    std::time_t currentTime() override { return clock; }
    bool calendarDebug() override { return true; }
    bool djCapture() override { return false; }
    int32_t shuffleOption() override { return 0; }
    void addRelay(const uniString::utf8&, int32_t) override {}
    void removeRelay(const uniString::utf8&, int32_t) override {}
    bool enableDJ(const uniString::utf8&, bool) override { return true; }
    void disableDJ(const uniString::utf8&) override {}
    bool activatePlaylist(int32_t, const uniString::utf8&, bool, int32_t, bool, int64_t, int64_t) override { return true; }
    void deactivateByCalendarID(int32_t) override {}
};

scratchFile& theFile()
{
    static scratchFile file("calendar.xml");
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    theFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = theFile().write(data, size);
    answeringEnvironment environment;
    calendarMgr calendar(environment);
    calendar.loadCalendarFile(uniString::utf8(path));
    for (const std::time_t later : {0, 3600, 86400, 8 * 86400}) {
        environment.clock = kStart + later;
        calendar.timeSlice();
    }
    calendar.listEvents();
    calendar.abortAllEvents();
    return 0;
}
