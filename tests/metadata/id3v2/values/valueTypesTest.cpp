// The value types behind every frame: how a string list fills them, their text form and
// the element with attributes sent to servers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "metadata/core/id3v2FrameFactory.h"
#include "metadata/core/metaValue.h"

namespace {

using list = std::vector<uniString::utf8>;

// L({}) gives an empty list, which differs from L({""}), a list with one empty string.
list L(std::initializer_list<const char*> items)
{
    list out;
    for (const char* i : items)
        out.emplace_back(i);
    return out;
}

// One frame built from strings, with the two renderings expected of it.
struct valueCase {
    const char* name;
    const char* frameId;
    // The order is the one the frame's type expects. GEOB takes MIME type, file name, description
    // and data, so "a.txt" ends up as filename and "notes" as id.
    list strings;
    // The text form is a single value even when the frame holds several: "a" for the three strings
    // of TPE1. For a genre it is the first entry's reference, 17 for "(17)Rock", and so empty for
    // the free text "Rock".
    const char* text;
    // Holds one element for each value, so three for the TPE1 row, and may be empty when there is
    // nothing to send.
    const char* xml;
};

void PrintTo(const valueCase& c, std::ostream* os)
{
    *os << c.name;
}

class valueForms : public ::testing::TestWithParam<valueCase> {};

TEST_P(valueForms, textAndXml)
{
    const valueCase& c = GetParam();
    // The factory picks the value's type from the frame ID and fills it from the strings;
    // everything after this goes through the common interface.
    auto value = id3v2FrameFactory::makeValue(c.frameId, c.strings);
    EXPECT_EQ(value->toText().toStdString(), c.text);
    EXPECT_EQ(value->toXML(c.frameId).toStdString(), c.xml);
    // the plain element always carries the escaped text form alone
    EXPECT_EQ(value->toElement(c.frameId).toStdString(),
              "<" + std::string(c.frameId) + ">" + xmlEscapeUtf8(value->toText()).toStdString() + "</" + c.frameId +
                  ">");
    // a clone renders the same, also after the original is gone
    auto copy = value->clone();
    // Rendered to a string of its own before the original is destroyed. A clone that still pointed
    // into the original would then differ or trip a memory checker.
    const std::string before = value->toXML(c.frameId).toStdString();
    value.reset();
    EXPECT_EQ(copy->toXML(c.frameId).toStdString(), before);
}

// Types differ in what they do with too few strings: COMM with two gives an empty element, TXXX
// with one gives none, WXXX with one keeps its id, and POPM without a counter still writes the
// empty counter element. Empty pieces of a part are dropped before the number is taken, so "/12"
// is number 12 without a total. "(17)(18)Eurodisco" makes two genres, and the text belongs to the
// second. A timestamp keeps its digits as written, so "2004-7-5" is not padded, and a separator at
// its very end is ignored.
const valueCase kValueCases[] = {
    {"textTitle", "TIT2", L({"Song"}), "Song", "<TIT2>Song</TIT2>"},
    {"textEscaped", "TIT2", L({"A&B <x> \"q\" 'a'"}), "A&B <x> \"q\" 'a'",
     "<TIT2>A&amp;B &lt;x&gt; &quot;q&quot; &apos;a&apos;</TIT2>"},
    {"textSeveralStrings", "TPE1", L({"a", "b", "c"}), "a", "<TPE1>a</TPE1><TPE1>b</TPE1><TPE1>c</TPE1>"},
    {"textEmpty", "TENC", L({}), "", ""},
    {"lowerCaseIdIsText", "txxx", L({"d", "v"}), "d", "<txxx>d</txxx><txxx>v</txxx>"},
    {"unknownIdIsText", "RVA2", L({"x"}), "x", "<RVA2>x</RVA2>"},
    {"genreReferenceAndText", "TCON", L({"(17)Rock"}), "17", "<TCON v1=\"17\">Rock</TCON>"},
    {"genreTwoReferences", "TCON", L({"(17)(18)Eurodisco"}), "17",
     "<TCON v1=\"17\"></TCON><TCON v1=\"18\">Eurodisco</TCON>"},
    {"genreFreeText", "TCON", L({"Rock"}), "", "<TCON>Rock</TCON>"},
    {"genreDoubledParenthesis", "TCON", L({"((Jazz"}), "", "<TCON>(Jazz</TCON>"},
    {"genreLeadingBlanks", "TCON", L({"  Pop"}), "", "<TCON>Pop</TCON>"},
    {"genreEmptyParentheses", "TCON", L({"Rock()"}), "", "<TCON>Rock</TCON>"},
    {"genreRxIsPlainReference", "TCON", L({"(RX)"}), "RX", "<TCON v1=\"RX\"></TCON>"},
    {"genreTwoStrings", "TCON", L({"(17)", "Pop"}), "17", "<TCON v1=\"17\"></TCON><TCON>Pop</TCON>"},
    {"timestampToMinute", "TDRC", L({"2004-07-15T10:30"}), "2004-07-15T10:30",
     "<TDRC><year>2004</year><month>07</month><day>15</day><hour>10</hour><minute>30</minute></TDRC>"},
    {"timestampYear", "TDOR", L({"2004"}), "2004", "<TDOR><year>2004</year></TDOR>"},
    {"timestampYearAndSeparator", "TDRC", L({"2004-"}), "2004", "<TDRC><year>2004</year></TDRC>"},
    {"timestampShortParts", "TDRC", L({"2004-7-5"}), "2004-7-5",
     "<TDRC><year>2004</year><month>7</month><day>5</day></TDRC>"},
    {"timestampFull", "TDRC", L({"2004-06-05T12:30:00"}), "2004-06-05T12:30:00",
     "<TDRC><year>2004</year><month>06</month><day>05</day><hour>12</hour><minute>30</minute>"
     "<second>00</second></TDRC>"},
    {"timestampEmpty", "TDRC", L({""}), "", ""},
    {"partWithTotal", "TRCK", L({"3/12"}), "3", "<TRCK total=\"12\">3</TRCK>"},
    {"partAlone", "TPOS", L({"3"}), "3", "<TPOS>3</TPOS>"},
    {"partEmptyNumberDropped", "TRCK", L({"/12"}), "12", "<TRCK>12</TRCK>"},
    {"partExtraPiecesIgnored", "TRCK", L({"3/12/x"}), "3", "<TRCK total=\"12\">3</TRCK>"},
    {"userText", "TXXX", L({"replaygain_track_gain", "-3.20 dB"}), "-3.20 dB",
     "<TXXX id=\"replaygain_track_gain\">-3.20 dB</TXXX>"},
    {"userTextWithoutText", "TXXX", L({"desc"}), "", ""},
    {"userTextEscapedDescription", "TXXX", L({"a&b\"c'd", "v"}), "v", "<TXXX id=\"a&amp;b&quot;c&apos;d\">v</TXXX>"},
    {"comment", "COMM", L({"eng", "d", "hi"}), "hi", "<COMM language=\"eng\" id=\"d\">hi</COMM>"},
    {"commentTooShort", "COMM", L({"eng", "d"}), "", "<COMM></COMM>"},
    {"lyrics", "USLT", L({"eng", "", "la la"}), "la la", "<USLT language=\"eng\">la la</USLT>"},
    {"lyricsWithoutText", "USLT", L({"eng", "d", ""}), "", ""},
    {"userUrl", "WXXX", L({"home", "http://x/?a&b"}), "http://x/?a&b", "<WXXX id=\"home\">http://x/?a&amp;b</WXXX>"},
    {"userUrlOnlyDescription", "WXXX", L({"home"}), "", "<WXXX id=\"home\"></WXXX>"},
    {"userUrlEmpty", "WXXX", L({}), "", ""},
    {"popularimeter", "POPM", L({"a@b", "128", "7"}), "128",
     "<POPM><email>a@b</email><rating>128</rating><counter>7</counter></POPM>"},
    {"popularimeterWithoutCounter", "POPM", L({"a@b", "128"}), "128",
     "<POPM><email>a@b</email><rating>128</rating><counter></counter></POPM>"},
    {"popularimeterEmpty", "POPM", L({}), "", ""},
    {"picture", "APIC", L({"image/png", "3", "cover", "AAEC"}), "AAEC",
     "<APIC mime=\"image/png\" id=\"cover\" type=\"3\">AAEC</APIC>"},
    {"pictureEmpty", "APIC", L({}), "", "<APIC></APIC>"},
    {"cdIdentifier", "MCDI", L({"AQID"}), "AQID", "<MCDI>AQID</MCDI>"},
    {"uniqueFileId", "UFID", L({"http://owner", "MTIz"}), "MTIz", "<UFID id=\"http://owner\">MTIz</UFID>"},
    {"object", "GEOB", L({"text/plain", "a.txt", "notes", "eA=="}), "eA==",
     "<GEOB mime=\"text/plain\" id=\"notes\" filename=\"a.txt\">eA==</GEOB>"},
    {"private", "PRIV", L({"owner", "AAA="}), "AAA=", "<PRIV id=\"owner\">AAA=</PRIV>"},
};

INSTANTIATE_TEST_SUITE_P(metadata, valueForms, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An input the value's type refuses, with the complete text of the exception.
struct parseFailure {
    const char* name;
    const char* frameId;
    const char* input;
    // The reader's log line wraps this same text: the unclosedGenre row in
    // tagReaderMalformedTest.cpp expects "TCON tag " before it and " in file " with the path after
    // it.
    const char* message;
};

void PrintTo(const parseFailure& c, std::ostream* os)
{
    *os << c.name;
}

class valueParseFailures : public ::testing::TestWithParam<parseFailure> {};

TEST_P(valueParseFailures, throwTheText)
{
    const parseFailure& c = GetParam();
    // Caught by hand because the wording is under test as well as the type. An exception of
    // another type leaves the body and googletest reports it as a failure.
    try {
        id3v2FrameFactory::makeValue(c.frameId, L({c.input}));
        // Reached only when the input was accepted. FAIL records the failure and returns from the
        // test.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

// The year needs exactly four digits, and the message depends on where the count goes wrong: "04"
// ends too early, "20045" has a fifth digit, and "200-07" meets the separator after three. Later
// parts take one or two digits, so "2004-123" fails at the third. A separator may end the input,
// as "2004-" in the table above shows, but another separator straight after it, as in "2004--05",
// means the month has no digits.
const parseFailure kParseFailures[] = {
    {"genreUnclosedReference", "TCON", "(17", "fromStringList badly formed TCON data (17"},
    {"genreLoneParenthesis", "TCON", "(", "fromStringList badly formed TCON data ("},
    {"yearTwoDigits", "TDRC", "04", "Wrong digit count for year"},
    {"yearFiveDigits", "TDRC", "20045", "Year has too many digits"},
    {"yearSlash", "TDRC", "2004/07", "Unexpected character while processing year"},
    {"yearThreeDigitsThenDash", "TDRC", "200-07", "Year has the wrong digit count"},
    {"monthMissing", "TDRC", "2004--05", "No digits for month"},
    {"monthTooLong", "TDOR", "2004-123", "Month has too many digits"},
    {"daySeparatorWrong", "TDRC", "2004-07-15-", "Unexpected character while processing day"},
    {"hourMissing", "TDRC", "2004-07-15T:30", "No digits for hour"},
    {"minuteTooLong", "TDRC", "2004-07-15T10:300", "Minute has too many digits"},
    {"secondLetter", "TDRC", "2004-07-15T10:30:5x", "Unexpected character while processing second"},
    {"secondTooLong", "TDRC", "2004-07-15T10:30:555", "Second has too many digits"},
};

INSTANTIATE_TEST_SUITE_P(metadata, valueParseFailures, ::testing::ValuesIn(kParseFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// dynamic_cast gives null when the factory made another type. The value returned by makeValue
// lives until the end of the whole statement, so the raw pointer from get() is still valid when it
// is compared.
TEST(metadataFrameFactory, typesFollowTheTable)
{
    EXPECT_NE(dynamic_cast<metadata::metaValue<ID3V2::userText_t>*>(id3v2FrameFactory::makeValue("TXXX", L({"d", "v"})).get()), nullptr);
    EXPECT_NE(dynamic_cast<metadata::metaValue<ID3V2::part_t>*>(id3v2FrameFactory::makeValue("TPOS", L({"1"})).get()), nullptr);
    EXPECT_NE(dynamic_cast<metadata::metaValue<ID3V2::timestamp_t>*>(id3v2FrameFactory::makeValue("TDOR", L({"1999"})).get()), nullptr);
    EXPECT_NE(dynamic_cast<metadata::metaValue<ID3V2::genreList>*>(id3v2FrameFactory::makeValue("TCON", L({"Pop"})).get()), nullptr);
    // Frame IDs are matched with their case, so "txxx" is not the user text frame and becomes a
    // plain list of strings.
    EXPECT_NE(dynamic_cast<textListValue*>(id3v2FrameFactory::makeValue("txxx", L({"d", "v"})).get()), nullptr);
}

TEST(metadataFrameFactory, prototypeIsNotChangedByMakingValues)
{
    const metadata::metaValue<ID3V2::userText_t> prototype;
    // The prototype is const and serves only to create a new value. The first string is the
    // description and the second the text, hence "v" below, while the prototype itself must still
    // render as empty.
    const auto made = prototype.createFromStringList(L({"d", "v"}));
    EXPECT_EQ(made->toText().toStdString(), "v");
    EXPECT_EQ(prototype.toText().toStdString(), "");
}

} // namespace
