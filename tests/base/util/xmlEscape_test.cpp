/*
 * Checks the two XML escapers, first against tables of exact output and then by letting xmllint
 * parse what they produce. Both replace the five markup characters and drop control characters
 * that XML forbids. They differ in text beyond ASCII: one can turn code points into numeric
 * references, the other keeps valid UTF-8 and refers only to bytes that are not part of it.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "base/util/fileHelpers.h"
#include "base/util/xmlEscape.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

using testSupport::tempFolder;

namespace {

struct escapeCase {
    const char* name;
    std::string input;
    bool entitiesOnly;
    std::string expected;
};

// The length is given because the text holds a NUL, at which a plain literal would end. The "c"
// stands apart so that it is not read as a further digit of \x1F.
const std::string kControls("a\0b\x01\x08\x0B\x0C\x0E\x1F" "c", 10);

TEST(UtilXmlEscape, MarkupControlsAndCodePoints) {
    // A valid sequence becomes one reference: E2 82 AC gives 2 * 4096 + 2 * 64 + 44 = 8364. In a
    // malformed one each byte is taken as Latin-1, so E2 82 alone gives 226 and 130. With
    // entitiesOnly set, bytes above 127 pass unchanged, but controls are still dropped.
    const escapeCase cases[] = {
        {"markup", "a<b>&'\"", false, "a&lt;b&gt;&amp;&apos;&quot;"},
        {"markup, entities only", "a<b>&'\"", true, "a&lt;b&gt;&amp;&apos;&quot;"},
        {"latin-1 byte", "caf\xE9", false, "caf&#233;"},
        {"latin-1 byte, entities only", "caf\xE9", true, "caf\xE9"},
        {"utf8 two bytes is one reference", "caf\xC3\xA9", false, "caf&#233;"},
        {"utf8 euro", "\xE2\x82\xAC", false, "&#8364;"},
        {"utf8 four bytes", "\xF0\x9F\x98\x80!", false, "&#128512;!"},
        {"utf8 kept, entities only", "\xE2\x82\xAC<", true, "\xE2\x82\xAC&lt;"},
        {"cut sequence is latin-1", "\xE2\x82", false, "&#226;&#130;"},
        {"overlong is latin-1", "\xC0\xAF", false, "&#192;&#175;"},
        {"encoded surrogate is latin-1", "\xED\xA0\x80", false, "&#237;&#160;&#128;"},
        {"beyond unicode is latin-1", "\xF4\x90\x80\x80", false, "&#244;&#144;&#128;&#128;"},
        {"lone continuation", "\x80x", false, "&#128;x"},
        {"non-characters dropped", "a\xEF\xBF\xBE\xEF\xBF\xBF" "b", false, "ab"},
        {"controls dropped", kControls, false, "abc"},
        {"controls dropped, entities only", kControls, true, "abc"},
        {"tab lf cr kept", "\t\n\r", false, "\t\n\r"},
        {"del kept", "\x7F", false, "\x7F"},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmlEscape(c.input, c.entitiesOnly), c.expected);
    }
    // A map filled by hand must equal the shared one and hold just the five markup characters.
    xmlEscapeMapType own;
    fillXmlEscapeMap(own);
    EXPECT_EQ(own, gXmlEscapeMap);
    EXPECT_EQ(own.size(), 5u);
}

TEST(UtilXmlEscape, AnswerEscapeKeepsUtf8AndRefersToOtherBytes) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"markup", "a<b>&'\"", "a&lt;b&gt;&amp;&apos;&quot;"},
        {"utf8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"latin-1 byte", "caf\xE9", "caf&#233;"},
        {"cut sequence", "x\xE2\x82", "x&#226;&#130;"},
        {"overlong", "\xC0\xAF", "&#192;&#175;"},
        {"encoded surrogate", "\xED\xA0\x80", "&#237;&#160;&#128;"},
        {"non-characters dropped", "a\xEF\xBF\xBE\xEF\xBF\xBF" "b", "ab"},
        {"controls dropped", kControls, "abc"},
        {"tab lf cr kept", "\t\n\r", "\t\n\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answerEscape(c.input), c.expected);
    }
}

// What a real XML parser makes of the escaped text, for every kind of title.
TEST(UtilXmlEscape, AnswersStayWellFormedForAnyTitle) {
    // Without the parser there is nothing to compare with, so the test is skipped, not failed.
    if (testSupport::runShell("command -v xmllint >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "xmllint not installed";
    tempFolder folder;

    std::string everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.push_back(static_cast<char>(b));
    struct titleCase {
        const char* name;
        std::string title;
        std::string parsedBack; // the text the parser reads, as UTF-8
    };
    // Expected texts are UTF-8 whatever the input was: the stray bytes E2 82 are read back as
    // U+00E2 and U+0082, written C3 A2 C2 82. Of an ESC sequence only the ESC goes, and "[0m"
    // stays as plain text.
    const titleCase titles[] = {
        {"markup", "Tom & Jerry <live> \"x\" 'y'", "Tom & Jerry <live> \"x\" 'y'"},
        {"utf8", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga \xF0\x9F\x8E\xB5", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga \xF0\x9F\x8E\xB5"},
        {"latin-1", "Bj\xF6rk", "Bj\xC3\xB6rk"},
        {"controls", std::string("a\0\x01\x1B[0m\x7F" "b", 9), "a[0m\x7F" "b"},
        {"broken utf8", "\xE2\x82 \xED\xA0\x80", "\xC3\xA2\xC2\x82 \xC3\xAD\xC2\xA0\xC2\x80"},
        {"every byte", everyByte, ""},
    };
    // The lambda fixes the second argument so that both escapers fit the same function pointer
    // type.
    const struct {
        const char* name;
        std::string (*escape)(const std::string&);
    } escapers[] = {
        {"references", [](const std::string& text) { return xmlEscape(text, false); }},
        {"answer", answerEscape},
    };
    for (const auto& e : escapers)
    for (const auto& t : titles) {
        SCOPED_TRACE(std::string(e.name) + ": " + t.name);
        // The title is used both as an attribute and as element text, because an unescaped double
        // quote would only break the attribute.
        const std::string document =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<t a=\"" + e.escape(t.title) + "\">" +
            e.escape(t.title) + "</t>\n";
        folder.write("doc.xml", document);
        const std::string doc = testSupport::quoted(folder.file("doc.xml"));
        EXPECT_EQ(testSupport::runShell("xmllint --noout " + doc + " 2>/dev/null").status, 0) << document;

        // An empty expectation marks a title that is checked for being well-formed only.
        if (t.parsedBack.empty())
            continue;
        const std::string out = folder.file("text.out");
        ASSERT_EQ(testSupport::runShell("xmllint --xpath 'string(/t)' " + doc + " > " + testSupport::quoted(out) + " 2>/dev/null").status, 0);
        // the tool ends its output with a line break
        EXPECT_EQ(readFileToString(out), t.parsedBack + "\n");
    }
}

} // namespace
