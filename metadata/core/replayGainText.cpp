/*
 * Checks a gain text by hand, character by character, and copies its numeric part into a separate
 * string that a stream then converts. The scan decides what is accepted, so the stream never sees
 * words, hexadecimal or a unit. The warning function repeats the same test on a tag set and logs
 * only when a gain text exists and fails it.
 */
#include "metadata/core/replayGainText.h"

#include "metadata/core/logExcerpt.h"
#include "metadata/metadataLog.h"

#include <cmath>
#include <cstddef>
#include <locale>
#include <sstream>

namespace {

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// the digits from i on, appended to number; how many there were
std::size_t takeDigits(const std::string& s, std::size_t& i, std::string& number)
{
    const std::size_t start = i;
    for (; i < s.size() && isAsciiDigit(s[i]); ++i)
        number += s[i];
    return i - start;
}

} // namespace

bool parseReplayGain(const std::string& s, double& gain)
{
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    // For " -6.52 dB" this collects "-6.52"; the blanks and the unit are only stepped over. "-6,52
    // dB" stops at the comma and fails the final end-of-text check.
    std::string number;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        number += s[i++];
    std::size_t digits = takeDigits(s, i, number);
    if (i < s.size() && s[i] == '.') {
        number += s[i++];
        digits += takeDigits(s, i, number);
    }
    // Digits on either side of the point will do: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        number += s[i++];
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            number += s[i++];
        if (takeDigits(s, i, number) == 0)
            return false;
    }
    while (i < s.size() && isBlank(s[i]))
        ++i;
    if (i + 1 < s.size() && (s[i] == 'd' || s[i] == 'D') && (s[i + 1] == 'b' || s[i + 1] == 'B'))
        i += 2;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    if (i != s.size())
        return false;

    std::istringstream in(number);
    // The classic locale keeps the point as decimal sign whatever the global locale says.
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    // An exponent too large for a double, as in "1e999", ends here, before gain is touched.
    if (in.fail() || !std::isfinite(value))
        return false;
    gain = value;
    return true;
}

void warnOfUnreadableGain(const metadata& tags, const uniString::utf8& path)
{
    const uniString::utf8* text = tags.replayGainText();
    double scratch = 0.0;
    if (text && !parseReplayGain(text->toStdString(), scratch))
        metadataLog().warning("[METADATA] Replay gain \"" + logExcerpt(*text) + "\" of " + logPath(path) +
                              " is not a number, the file plays without gain");
}
