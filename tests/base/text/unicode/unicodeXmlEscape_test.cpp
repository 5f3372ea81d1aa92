#include <gtest/gtest.h>

#include "base/text/unicode/uniString.h"
#include "tests/base/text/unicode/testBytes.h"

using namespace uniString;

namespace {

struct escapeCase {
    const char* name;
    std::string input;
    std::string expected;
};

const escapeCase kEscapeCases[] = {
    {"markup", "a<b&\"'>", "a&lt;b&amp;&quot;&apos;&gt;"},
    {"multi-byte passes", "\xC3\xA9<\xF0\x9F\x98\x80", "\xC3\xA9&lt;\xF0\x9F\x98\x80"},
    {"tab lf cr kept", "a\tb\nc\rd", "a\tb\nc\rd"},
    {"controls dropped", std::string("a\0b\x01\x08\x0B\x0C\x1F" "c", 9), "abc"},
    {"del kept", "a\x7F", "a\x7F"},
    {"already escaped is escaped again", "&amp;", "&amp;amp;"},
    {"empty", "", ""},
};

// The three widths must agree on text that all of them can hold.
TEST(UnicodeXmlEscape, AllWidthsEscapeAndDropControls) {
    for (const auto& c : kEscapeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmlEscapeUtf8(utf8(c.input)).toStdString(), c.expected);

        const utf32 wide = decodeUtf8String(c.input, false);
        const utf32 expectedWide = decodeUtf8String(c.expected, false);
        EXPECT_EQ(hexOf(xmlEscapeUtf32(wide)), hexOf(expectedWide));
        EXPECT_EQ(hexOf(xmlEscapeUtf16(utf32ToUtf16(wide, false, true))),
                  hexOf(utf32ToUtf16(expectedWide, false, true)));
    }
}

TEST(UnicodeXmlEscape, TablesHoldTheFiveEntities) {
    EXPECT_EQ(gUtf8EntityTable.size(), 5u);
    EXPECT_EQ(gUtf16EntityTable.size(), 5u);
    EXPECT_EQ(gUtf32EntityTable.size(), 5u);
    EXPECT_EQ(gUtf8EntityTable.at('\'').toStdString(), "&apos;");
    EXPECT_EQ(gUtf32EntityTable.at('"'), decodeUtf8String(std::string("&quot;"), false));

    // an explicit table replaces the built-in one
    utf8EntityTable own{{'x', utf8("[x]")}};
    EXPECT_EQ(escapeWithTable(utf8("x<\x01"), own).toStdString(), "[x]<");

    // units compare as stored: markup stored byte-exchanged is not replaced
    const utf16 exchanged = utf32ToUtf16(points32({'<'}), false, false);
    EXPECT_EQ(xmlEscapeUtf16(exchanged), exchanged);
}

} // namespace

namespace {

// Stored byte-exchanged, U+0100 looks like the control 0x0001 and '<' like U+3C00: told the order,
// the escaper must judge the real characters.
TEST(UnicodeXmlEscape, ByteExchangedTextKeepsItsCharactersAndEscapesItsMarkup) {
    const utf16 exchanged = utf32ToUtf16(points32({0x100, 0x200, '<', 0x01, 'a'}), false, false);
    EXPECT_EQ(hexOf(xmlEscapeUtf16(exchanged, false)),
              hexOf(utf32ToUtf16(decodeUtf8String(std::string("\xC4\x80\xC8\x80&lt;a"), false), false, false)));
}

} // namespace
