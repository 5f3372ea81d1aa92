/*
 * Converts calendar dates, times of day and durations between text and broken-down time records,
 * and compares records by date alone. Reading splits the text, demands exactly three pieces and
 * stores the numbers without a range check; writing turns the fields back into zero-filled text. A
 * date and a time of day can share one record, but the date has to be read first, because
 * parseDate clears the time as well.
 */
#include "programming/calendar/entries/calendarDates.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/util/textHelpers.h"
#include "programming/calendar/entries/calendarText.h"

namespace {

int clampToInt(long long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::string zeroFilled(long long value, int width)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
    return buffer;
}

} // namespace

bool parseDate(std::tm& record, const std::string& text)
{
    std::memset(&record, 0, sizeof record);
    const std::vector<std::string> pieces = tokenize(text, '/');
    if (pieces.size() != 3)
        return false;
    // Widened before the subtraction, since a hugely negative year would overflow an int, then
    // clamped back into range. 2011/07/09 gives tm_year 111, tm_mon 6 and tm_mday 9.
    record.tm_year = clampToInt(static_cast<long long>(leadingDecimal(pieces[0])) - 1900);
    record.tm_mon = clampToInt(static_cast<long long>(leadingDecimal(pieces[1])) - 1);
    record.tm_mday = leadingDecimal(pieces[2]);
    // -1 leaves it to mktime to work out whether daylight saving applies on that date.
    record.tm_isdst = -1;
    return true;
}

bool parseTimeOfDay(std::tm& record, const std::string& text)
{
    const std::vector<std::string> pieces = tokenize(text, ':');
    if (pieces.size() != 3)
        return false;
    record.tm_hour = leadingDecimal(pieces[0]);
    record.tm_min = leadingDecimal(pieces[1]);
    record.tm_sec = leadingDecimal(pieces[2]);
    return true;
}

bool dateAfter(const std::tm& a, const std::tm& b)
{
    // Nothing is normalised here, so 2011/02/31 counts as later than 2011/02/28 and earlier than
    // 2011/03/01.
    if (a.tm_year != b.tm_year)
        return a.tm_year > b.tm_year;
    if (a.tm_mon != b.tm_mon)
        return a.tm_mon > b.tm_mon;
    return a.tm_mday > b.tm_mday;
}

bool sameDate(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

std::string formatTmFields(const std::tm& r)
{
    return "year:" + std::to_string(r.tm_year) + ",mon:" + std::to_string(r.tm_mon) +
           ",mday:" + std::to_string(r.tm_mday) + ",hour:" + std::to_string(r.tm_hour) +
           ",min:" + std::to_string(r.tm_min) + ",sec:" + std::to_string(r.tm_sec) +
           ",isdst:" + std::to_string(r.tm_isdst) + ",wday:" + std::to_string(r.tm_wday) +
           ",yday:" + std::to_string(r.tm_yday);
}

std::string formatDate(const std::tm& r)
{
    return zeroFilled(static_cast<long long>(r.tm_year) + 1900, 4) + "/" +
           zeroFilled(static_cast<long long>(r.tm_mon) + 1, 2) + "/" + zeroFilled(r.tm_mday, 2);
}

std::string formatTimeOfDay(const std::tm& r)
{
    return zeroFilled(r.tm_hour, 2) + ":" + zeroFilled(r.tm_min, 2) + ":" + zeroFilled(r.tm_sec, 2);
}

std::string formatDuration(int64_t seconds)
{
    // 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds: 01:02:05.
    return zeroFilled(seconds / 3600, 2) + ":" + zeroFilled((seconds % 3600) / 60, 2) + ":" +
           zeroFilled(seconds % 60, 2);
}

int64_t secondsOfDay(const std::tm& r)
{
    return static_cast<int64_t>(r.tm_hour) * 3600 + static_cast<int64_t>(r.tm_min) * 60 + r.tm_sec;
}
