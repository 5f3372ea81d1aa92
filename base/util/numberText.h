#pragma once
// Values as text through a default-formatted output string stream.

#include <string>

std::string toString(unsigned long long value);
std::string toString(unsigned long value);
std::string toString(float value);  // at most six significant digits, %g style
std::string toString(double value); // as float
std::string toString(short value);
std::string toString(unsigned int value);
std::string toString(int value);
std::string toString(long value);
std::string toString(long long value);
std::string toString(unsigned short value);
std::string toString(bool value); // "1" or "0"

// the value of one hexadecimal digit (either case), or -1 for any other byte
int hexDigitValue(char c);

// lower-case hexadecimal, no prefix, no leading zeros
std::string toHexString(unsigned short value);
std::string toHexString(int value); // the 32-bit pattern: -1 gives ffffffff
