/*
 * Compares the text that toString and toHexString make of numbers with fixed expected strings,
 * including the limits of several integer types. One table holds the cases, and a failure prints
 * the name of its case.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstddef>

#include "base/util/numberText.h"

namespace {

struct numberCase {
    const char* name;
    // Converted while the table is built, so the argument's type, set by a cast or suffix where
    // needed, picks the conversion.
    std::string text;
    const char* expected;
};

TEST(UtilNumberText, EveryTypeUsesTheDefaultStreamFormat) {
    // Floating-point cases follow the stream default of six significant digits: 1234567.0 rounds
    // to 1.23457e+06, and 0.0001 stays plain while 0.00001 turns into 1e-05, since exponents below
    // -4 use scientific form. Hex of -1 shows the 32-bit two's complement, ffffffff.
    const numberCase cases[] = {
        {"bool true", toString(true), "1"},
        {"bool false", toString(false), "0"},
        {"int negative", toString(-42), "-42"},
        {"int min", toString(INT_MIN), "-2147483648"},
        {"unsigned int max", toString(UINT_MAX), "4294967295"},
        {"short negative", toString(static_cast<short>(-7)), "-7"},
        {"unsigned short", toString(static_cast<unsigned short>(65535)), "65535"},
        {"long", toString(-9000000000L), "-9000000000"},
        {"long long min", toString(LLONG_MIN), "-9223372036854775808"},
        {"unsigned long size", toString(static_cast<std::size_t>(12345678901ul)), "12345678901"},
        {"unsigned 64-bit max", toString(ULLONG_MAX), "18446744073709551615"},
        {"int64", toString(static_cast<std::int64_t>(-1)), "-1"},
        {"uint64", toString(static_cast<std::uint64_t>(1) << 40), "1099511627776"},
        {"float tenth", toString(0.1f), "0.1"},
        {"float half", toString(0.5f), "0.5"},
        {"float ten million", toString(1e7f), "1e+07"},
        {"double rounded", toString(1234567.0), "1.23457e+06"},
        {"double fraction", toString(300.5), "300.5"},
        {"double zero", toString(0.0), "0"},
        {"double small", toString(0.0001), "0.0001"},
        {"double tiny", toString(0.00001), "1e-05"},
        {"double negative", toString(-2.25), "-2.25"},
        {"hex int", toHexString(255), "ff"},
        {"hex int minus one", toHexString(-1), "ffffffff"},
        {"hex int no padding", toHexString(0x3901), "3901"},
        {"hex short zero", toHexString(static_cast<unsigned short>(0)), "0"},
        {"hex short max", toHexString(static_cast<unsigned short>(0xFFFF)), "ffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected) << c.name;
}

} // namespace
