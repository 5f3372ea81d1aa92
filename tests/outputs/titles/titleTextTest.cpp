// Display titles, the text of a title-update request and the judgement of the server's answer.

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "metadata/core/frameIds.h"
#include "metadata/core/id3v2FrameFactory.h"
#include "metadata/display/formatDisplayTitle.h"
#include "outputs/titles/titleUpdateRequest.h"
#include "tests/outputs/support/outputsTestSupport.h"

namespace {

class TitleText : public ::testing::Test {
protected:
    void TearDown() override { gOptions.resetAll(); }
    static void set(const std::string& key, const std::string& value) { gOptions.setOptions({{key, value}}); }
    // options that only a start reads are loaded from a file
    void load(const std::string& text) { gOptions.loadAll(dir.write("t.conf", text)); }
    outputsTest::tempFolder dir;
};

TEST_F(TitleText, DisplayPatterns)
{
    load("streamtitle=Radio Nine\ngenre=Jazz\nstreamurl=http://radio.invalid/\n");
    struct patternCase {
        const char* pattern;
        const char* artist;
        const char* title;
        const char* expected;
    };
    const patternCase cases[] = {
        {"%R[ - ]%N", "A", "B", "A - B"},
        {"%R[ - ]%N", "", "B", "B"},
        {"[x]%N", "A", "B", "B"},          // nothing before the bracket counts as empty
        {"%t: %N", "A", "B", "Radio Nine: B"},
        {"%g/%u", "A", "B", "Jazz/http://radio.invalid/"},
        {"100%% %N", "A", "B", "100% B"},
        {"%x%N", "A", "B", "xB"},
        {"%R[ (%A)] %N", "A", "B", "A () B"}, // the bracket follows the artist, not the empty album
        {"%A[ - ]%N", "A", "B", "B"},
        {"%[R]N", "A", "B", "B"},           // a skipped bracket keeps the pending '%'
        {"", "A", "B", ""},
    };
    for (const auto& c : cases) {
        set("displaymetadatapattern", c.pattern);
        EXPECT_EQ(formatDisplayTitle(c.artist, "", c.title, "1999", "Pop").toStdString(), c.expected)
            << "pattern " << c.pattern;
    }
}

metadata tags(const char* artist, const char* title)
{
    metadata md;
    if (*artist)
        md.addValue(ID3V2::TPE1(), id3v2FrameFactory::makeValue(ID3V2::TPE1(), {artist}));
    if (*title)
        md.addValue(ID3V2::TIT2(), id3v2FrameFactory::makeValue(ID3V2::TIT2(), {title}));
    return md;
}

TEST_F(TitleText, WhereTheTextComesFrom)
{
    struct sourceCase {
        const char* what;
        titleRecord record;
        bool useMetadata;
        const char* expected;
    };
    titleRecord tagged = titleRecord::fromFile("/music/x - y.mp3", tags(" Art ", "Song\t"), 0);
    titleRecord untagged = titleRecord::fromFile("/music/Some Song.mp3", tags("Art", ""), 0);
    // the base name is the last component without its extension, not a piece of a folder's name
    titleRecord unmatched = titleRecord::fromFile("/music/a.b/song", metadata(), 0);
    titleRecord relayed;
    relayed.title = "DJ%20Set";
    relayed.relayedTitle = true;
    titleRecord song3901;
    song3901.xmlMetadata = "<metadata><song><artist>P</artist><name>Q</name></song></metadata>";
    song3901.relayed3901 = true;
    titleRecord frames3902;
    frames3902.xmlMetadata = "<metadata><TPE1>R</TPE1><TIT2>S</TIT2></metadata>";
    frames3902.relayed3902 = true;
    titleRecord broken3901;
    broken3901.xmlMetadata = "<metadata><song>";
    broken3901.relayed3901 = true;
    const sourceCase cases[] = {
        {"tags, trimmed", tagged, true, "Art - Song"},
        {"tags switched off: the file name", tagged, false, "x - y"},
        {"no title tag: the file name", untagged, true, "Some Song"},
        {"pattern does not fit: the base name", unmatched, true, "song"},
        {"relayed text unchanged", relayed, true, "DJ%20Set"},
        {"song-style XML", song3901, true, "P - Q"},
        {"frame-id-style XML", frames3902, true, "R - S"},
        {"XML that does not parse", broken3901, true, ""},
    };
    for (const auto& c : cases) {
        set("usemetadata", c.useMetadata ? "1" : "0");
        set("metadatapattern", &c == &cases[3] ? "%R - %N.mp3" : "*/%N.*");
        EXPECT_EQ(titleUpdate::displayText(c.record).toStdString(), c.expected) << c.what;
    }
}

TEST_F(TitleText, RequestEncoding)
{
    struct requestCase {
        const char* password;
        titleRecord record;
        const char* query;
    };
    titleRecord plain = titleRecord::fromFile("/m/A & B.mp3", metadata(), 0);
    titleRecord relayed;
    relayed.relayedTitle = true;
    relayed.title = "Dj%20One+Two&x \r\n\x7f\xc3\xa9";
    const requestCase cases[] = {
        {"pa&ss word", plain, "pass=pa%26ss%20word&mode=updinfo&song=A%20%26%20B"},
        // the run of control bytes leaves as one blank
        {"p", relayed, "pass=p&mode=updinfo&song=Dj%20One+Two&x%20%20%C3%A9"},
    };
    for (const auto& c : cases) {
        const std::string request = titleUpdate::request(c.password, c.record);
        EXPECT_EQ(request, std::string("GET /admin.cgi?") + c.query +
                               " HTTP/1.0\r\nUser-Agent:Pellmoor Title Update(Mozilla)\r\n\r\n");
    }
}

TEST_F(TitleText, WhatLeavesForTheServerHasNoControlBytesAndABoundedLength)
{
    std::string euros;
    for (int i = 0; i < 400; ++i)
        euros += "\xE2\x82\xAC"; // three bytes each
    struct wireCase {
        const char* what;
        std::string text;
        std::string sent;
        bool cut;
    };
    const wireCase cases[] = {
        {"line breaks and a control byte", "line1\nline2\rline3\x01", "line1 line2 line3 ", false},
        {"a run is one blank", std::string("a\r\n\t\x7F\x1b" "b", 7), "a b", false},
        {"a zero byte", std::string("a\0b", 3), "a b", false},
        {"plain text stays", "Art - Song \xC3\xA9", "Art - Song \xC3\xA9", false},
        {"exactly the limit", std::string(1024, 'x'), std::string(1024, 'x'), false},
        {"over the limit", std::string(100000, 'y'), std::string(1024, 'y'), true},
        {"cut before a character that does not fit", euros, euros.substr(0, 1023), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        outputsTest::channelCapture log;
        EXPECT_EQ(titleUpdate::wireText(c.text), c.sent);
        EXPECT_EQ(log.ofType('W').size(), c.cut ? 1u : 0u);
    }
    // the log shows what came, escaped; the request carries what leaves
    outputsTest::channelCapture log;
    const titleRecord tagged = titleRecord::fromFile("/m/x.mp3", tags("", "line1\nline2\rline3\x01"), 0);
    const std::string request = titleUpdate::request("p", tagged);
    EXPECT_NE(request.find("&song=line1%20line2%20line3%20 HTTP/1.0"), std::string::npos) << request;
    EXPECT_EQ(log.count('I', "[QUELMARMETADATA] Metadata string [line1\\x0Aline2\\x0Dline3\\x01]"), 1);
}

TEST_F(TitleText, AnswerJudgement)
{
    struct answerCase {
        const char* answer;
        bool ok;
        const char* line;
    };
    const answerCase cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", true, "HTTP/1.0 200 OK"},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", false, "HTTP/1.0 403 Forbidden"},
        {"HTTP/1.0 403 Forbidden\ncode 200 in the body\r\n", false, "HTTP/1.0 403 Forbidden"},
        {"HTTP/1.1 200 OK\n", true, "HTTP/1.1 200 OK"},
        {"HTTP/1.0 500", false, "HTTP/1.0 500"},
        {"", true, ""},
        {"whatever", true, "whatever"},
        {"OK\r\n", false, "OK"},
        {"Status 200\r\n", true, "Status 200"},
    };
    for (const auto& c : cases) {
        std::string line;
        EXPECT_EQ(titleUpdate::answerIsSuccess(c.answer, line), c.ok) << c.answer;
        EXPECT_EQ(line, c.line);
    }
}

} // namespace
