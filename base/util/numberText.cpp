/*
 * Turns numbers into text by writing each into a fresh string stream, so no format flags carry
 * over between calls, and gives the value of a single hexadecimal digit.
 */
#include "base/util/numberText.h"

#include <sstream>

namespace {

template <typename T>
std::string streamed(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

template <typename T>
std::string streamedHex(T value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

} // namespace

std::string toString(unsigned long long value) { return streamed(value); }
std::string toString(unsigned long value) { return streamed(value); }
std::string toString(float value) { return streamed(value); }
std::string toString(double value) { return streamed(value); }
std::string toString(short value) { return streamed(value); }
std::string toString(unsigned int value) { return streamed(value); }
std::string toString(int value) { return streamed(value); }
std::string toString(long value) { return streamed(value); }
std::string toString(long long value) { return streamed(value); }
std::string toString(unsigned short value) { return streamed(value); }
// Needs no stream; a default-formatted one would print the same digit.
std::string toString(bool value) { return value ? "1" : "0"; }

std::string toHexString(unsigned short value) { return streamedHex(value); }
std::string toHexString(int value) { return streamedHex(static_cast<unsigned int>(value)); }

// Each range becomes an offset: 'b' gives 'b' - 'a' + 10 = 11 and 'B' gives the same. The -1
// cannot collide with a digit, whose value is 0 to 15.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
