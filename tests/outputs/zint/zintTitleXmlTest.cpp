// The framed endpoint's title documents: a relayed title arrives URL-encoded and leaves as text.

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "outputs/zint/zintTitleXml.h"

namespace {

TEST(FramedTitleXml, RelayedTitlesLeaveDecoded)
{
    struct textCase {
        const char* arrived;
        const char* shown;
    };
    const textCase cases[] = {
        {"DJ+Soak+Set+1", "DJ Soak Set 1"},  // the title page's form encoding
        {"Relay%20Tune", "Relay Tune"},      // the relay's escapes
        {"a%2Bb", "a+b"},                    // a plus the source meant
        {"%E2%82%AC+5", "\xE2\x82\xAC 5"},   // UTF-8 in escapes
        {"100%", "100%"},                    // a broken escape stays as it came
        {"Tom%26Jerry", "Tom&amp;Jerry"},    // decoded, then escaped for XML
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrived);
        titleRecord t;
        t.title = uniString::utf8(c.arrived);
        t.relayedTitle = true;
        const std::string song = zintTitleXml::songForm(t).toStdString();
        const std::string frameId = zintTitleXml::frameIdForm(t).toStdString();
        EXPECT_NE(song.find(std::string("<name>") + c.shown + "</name>"), std::string::npos) << song;
        EXPECT_NE(frameId.find(c.shown), std::string::npos) << frameId;
        if (std::string(c.arrived).find('+') != std::string::npos && std::string(c.shown).find('+') == std::string::npos) {
            EXPECT_EQ(song.find('+'), std::string::npos) << song;
            EXPECT_EQ(frameId.find('+'), std::string::npos) << frameId;
        }
    }
    gOptions.resetAll();
}

} // namespace
