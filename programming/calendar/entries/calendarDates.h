#pragma once
// Dates and times of day of calendar events: reading them from their text forms, comparing dates,
// and writing them back. A record is the POSIX broken-down time; parsed values are kept as given,
// out of range or not (mktime normalises them where a point in time is needed).

#include <cstdint>
#include <ctime>
#include <string>

// "Y/M/D": clears the whole record, then with exactly three pieces stores year - 1900, month - 1
// and day, and the daylight-saving flag -1; false (record all zero) for any other count of pieces
bool parseDate(std::tm& record, const std::string& text);
// "H:M:S": with exactly three pieces stores hour, minute and second; otherwise the record is untouched
bool parseTimeOfDay(std::tm& record, const std::string& text);

// a's date is later than b's (year, then month, then day of month, raw fields)
bool dateAfter(const std::tm& a, const std::tm& b);
bool sameDate(const std::tm& a, const std::tm& b);

// every raw field in decimal, for debug lines
std::string formatTmFields(const std::tm& record);
// 2011/07/09
std::string formatDate(const std::tm& record);
// 09:05:00
std::string formatTimeOfDay(const std::tm& record);
// 01:30:00; 100 hours or more give a longer first field
std::string formatDuration(int64_t seconds);

// hour * 3600 + minute * 60 + second, without overflow
int64_t secondsOfDay(const std::tm& record);
