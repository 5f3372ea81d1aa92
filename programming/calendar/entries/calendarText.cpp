/*
 * Checks and converts the texts of calendar events and keeps no state between calls. The
 * conversions take any text and fall back to a value, while requireCalendarText refuses by
 * throwing.
 */
#include "programming/calendar/entries/calendarText.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

#include "base/text/unicode/unicodeWalk.h"

// For example, "-7x" gives -7 and "3000000000" is clamped to INT_MAX.
int leadingDecimal(const std::string& text)
{
    // strtoll saturates on overflow, which the clamp then keeps
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool isCalendarText(const uniString::utf8& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned int codePoint = 0;
        const std::size_t length = uniString::wellFormedUtf8Length(text.data() + i, text.size() - i, &codePoint);
        // A length of 0 marks malformed bytes. Leaving at once also matters for the loop, since i
        // would not advance.
        if (length == 0 || codePoint < 0x20 || codePoint == 0xFFFE || codePoint == 0xFFFF)
            return false;
        i += length;
    }
    // An empty text ends up here as well, which is why requireCalendarText tests for it
    // separately.
    return true;
}

void requireCalendarText(const uniString::utf8& text, const std::string& what)
{
    if (text.empty())
        throw std::runtime_error(what + " cannot be empty");
    if (!isCalendarText(text))
        throw std::runtime_error(what + " must be UTF-8 text without control characters");
}

uint32_t inheritableChoice(const std::string& text)
{
    if (text == "1")
        return 1;
    if (text == "0")
        return 0;
    return 2;
}

const char* inheritableChoiceText(uint32_t choice)
{
    switch (choice) {
    case 0:
        return "0";
    case 1:
        return "1";
    default:
        return "inherit";
    }
}
