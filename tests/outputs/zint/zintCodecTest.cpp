// The framed protocol's frames, reply fields, metadata parts and cipher, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "outputs/zint/codec/xteaCipher.h"
#include "outputs/zint/codec/zintFrame.h"
#include "outputs/zint/codec/zintFrameReader.h"
#include "outputs/zint/codec/zintMessageType.h"
#include "outputs/zint/codec/zintMetadataParts.h"
#include "outputs/zint/codec/zintReply.h"

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// feeds the stream into the reader as a socket would, at most `piece` bytes a receive
std::size_t feed(zintFrameReader& reader, const std::string& stream, std::size_t piece)
{
    std::size_t used = 0;
    while (reader.wanted() > 0 && used < stream.size()) {
        const std::size_t n = std::min({reader.wanted(), piece, stream.size() - used});
        std::copy(stream.begin() + static_cast<long>(used), stream.begin() + static_cast<long>(used + n),
                  reader.space());
        reader.received(n);
        used += n;
    }
    return used;
}

TEST(ZintFrame, Layout)
{
    EXPECT_EQ(zintFrame::encode(zintMessageType::standby, ""), bytes({0x5A, 0x00, 0x10, 0x04, 0x00, 0x00, 0x00}));
    const std::string request = zintFrame::encode(zintMessageType::maxPayloadSize, zintFrame::withNul("16377:0"));
    EXPECT_EQ(request.size(), 15u);
    EXPECT_EQ(request, bytes({0x5A, 0x00, 0x10, 0x08, 0x00, 0x08}) + std::string("16377:0", 7) + bytes({0, 0}));
    const std::string largest(zintFrame::maxPayload, 'x');
    EXPECT_EQ(zintFrame::encode(zintMessageType::mp3Data, largest).size(), 16384u);
    EXPECT_EQ(failureOf([&] { zintFrame::encode(zintMessageType::mp3Data, largest + "x"); }),
              "formMessage message payload 16378 is too big");
}

TEST(ZintFrameReader, PiecesAndRefusals)
{
    const std::string reply = zintFrame::encode(zintMessageType::cipher, zintFrame::withNul("ACK:key"));
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, reply.size()}) {
        SCOPED_TRACE(piece);
        zintFrameReader reader;
        // the reader never takes a byte of the frame behind
        EXPECT_EQ(feed(reader, reply + reply, piece), reply.size());
        ASSERT_TRUE(reader.complete());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.bytes()), reader.fill()), reply);
    }

    struct refusal {
        const char* what;
        std::string stream;
        std::size_t takenBeforeRefusal;
        const char* failure;
    };
    const refusal cases[] = {
        {"no sync byte", bytes({0x41, 0, 0x10, 0x09, 0, 1, 'x', 0}), 6, "Bad packet. no sync byte"},
        {"16378 refused at the header", bytes({0x5A, 0, 0x10, 0x09, 0x3F, 0xFA}) + std::string(100, 'x'), 6,
         "Payload is larger than allowed maximum"},
        {"bad terminator", bytes({0x5A, 0, 0x10, 0x09, 0, 2, 'O', 'K', 1}), 9, "Packet is not null terminated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zintFrameReader reader;
        std::size_t used = 0;
        const std::string failure = failureOf([&] { used = feed(reader, c.stream, 1); });
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(reader.fill(), c.takenBeforeRefusal);
    }
}

