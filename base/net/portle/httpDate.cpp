/*
 * Turns the text of an HTTP date into seconds since the epoch and back. parseHttpDate starts at
 * the first digit and assigns the blank-separated words by position (day, month, year, time, zone)
 * to a dateFields whose start values are all out of range, so a word that never came fails the
 * final check. The state kept between calls is the pair of complaint times, held in atomics.
 */
#include "base/net/portle/httpDate.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// the start of the next blank-separated word, or null when none is left
const char* nextToken(const char* p) {
    while (*p && !isBlank(*p)) ++p;
    while (isBlank(*p)) ++p;
    return *p ? p : nullptr;
}

// Compares three letters, case-sensitively: "Nov" and "November" both give 10, "nov" gives -1,
// which valid then refuses.
int monthIndex(const char* word) {
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(word, kMonthNames[i], 3) == 0) return i;
    }
    return -1;
}

struct dateFields {
    int day = -1;
    int month = -1;
    int year = -1; // years since 1900
    int hours = -1;
    int minutes = -1;
    int seconds = -1;
    // 1 is httpZoneOffset's mark for an unknown zone; a date without a zone word keeps it and is
    // refused.
    int zone = 1;
};

bool readTime(const char* word, dateFields& f) {
    const char* first = std::strchr(word, ':');
    if (!first) return false;
    const char* second = std::strchr(first + 1, ':');
    if (!second) return false;
    // the word ends at the next blank; colons beyond it do not count
    for (const char* p = word; p < second; ++p) {
        if (isBlank(*p)) return false;
    }
    // atoi stops at the colon or blank and gives 0 for a part without digits; the ranges are left
    // to valid.
    f.hours = std::atoi(word);
    f.minutes = std::atoi(first + 1);
    f.seconds = std::atoi(second + 1);
    return true;
}

// Each field is checked alone, so 31 Feb passes and timegm carries it over into March, while a
// leap second (60) is refused.
bool valid(const dateFields& f) {
    return f.day >= 1 && f.day <= 31 && f.month >= 0 && f.month <= 11 && f.year >= 0 && f.year <= 2000 &&
           f.hours >= 0 && f.hours <= 23 && f.minutes >= 0 && f.minutes <= 59 && f.seconds >= 0 &&
           f.seconds <= 59 && f.zone != 1;
}

} // namespace

int httpZoneOffset(const char* zone) {
    // The text may run on behind the zone, so only its start is compared; "UTC" therefore counts
    // as UT.
    if (std::strncmp(zone, "UT", 2) == 0 || std::strncmp(zone, "GMT", 3) == 0) return 0;
    struct named {
        const char* name;
        int offset;
    };
    static const named kZones[] = {{"EDT", -14400}, {"EST", -18000}, {"CDT", -18000}, {"CST", -21600},
                                   {"MDT", -21600}, {"MST", -25200}, {"PDT", -25200}, {"PST", -28800}};
    for (const named& z : kZones) {
        if (std::strncmp(zone, z.name, 3) == 0) return z.offset;
    }
    // The chain stops at the first character that is no digit, the closing NUL included, so "+01"
    // is not read past its end.
    if ((zone[0] == '+' || zone[0] == '-') && std::isdigit(static_cast<unsigned char>(zone[1])) &&
        std::isdigit(static_cast<unsigned char>(zone[2])) && std::isdigit(static_cast<unsigned char>(zone[3])) &&
        std::isdigit(static_cast<unsigned char>(zone[4]))) {
        const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
        const int minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
        // "-0130" gives 1 * 3600 + 30 * 60 = 5400, returned as -5400.
        const int offset = hours * 3600 + minutes * 60;
        return zone[0] == '+' ? offset : -offset;
    }
    // Real offsets are whole minutes, multiples of 60, so 1 cannot be mistaken for one.
    return 1;
}

namespace {

// a client can send a bad date with every request: the complaint goes out at most once a minute
void complainRarely(std::atomic<std::int64_t>& last, const char* text) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::int64_t before = last.load();
    // Of several threads that saw the same old time, the one whose exchange succeeds prints; the
    // others leave silently.
    if (now - before < 60 || !last.compare_exchange_strong(before, now)) return;
    printf("%s", text);
}

// -60 lets the first complaint through even with a clock that stands at 0.
std::atomic<std::int64_t> gLastParsingComplaint{-60};
std::atomic<std::int64_t> gLastFormatComplaint{-60};

} // namespace

std::time_t parseHttpDate(const char* text) {
    if (!text) return 0;
    // Skipping to the first digit passes over the weekday, which is neither required nor checked.
    const char* p = text;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return 0;
    dateFields f;
    f.day = std::atoi(p);
    bool timeReadable = true;
    for (int word = 1; (p = nextToken(p)) != nullptr; ++word) {
        if (word == 1) {
            f.month = monthIndex(p);
        } else if (word == 2) {
            f.year = std::atoi(p) - 1900;
        } else if (word == 3) {
            timeReadable = readTime(p, f);
        } else if (word == 4) {
            f.zone = httpZoneOffset(p);
        } else {
            // A sixth word ends the walk but does not spoil the date: the five fields read so far
            // still decide.
            complainRarely(gLastParsingComplaint, "Parsing error converting Date !\n");
            break;
        }
    }
    if (!timeReadable || !valid(f)) {
        complainRarely(gLastFormatComplaint, "Invalid Date format!\n");
        return 0;
    }
    // "06 Nov 1994 03:49:37 EST" has the zone -18000; subtracting it adds five hours and gives
    // 08:49:37 GMT.
    std::tm broken;
    std::memset(&broken, 0, sizeof(broken));
    broken.tm_mday = f.day;
    broken.tm_mon = f.month;
    broken.tm_year = f.year;
    broken.tm_hour = f.hours;
    broken.tm_min = f.minutes;
    broken.tm_sec = f.seconds;
    // the fields are the parsed zone's wall time: GMT arithmetic, then the zone's offset
    return timegm(&broken) - f.zone;
}

char* formatHttpDate(std::time_t when, char* out, bool inGmt) {
    std::tm broken;
    std::memset(&broken, 0, sizeof(broken));
    const char* zone = "GMT";
    if (inGmt) {
        gmtime_r(&when, &broken);
    } else {
        localtime_r(&when, &broken);
        zone = broken.tm_zone ? broken.tm_zone : "";
    }
    std::snprintf(out, httpDateBufferSize, "%s, %02d %s %d %02d:%02d:%02d %s", kDayNames[broken.tm_wday % 7],
                  broken.tm_mday, kMonthNames[broken.tm_mon % 12], broken.tm_year + 1900, broken.tm_hour,
                  broken.tm_min, broken.tm_sec, zone);
    return out;
}
