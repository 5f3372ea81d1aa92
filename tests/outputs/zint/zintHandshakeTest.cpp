// The framed sender's handshake against the framed test server: the requests byte for byte, and
// every refused or malformed reply with its reason, status and back-off.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/zint/codec/xteaCipher.h"
#include "tests/outputs/zint/framedRigsTest.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/waitUntil.h"

namespace {

using namespace outputsTest;
using testSupport::waitUntil;

class FramedHandshake : public framedRigsTest {
};

std::string nul(const std::string& text)
{
    return text + std::string(1, '\0');
}

TEST_F(FramedHandshake, RequestsByteForByte)
{
    struct request {
        uint16_t type;
        std::string payload;
    };
    const std::string url = gOptions.streamurl().toStdString();
    const std::vector<request> common = {
        {0x1002, nul("128000:128000")}, {0x1003, nul("320:0")}, {0x1008, nul("16377:0")}, {0x1100, "N/A"},
        {0x1101, "N/A"}, {0x1102, url}, {0x1103, nul("0")}, {0x1006, ""}, {0x1004, ""}};
    struct handshakeCase {
        const char* what;
        bool version21;
        std::vector<std::string> modes;
        int32_t streamId;
        std::string user, password;
        std::vector<request> first;
    };
    const handshakeCase cases[] = {
        {"version 2 with the defaults", false, {}, 1, "", "", {{0x1001, "2:1::"}}},
        {"version 2 in clear", false, {}, 7, "dj", "pw", {{0x1001, "2:7:dj:pw"}}},
        {"version 2.1 with an empty key", true, {"key="}, 1, "", "",
         {{0x1009, "2.1"}, {0x1001, "2.1:1::"}, {0x1040, nul("audio/mpeg")}}},
        {"version 2.1 hides the login", true, {"key=0123456789abcdef"}, 3, "user1", "secretpw9",
         {{0x1009, "2.1"},
          {0x1001, "2.1:3:" + xteaCipher::hexEncipher("user1", "0123456789abcdef") + ":842e16016c28a44b13c65a6a5600b00b"},
          {0x1040, nul("audio/mpeg")}}},
        {"a server that reads one byte at a time", true, {"onebytereads", "onebytereplies"}, 1, "u", "p",
         {{0x1009, "2.1"},
          {0x1001, "2.1:1:" + xteaCipher::hexEncipher("u", "vandrelkey") + ":" + xteaCipher::hexEncipher("p", "vandrelkey")},
          {0x1040, nul("audio/mpeg")}}},
    };
    channelCapture log;
    for (const auto& c : cases) {
        zint2Broadcaster::settings s = framedSettings(0, c.version21);
        s.streamId = c.streamId;
        s.userId = uniString::utf8(c.user);
        s.password = uniString::utf8(c.password);
        add(c.modes, s, c.user, c.password).sender.start();
    }
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        framedRig& rig = *rigs[i];
        ASSERT_TRUE(waitUntil([&] { return rig.sender.getStatus().toStdString() == "OK"; }, std::chrono::seconds(20)))
            << rig.sender.getStatus().toStdString();
        std::vector<request> expected = c.first;
        expected.insert(expected.end(), common.begin(), common.end());
        const auto frames = rig.server.frames();
        ASSERT_GE(frames.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(frames[k].type, expected[k].type) << k;
            EXPECT_EQ(frames[k].payload, expected[k].payload) << k;
        }
        const auto logins = rig.server.logins();
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_TRUE(logins[0].accepted);
        EXPECT_EQ(logins[0].user, c.user);
        EXPECT_EQ(logins[0].password, c.password);
        EXPECT_EQ(rig.sender.connectionCount(), 1u);
    }
    // neither the login nor the key shows in a log line
    for (const auto& line : log.lines())
        for (const char* secret : {"secretpw9", "user1", "0123456789abcdef", "vandrelkey", "842e1601"})
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
}

