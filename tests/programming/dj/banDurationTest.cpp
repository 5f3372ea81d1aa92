// How an operator's ban length and a DJ's login text are read.

#include <gtest/gtest.h>

#include <string>

#include "programming/dj/banDuration.h"
#include "programming/dj/djLogin.h"

namespace {

TEST(BanDuration, ReadsSignedFieldsAndClampsToTenYears) {
    const struct {
        const char* text;
        int32_t seconds;
    } cases[] = {
        {"01:00:00", 3600},
        {"00:15:00", 900},
        {"1:2:3", 3723},
        {"15", 15 * 3600},                  // a lone field is hours
        {"0:90", 90 * 60},                  // missing seconds are 0
        {"-00:10:00", -600},                // the sign covers every field, not only the hours
        {"  +2:00:30", 7230},
        {"-1:30:00", -5400},
        {"x", 0},
        {"", 0},
        {"1:x:5", 3605},                    // an unparsable field is 0, the others still count
        {"12abc:00:00", 12 * 3600},         // strtoll takes the leading digits
        {"1:00:00:99", 3600},               // a fourth field is not read
        {"99999999:00:00", 315360000},      // 32 bits would overflow here
        {"-99999999:00:00", -315360000},
        {"99999999999999999999:0:0", 315360000},
        {"-99999999999999999999:-99999999999999999999:0", -315360000},
        {"87600:00:00", 315360000},         // exactly the limit
        {"87600:00:01", 315360000},
    };
    for (const auto& c : cases) EXPECT_EQ(parseBanDuration(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(DJLogin, SplitsAtTheFirstColon) {
    const struct {
        const char* text;
        bool split;
        const char* name;
        const char* password;
    } cases[] = {
        {"alice:pw", true, "alice", "pw"},
        {"alice:p:w", true, "alice", "p:w"},
        {":pw", true, "", "pw"},
        {"alice:", true, "alice", ""},
        {"alice", false, "kept", "kept"},
        {"", false, "kept", "kept"},
    };
    for (const auto& c : cases) {
        uniString::utf8 name("kept"), password("kept");
        EXPECT_EQ(splitDJLogin(c.text, name, password), c.split) << c.text;
        EXPECT_EQ(name.toStdString(), c.name) << c.text;
        EXPECT_EQ(password.toStdString(), c.password) << c.text;
    }
}

} // namespace
