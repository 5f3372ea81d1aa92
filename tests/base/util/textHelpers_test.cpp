/*
 * Checks splitting, trimming, ASCII case handling, searching and taking the last part of a text.
 * Tables drive most tests, and where a helper has std::string and utf8 overloads the same row is
 * usually run through both. Several rows hold bytes above 127 or NUL, because the helpers work on
 * bytes and must leave UTF-8 sequences whole.
 */
#include <gtest/gtest.h>

#include <locale>

#include "base/util/textHelpers.h"

using uniString::utf8;

namespace {

// Brackets each piece so that one comparison shows the number of pieces, their borders and any
// empty piece, which would appear as "[]".
std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces)
        out += "[" + p + "]";
    return out;
}

std::string joined(const std::vector<utf8>& pieces) {
    std::string out;
    for (const auto& p : pieces)
        out += "[" + p.toStdString() + "]";
    return out;
}

struct splitCase {
    std::string text;
    char delimiter;
    const char* expected;
};

TEST(UtilTextHelpers, SplittingDropsEmptyPieces) {
    const splitCase cases[] = {
        {"a:b::c", ':', "[a][b][c]"},
        {":a:", ':', "[a]"},
        {"a,,b,", ',', "[a][b]"},
        {"", ',', ""},
        {",,,", ',', ""},
        {"no delimiter", ',', "[no delimiter]"},
        {"x\xC3\xA9 y", ' ', "[x\xC3\xA9][y]"},
        {std::string("a\0b", 3), '\0', "[a][b]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(joined(tokenize(c.text, c.delimiter)), c.expected);
        EXPECT_EQ(joined(splitAtChar(utf8(c.text), c.delimiter)), c.expected);
    }
}

bool isX(int c) { return c == 'x'; }

struct trimCase {
    std::string text;
    bytePredicate predicate;
    bool front;
    bool back;
    const char* expected;
};

TEST(UtilTextHelpers, TrimmingHonoursEachEnd) {
    // The literals with \xA0 are split because a hex escape takes in all hex digits that follow,
    // and "a" is one. The byte itself is not ASCII white space, so it must survive trimming.
    const trimCase cases[] = {
        {"xxaxx", isX, true, false, "axx"},
        {"xxaxx", isX, false, true, "xxa"},
        {"xxaxx", isX, true, true, "a"},
        {"xxaxx", isX, false, false, "xxaxx"},
        {"xxxx", isX, true, true, ""},
        {"", isX, true, true, ""},
        {"  \t", isSpace, true, true, ""},
        {" \t\n\v\f\r a b \r\n", isSpace, true, true, "a b"},
        {"\xA0" "a\xA0", isSpace, true, true, "\xA0" "a\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimString(c.text, c.predicate, c.front, c.back), c.expected);
        EXPECT_EQ(trimString(utf8(c.text), c.predicate, c.front, c.back).toStdString(), c.expected);
        // isSpace is overloaded, so the cast picks the version to compare with. Only rows that
        // trim white space at both ends describe what stripWhitespace does.
        if (c.predicate == static_cast<bytePredicate>(isSpace) && c.front && c.back) {
            EXPECT_EQ(stripWhitespace(c.text), c.expected);
            EXPECT_EQ(stripWhitespace(utf8(c.text)).toStdString(), c.expected);
        }
    }
}

TEST(UtilTextHelpers, CaseAndClassesAreAsciiOnly) {
    // capital A with diaeresis in UTF-8, then two ASCII capitals
    const std::string mixed = "\xC3\x84" "BC@[`{";
    // The characters @, [, ` and { are the direct neighbours of A-Z and a-z, so a range that is
    // one too wide would show here.
    EXPECT_EQ(toLower(mixed), "\xC3\x84" "bc@[`{");
    EXPECT_EQ(toLowerCopy(utf8(mixed)).toStdString(), "\xC3\x84" "bc@[`{");
    EXPECT_EQ(toLowerCopy(mixed), "\xC3\x84" "bc@[`{");
    EXPECT_EQ(toLower(utf8("AZaz09")).toStdString(), "azaz09");

    for (int b = 0; b < 256; ++b) {
        // Where char is signed, values from 128 up become negative here, so the char overloads are
        // tested with negative input as well.
        const char c = static_cast<char>(b);
        const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        const bool space = b == ' ' || (b >= 9 && b <= 13);
        EXPECT_EQ(isAlpha(c), letter) << b;
        EXPECT_EQ(isSpace(c), space) << b;
        EXPECT_EQ(isSpace(b), space) << b;
        EXPECT_EQ(toLowerChar(c), (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c) << b;
        // the locale twins agree in the classic locale
        EXPECT_EQ(isAlpha(c, std::locale::classic()), letter) << b;
        EXPECT_EQ(isSpace(c, std::locale::classic()), space) << b;
        EXPECT_EQ(toLowerChar(c, std::locale::classic()), toLowerChar(c)) << b;
    }
}

struct findCase {
    std::string text;
    std::string what;
    std::size_t start;
    std::size_t expected;
};

TEST(UtilTextHelpers, CaseInsensitiveFind) {
    const std::size_t none = std::string::npos;
    // In "aXbxB" the matches start at 1 and 3, so a search from 2 finds 3, while from 4 only one
    // character is left. An empty needle is found even at the end of the text, and a start past
    // the end finds nothing. The last row differs only in a non-ASCII byte, which is not folded.
    const findCase cases[] = {
        {"Content-Type: x", "content-type", 0, 0},
        {"aXbxB", "XB", 0, 1},
        {"aXbxB", "XB", 2, 3},
        {"aXbxB", "XB", 4, none},
        {"abc", "abcd", 0, none},
        {"abc", "", 3, 3},
        {"abc", "a", 10, none},
        {"\xC3\x84", "\xC3\xA4", 0, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.what);
        EXPECT_EQ(ciFind(c.text, c.what, c.start), c.expected);
        EXPECT_EQ(ciFind(utf8(c.text), utf8(c.what), c.start), c.expected);
    }
}

TEST(UtilTextHelpers, EqualityAndLastParts) {
    EXPECT_TRUE(stringEquals(utf8("abc"), "abc"));
    EXPECT_FALSE(stringEquals(utf8("abc"), "ABC"));
    EXPECT_FALSE(stringEquals(utf8("abc"), "ab"));
    // The lengths must agree too: a trailing NUL makes three bytes, which do not equal the two of
    // "ab".
    EXPECT_FALSE(stringEquals(utf8(std::string("ab\0", 3)), "ab"));
    // A null pointer compares like an empty text.
    EXPECT_TRUE(stringEquals(utf8(), nullptr));
    EXPECT_FALSE(stringEquals(utf8("a"), nullptr));
    EXPECT_TRUE(stringEquals(std::string("x"), "x"));
    EXPECT_EQ(lineEnd(), "\n");

    struct lastCase {
        const char* text;
        const char* set;
        const char* afterLast;
        const char* afterLastExact;
    };
    // The first helper cuts after the last character that is in the set and returns the whole text
    // when there is none. The exact one looks for the set as one string and returns nothing when
    // it is absent, so "a/b\c" with the set "/\" gives "c" and "".
    const lastCase cases[] = {
        {"dir/", "/", "", ""},
        {"a/b/c", "/", "c", "c"},
        {"bare", "/", "bare", ""},
        {"C:\\x\\y.mp3", "\\", "y.mp3", "y.mp3"},
        {"a/b\\c", "/\\", "c", ""},
        {"a--b--c", "--", "c", "c"},
        {"", "/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(textAfterLast(c.text, c.set).toStdString(), c.afterLast);
        EXPECT_EQ(textAfterLastExact(c.text, c.set).toStdString(), c.afterLastExact);
    }
}

} // namespace
