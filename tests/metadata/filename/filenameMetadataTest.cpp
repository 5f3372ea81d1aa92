// File-name patterns: one table of names, patterns and the tokens or the exact error.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "metadata/filename/filenameMetadata.h"

namespace {

using tokens = std::map<std::string, std::string>;

// One pattern applied to one name. A row with an error leaves expected empty, and the test then
// compares the message alone.
struct patternCase {
    const char* name;
    const char* pattern;
    const char* input;
    tokens expected;     // when error is empty
    const char* error;   // the exact message, empty on success
};

void PrintTo(const patternCase& c, std::ostream* os)
{
    *os << c.name;
}

class patterns : public ::testing::TestWithParam<patternCase> {};

// Each row gets a new parser, since tokens outlive a failed parse and would otherwise leak into
// the next row. Compiling and matching share one try block because both report through
// std::runtime_error; the message tells which of them failed.
TEST_P(patterns, yieldTokensOrTheError)
{
    const patternCase& c = GetParam();
    filenameMetadata parser;
    std::string error;
    try {
        parser.setPattern(uniString::utf8(c.pattern));
        parser.parse(uniString::utf8(c.input));
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // Compared on success too: an unexpected exception then shows its message against the empty
    // string.
    EXPECT_EQ(error, c.error);
    if (!*c.error) {
        tokens got;
        // Copied into a std::map of plain strings, so the comparison does not depend on the order
        // in which the parser holds its tokens.
        for (const auto& t : parser.getTokens())
            got[t.first.toStdString()] = t.second.toStdString();
        EXPECT_EQ(got, c.expected);
    }
}

// Matching runs from the end of the name to its start, which explains most results. "A - B - C"
// with "%R - %N" gives C to the title and "A - B" to the artist. Where two symbols meet, the right
// one takes a single code point: "ABC" with "%R%N" gives AB and C. "Song 12345" with "%N %Y" takes
// 2345 as the year, then meets the 1 where a blank is due and fails. Messages quote the pattern in
// compiled form, with %N as %TIT2, up to the point reached.
const patternCase kPatternCases[] = {
    // the default pattern
    {"defaultWithDashes", "*/%N.*", "/music/Artist - Title.mp3", {{"TIT2", "Artist - Title"}}, ""},
    {"defaultRelative", "*/%N.*", "music/Title.mp3", {{"TIT2", "Title"}}, ""},
    {"defaultWithoutFolder", "*/%N.*", "Title.mp3", {}, "Premature end of data (*/)"},
    {"defaultAtRoot", "*/%N.*", "/Title.mp3", {}, "Premature end of data (*)"},
    {"defaultWithoutExtension", "*/%N.*", "/a/b", {}, "Premature end of data (*/%TIT2.)"},
    {"defaultEmptyTitle", "*/%N.*", "/m/.mp3", {}, ""},
    {"defaultMultiByte", "*/%N.*", "/m/Caf\xC3\xA9 \xE6\x9D\xB1.ogg", {{"TIT2", "Caf\xC3\xA9 \xE6\x9D\xB1"}}, ""},
    // other patterns
    {"nearestDelimiterWins", "*/%R - %N.*", "/m/A - B - C.mp3", {{"TPE1", "A - B"}, {"TIT2", "C"}}, ""},
    {"artistAlbumTitle", "*/%R - %A - %N.*", "/m/Art - Alb - Tit.ogg",
     {{"TALB", "Alb"}, {"TIT2", "Tit"}, {"TPE1", "Art"}}, ""},
    {"optionalSeparatorPresent", "%R[ - ]%N", "Artist - Title", {{"TPE1", "Artist"}, {"TIT2", "Title"}}, ""},
    {"optionalSeparatorAbsent", "%R[ - ]%N", "Title", {{"TPE1", "Titl"}, {"TIT2", "e"}}, ""},
    {"optionalArtistPresent", "[%R - ]%N", "Artist - Title", {{"TPE1", "Artist"}, {"TIT2", "Title"}}, ""},
    {"optionalArtistAbsent", "[%R - ]%N", "Title", {{"TIT2", "Title"}}, ""},
    {"optionalTwoSymbols", "[%R - %A - ]%N", "A - B - C", {{"TPE1", "A"}, {"TALB", "B"}, {"TIT2", "C"}}, ""},
    {"digitsNextToTitle", "%N%#", "Title12", {{"TIT2", "Title1"}}, ""},
    {"digitsAfterBlank", "%N %#", "Title 12", {{"TIT2", "Title"}}, ""},
    {"twoSymbolsMeet", "%R%N", "ABC", {{"TPE1", "AB"}, {"TIT2", "C"}}, ""},
    {"twoSymbolsOneCodePoint", "%R%N", "A", {}, "Premature end of data (%TPE1)"},
    {"wildcardBeforeTitle", "*%N", "xyz", {{"TIT2", "z"}}, ""},
    {"wildcardAfterTitle", "%N*", "xyz", {{"TIT2", "xy"}}, ""},
    {"optionalYearPresent", "%N[ (%Y)]", "Song (1999)", {{"TIT2", "Song"}, {"TYER", "1999"}}, ""},
    {"optionalYearAbsent", "%N[ (%Y)]", "Song", {{"TIT2", "Song"}}, ""},
    {"optionalYearNotAYear", "%N[ (%Y)]", "Song (live)", {{"TIT2", "Song (live)"}}, ""},
    {"laterTitleOverwrites", "%N - %N", "A - B", {{"TIT2", "B"}}, ""},
    {"emptyLaterTitleNotStored", "%N - %N", "A - ", {{"TIT2", "A"}}, ""},
    {"titleTrimmed", "%N", "  spaced  ", {{"TIT2", "spaced"}}, ""},
    {"leadingTrackNumber", "%# - %N", "01 - Title", {{"TIT2", "Title"}}, ""},
    {"digitsThenTitle", "%#%N", "01Title2", {{"TIT2", "Title2"}}, ""},
    {"genreAndYear", "%G/%N %Y", "Jazz/Song 1999", {{"TCON", "Jazz"}, {"TIT2", "Song"}, {"TYER", "1999"}}, ""},
    {"literalPercent", "%N 100%%", "Song 100%", {{"TIT2", "Song"}}, ""},
    {"yearInLongerRunTakesLastFour", "*%Y", "x12345", {{"TYER", "2345"}}, ""},
    {"yearSkipsData", "%N %Y", "Song 12345", {}, "Parse error, data skipped to find symbol (%TIT2 ) (Song 1)"},
    {"yearNotFound", "%N %Y", "Song 12a34", {}, "Parse error, symbol not found (%TIT2 %YEAR) (Song 12a34)"},
    {"literalYearNotFound", "%N (%Y)", "Title", {}, "Parse error, symbol not found (%TIT2 (%YEAR)) (Title)"},
    {"missingSeparator", "%R - %N", "Title", {}, "Premature end of data (%TPE1 - )"},
    {"extensionNotAtEnd", "%N.mp3", "Title.mp3x", {}, "Parse error, data skipped to find symbol (%TIT2.mp3) (Title.mp3x)"},
    {"dataBeyondPattern", "x%N", "abxTitle", {}, "Data extends beyond pattern (ab)"},
    {"optionalOnEmptyName", "[%N]", "", {}, "Premature end of data ([%TIT2])"},
    {"emptyPatternEmptyName", "", "", {}, ""},
    {"emptyPatternWithName", "", "abc", {}, "Data extends beyond pattern (abc)"},
    // compile errors
    {"unknownLetter", "%x", "a", {}, "Unknown symbol %x"},
    {"unknownPunctuation", "%!", "a", {}, "Unknown symbol %33"},
    {"trailingPercent", "a%", "a", {}, "Bad pattern. Trailing %"},
    {"unterminatedOptional", "[a", "a", {}, "Unterminated optional sequence in pattern"},
    {"unmatchedClose", "a]", "a", {}, "Unmatched ']' in pattern"},
    {"nestedOptional", "[[a]]", "a", {}, "Optional sequences cannot be nested in pattern"},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(metadata, patterns, ::testing::ValuesIn(kPatternCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(metadataFilenamePattern, badUnicodeIsReported)
{
    filenameMetadata parser;
    parser.setPattern(uniString::utf8("%N"));
    // 0xE9 opens a three-byte UTF-8 sequence, but the name ends there. Names and patterns are both
    // checked, each when it is handed over.
    EXPECT_THROW(parser.parse(uniString::utf8("Caf\xE9")), uniString::badUnicodeData);
    // 0xFF cannot occur anywhere in UTF-8, so the pattern is rejected even though its %N is valid.
    EXPECT_THROW(parser.setPattern(uniString::utf8("%N\xFF")), uniString::badUnicodeData);
}

TEST(metadataFilenamePattern, failedParseKeepsEarlierTokens)
{
    filenameMetadata parser;
    parser.setPattern(uniString::utf8("%R - %N"));
    parser.parse(uniString::utf8("A - B"));
    // The name lacks the " - " separator, so the match fails. The two tokens of the earlier parse
    // stay as they were, which means that tokens being present is no sign that the latest parse
    // succeeded; only the absence of an exception is.
    EXPECT_THROW(parser.parse(uniString::utf8("nothing")), std::runtime_error);
    EXPECT_EQ(parser.countTokens(), 2u);
    EXPECT_EQ(parser[uniString::utf8("TIT2")].toStdString(), "B");
}

TEST(metadataFilenamePattern, tokenAccessors)
{
    filenameMetadata parser;
    parser.setPattern(uniString::utf8("%N"));
    parser.parse(uniString::utf8("Song"));
    // Reading through operator[] inserts an empty entry for an unknown name, as std::map does, so
    // a mere lookup raises countTokens from 1 to 2.
    EXPECT_EQ(parser[uniString::utf8("TPE1")].toStdString(), "");
    EXPECT_EQ(parser.countTokens(), 2u); // the empty entry now counts
    parser.deleteToken(uniString::utf8("TPE1"));
    // TALB was never stored, and deleting it has no effect: only the removal of TPE1 lowers the
    // count to 1.
    parser.deleteToken(uniString::utf8("TALB"));
    EXPECT_EQ(parser.countTokens(), 1u);
}

} // namespace
