#pragma once
// The text of a track-gain tag as a number of dB. Taggers write "-6.52 dB", "-6.52 db", "+4.25dB"
// or the bare number; anything else ("inf", "nan", "0x10", "-6,52 dB", "abc") is no gain at all
// rather than 0 dB, so a damaged tag never passes for a measured one.

#include <string>

#include "metadata/core/metadata.h"

// the POSIX locale's decimal number (leading blanks, optional sign, digits with an optional
// point and exponent), then optional blanks and an optional "dB" in any case, then nothing but
// blanks; false for any other text and for a result that is not finite
bool parseReplayGain(const std::string& text, double& gain);

// one warning naming the file when its tags hold a replay-gain text that is not a number
void warnOfUnreadableGain(const metadata& tags, const uniString::utf8& path);
