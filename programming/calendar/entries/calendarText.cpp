#include "programming/calendar/entries/calendarText.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

namespace {

// the code point of the sequence at i, or -1 when the bytes there are not well-formed UTF-8
long decodeOne(const uniString::utf8& text, std::size_t& i)
{
    const unsigned int lead = text[i++];
    if (lead < 0x80)
        return lead;
    unsigned int count;
    unsigned long value;
    unsigned long smallest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return -1;
    }
    for (unsigned int k = 0; k < count; ++k, ++i) {
        if (i >= text.size() || (text[i] & 0xC0) != 0x80)
            return -1;
        value = (value << 6) | (text[i] & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    return static_cast<long>(value);
}

} // namespace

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
        const long codePoint = decodeOne(text, i);
        if (codePoint < 0x20 || codePoint == 0xFFFE || codePoint == 0xFFFF)
            return false;
    }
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