TEST(ZintReply, Fields)
{
    struct fieldCase {
        std::string payload;
        std::vector<std::string> fields;
        const char* failure;
    };
    const fieldCase cases[] = {
        {"ACK", {"ACK"}, ""},
        {std::string("ACK\0", 4), {"ACK"}, ""},
        {"ACK:", {"ACK", ""}, ""},
        {std::string("ACK:Ok\0junk:more", 16), {"ACK", "Ok"}, ""},
        {"NAK:2.1:Deny", {"NAK", "2.1", "Deny"}, ""},
        {"::", {"", "", ""}, ""},
        {"", {}, "Zintaro No response data in zint response message"},
        {std::string("\0ACK", 4), {}, "Zintaro No response data in zint response message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::string frame = zintFrame::encode(zintMessageType::broadcastSetup, c.payload);
        zintReply reply;
        const std::string failure = failureOf([&] {
            reply = zintReply::parse(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
        });
        EXPECT_EQ(failure, c.failure);
        if (!*c.failure) {
            EXPECT_EQ(reply.type, zintMessageType::broadcastSetup);
            EXPECT_EQ(reply.fields, c.fields);
        }
    }
    const std::string ok = zintFrame::encode(zintMessageType::standby, "ACK");
    const auto parseFailure = [](const std::string& frame) {
        return failureOf([&] { zintReply::parse(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()); });
    };
    EXPECT_EQ(parseFailure(ok.substr(0, 5)), "Zintaro response message is too short");
    EXPECT_EQ(parseFailure(ok.substr(0, ok.size() - 1)), "Zintaro response message is shorter than header indicates");
    EXPECT_EQ(parseFailure(ok.substr(0, ok.size() - 1) + "x"), "Zintaro response message is not null terminated");
}

TEST(ZintMetadataParts, Splits)
{
    struct splitCase {
        std::size_t documentBytes;
        std::size_t maxPayload;
        std::vector<std::size_t> pieces; // empty: refused
    };
    const std::vector<std::size_t> full32(32, 16371);
    const splitCase cases[] = {
        {16371, 16377, {16371}},
        {16372, 16377, {16371, 1}},
        {523872, 16377, full32},
        {523873, 16377, {}},
        {2000, 1000, {994, 994, 12}},
        {1, 7, {1}},
        {1, 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.documentBytes) + " at " + std::to_string(c.maxPayload));
        std::string document;
        for (std::size_t i = 0; i < c.documentBytes; ++i)
            document.push_back(static_cast<char>('a' + i % 26));
        if (c.pieces.empty()) {
            EXPECT_THROW(zintMetadataParts::split(document, c.maxPayload), std::invalid_argument);
            continue;
        }
        const std::vector<std::string> payloads = zintMetadataParts::split(document, c.maxPayload);
        ASSERT_EQ(payloads.size(), c.pieces.size());
        std::string joined;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            zintMetadataParts::part p;
            ASSERT_TRUE(zintMetadataParts::read(reinterpret_cast<const uint8_t*>(payloads[i].data()),
                                                payloads[i].size(), p));
            EXPECT_EQ(p.id, 1);
            EXPECT_EQ(p.span, c.pieces.size());
            EXPECT_EQ(p.index, i + 1);
            EXPECT_EQ(p.piece.size(), c.pieces[i]);
            EXPECT_LE(payloads[i].size(), c.maxPayload);
            joined += p.piece;
        }
        EXPECT_EQ(joined, document);
    }
    EXPECT_TRUE(zintMetadataParts::split("", 16377).empty());
    EXPECT_EQ(zintMetadataParts::split("ab", 100)[0], bytes({0, 1, 0, 1, 0, 1, 'a', 'b'}));
}

TEST(XteaCipher, Vectors)
{
    std::string counting;
    for (int i = 0; i < 16; ++i)
        counting.push_back(static_cast<char>(i));
    struct vector {
        std::string key;
        std::string text;
        const char* hex;
    };
    const vector cases[] = {
        {counting, "ABCDEFGH", "497df3d072612cb5"},
        {std::string(16, '\0'), "ABCDEFGH", "a0390589f8b8efa5"},
        {"abc", "user1", "9ddf9265f922a1a6"},
        {"0123456789abcdef", "secretpw9", "842e16016c28a44b13c65a6a5600b00b"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(xteaCipher::hexEncipher(c.text, c.key), c.hex);
        std::string back;
        ASSERT_TRUE(xteaCipher::hexDecipher(c.hex, c.key, back));
        EXPECT_EQ(back, c.text);
    }
}

TEST(XteaCipher, KeyAndTextPadding)
{
    const std::string key20 = "0123456789abcdefWXYZ";
    const std::string key3 = "k3y";
    for (const std::string& text : {std::string(), std::string("user1"), std::string("8bytes!!"), std::string("nine char")}) {
        SCOPED_TRACE(text);
        const std::string hex = xteaCipher::hexEncipher(text, key20);
        EXPECT_EQ(hex.size(), (text.size() + 7) / 8 * 16);
        EXPECT_EQ(hex, xteaCipher::hexEncipher(text, key20.substr(0, 16)));
        EXPECT_EQ(xteaCipher::hexEncipher(text, key3), xteaCipher::hexEncipher(text, key3 + std::string(13, '\0')));
        EXPECT_EQ(xteaCipher::hexEncipher(text + std::string(8 - text.size() % 8, '\0'), key3).substr(0, hex.size()),
                  xteaCipher::hexEncipher(text, key3));
        std::string upper = hex;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::string back;
        ASSERT_TRUE(xteaCipher::hexDecipher(upper, key20, back));
        EXPECT_EQ(back, text);
    }
    std::string ignored;
    EXPECT_FALSE(xteaCipher::hexDecipher("zz", key3, ignored));
}

} // namespace
