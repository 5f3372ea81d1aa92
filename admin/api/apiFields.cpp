/*
 * Reads a decimal number from a form value without failing or overflowing; " 12ab" gives 12.
 */
#include "admin/api/apiFields.h"

#include <cctype>
#include <limits>

int32_t numberOf(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    const int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    // Digits stop counting once the value reaches 2147483648, so it stays far inside 64 bits.
    // "-99999999999" stops at 9999999999, is negated and ends as the 32-bit minimum.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        if (value < limit) value = value * 10 + (text[at] - '0');
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