TEST_F(FramedHandshake, RefusalsEndOnlyTheConnection)
{
    struct refusalCase {
        const char* what;
        std::vector<std::string> modes;
        std::string reason; // empty: the handshake goes through
        uint32_t grant = 16377;
        std::string encoder = "mp3";
    };
    const refusalCase cases[] = {
        {"a NAK with its reason", {"nak=1002:Parse error"}, "Broadcast setup failed because Parse error"},
        {"a bare NAK", {"barenak=1002"}, "Badly formed broadcast setup response. Needs 2 fields, only 1 received"},
        {"login denied", {"nak=1001:Deny"}, "Authentication failed because Deny"},
        {"the cipher refused", {"nak=1009:nope"}, "Cipher response failed because nope"},
        {"a bare ACK taken for the broadcast setup", {"bareack=1002", "bareack=1040", "bareack=1100"}, ""},
        {"a bare ACK refused for the buffer size", {"bareack=1003"},
         "Badly formed negotiate buffer size response. Needs 2 fields, only 1 received"},
        {"a bare ACK refused for the payload size", {"bareack=1008"},
         "Badly formed payload negotiation response. Needs 2 fields, only 1 received"},
        {"a bare ACK refused for the metadata flush", {"bareack=1006"},
         "Badly formed metadata response. Needs 2 fields, only 1 received"},
        {"a bare ACK refused for the standby", {"bareack=1004"},
         "Badly formed standby response. Needs 2 fields, only 1 received"},
        {"an ICY refusal is only a warning", {"nak=1101:no genres"}, ""},
        {"grant 8192", {"grant=8192"}, "", 8192},
        {"grant 511", {"grant=511"}, "", 511},
        {"grant 20000", {"grant=20000"}, "Negotiated payload size larger than internal maximum"},
        {"grant -1", {"grant=-1"}, "Negotiated payload size larger than internal maximum"},
        {"grant 0", {"grant=0"}, "Negotiated payload size 0 leaves no room for data"},
        {"grant 6", {"grant=6"}, "Negotiated payload size 6 leaves no room for data"},
        {"a 257-byte key", {"key=" + std::string(257, 'k')}, "Cipher key is too long"},
        {"a 256-byte key", {"key=" + std::string(256, 'k')}, ""},
        {"TERMINATE as the standby reply", {"wrongtype=1004:1005"}, "Unexpected message type (4101) in standby response."},
        {"an unknown encoder", {}, "Could not find zintaro type code for encoder type wav", 16377, "wav"},
        {"a server that never answers", {"silent"}, "No reply from stream host within 5s"},
        {"a server that stops answering", {"silentafter=1008"}, "No reply from stream host within 5s"},
    };
    channelCapture log;
    for (const auto& c : cases)
        add(c.modes, framedSettings(0, true, c.encoder)).sender.start();
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        framedRig& rig = *rigs[i];
        const std::string tag = rig.sender.logTag() + " ";
        if (c.reason.empty()) {
            ASSERT_TRUE(waitUntil([&] { return rig.sender.getStatus().toStdString() == "OK"; }, std::chrono::seconds(20)))
                << rig.sender.getStatus().toStdString();
            EXPECT_EQ(rig.sender.maxPayload(), c.grant);
            continue;
        }
        const std::string status = "Disconnected - " + c.reason;
        ASSERT_TRUE(waitUntil([&] { return rig.sender.getStatus().toStdString() == status; }, std::chrono::seconds(20)))
            << rig.sender.getStatus().toStdString();
        EXPECT_EQ(log.count('E', tag + c.reason), 1);
        EXPECT_TRUE(log.waitFor(tag + "Waiting 30 seconds", 2));
    }
    // the back-off: nobody came back within these seconds
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(rigs[i]->server.connections(), 1);
    }
    const auto noMime = log.matching("No mime type for encoder wav");
    ASSERT_EQ(noMime.size(), 1u);
    EXPECT_EQ(noMime[0].type, 'E');
}

} // namespace
