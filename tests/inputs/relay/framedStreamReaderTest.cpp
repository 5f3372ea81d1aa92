// The framed reader over a socket pair: audio frames into the ring, metadata parts joined into one
// record, bad parts and unknown frames logged and passed over, garbage skipped with two lines, and a
// frame too long for the buffer ending the attempt.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "inputs/relay/framedStreamReader.h"
#include "inputs/relay/relayLog.h"
#include "outputs/zint/codec/zintFrame.h"
#include "tests/inputs/relay/relayTestOutlet.h"
#include "tests/inputs/relay/socketPair.h"
#include "tests/support/channelCapture.h"

namespace {

using relayTest::socketPair;
using relayTest::testOutlet;

// High byte first: 0x3901 becomes the bytes 0x39 and 0x01. Bits above the low sixteen are lost.
std::string be16(unsigned value) { return std::string{char(value >> 8 & 0xFF), char(value & 0xFF)}; }

// any frame, also one the codec would refuse to write
std::string frame(unsigned type, const std::string& payload)
{
    // Six bytes of header and one closing zero, so a frame is 7 bytes longer than its payload. The
    // size has two bytes, which makes 65535 the longest payload it can state.
    return std::string{'Z', '\0'} + be16(type) + be16(static_cast<unsigned>(payload.size())) + payload + '\0';
}

// Puts three two-byte numbers before the text, the 6 bytes a metadata payload must have at least.
// The index counts from 1 up to the span.
std::string part(unsigned id, unsigned span, unsigned index, const std::string& text, unsigned type = 0x3901)
{
    return frame(type, be16(id) + be16(span) + be16(index) + text);
}

std::string audio(std::size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    // A fixed pattern that differs by seed, so that lost, repeated or swapped bytes show: seed 1
    // begins 6, 19, 32.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 13 + seed * 5 + 1) % 253);
    return bytes;
}

struct outcome {
    std::string failure;
    std::string audio;
    std::vector<titleRecord> titles;
};

// the stream through a reader until the peer's close ends it
outcome readAll(const std::string& stream, testOutlet& outlet, int32_t largestMessage = 16377)
{
    socketPair pair;
    // Sending has a thread of its own because a long stream may not fit the socket's buffer; on
    // one thread the send could wait for a reader that has not started.
    std::thread server([&] {
        pair.send(stream);
        pair.closeServer();
    });
    outcome result;
    {
        framedStreamReader reader(largestMessage, outlet.make());
        // The peer's ordinary close also arrives as a failure with a message, so every stream ends
        // this loop. The bound only keeps a reader that never finishes from hanging the test.
        for (int step = 0; step < 1000000 && result.failure.empty(); ++step) {
            const relayStepResult r = reader.timeSlice(pair.reader());
            if (r.failed)
                result.failure = r.message;
        }
        // Drained while the reader still lives, since its end empties the ring and the audio would
        // be lost.
        result.audio = outlet.drain();
        result.titles = outlet.titles();
    }
    server.join();
    return result;
}

TEST(FramedStreamReader, AudioFramesOfEveryAudioTypeReachTheRing)
{
    testSupport::channelCapture log(relayLog());
    testOutlet outlet;
    // The second payload of 16377 bytes makes a frame of 16384, exactly the smallest buffer the
    // reader uses; the third is a single byte.
    const std::string a = audio(1000, 1), b = audio(16377, 2), c = audio(1, 3);
    const outcome r = readAll(zintFrame::encode(0x7000, a) + frame(0x8003, b) + frame(0xFFFF, c), outlet);
    EXPECT_EQ(r.failure, "Connection closed by peer");
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of audio bytes.
    EXPECT_TRUE(r.audio == a + b + c);
    EXPECT_TRUE(log.problems().empty());
    EXPECT_EQ(outlet.ring.fill(), 0u) << "the reader's end empties the ring";
    EXPECT_EQ(outlet.forgotten(), 1);
}

TEST(FramedStreamReader, MetadataPartsJoinIntoOneRecord)
{
    // All four cases must give the same document. Repeating part 1 drops "<x>" and "y"; a new id
    // drops the parts of the old one, and its part 2 may come before its part 1. Zeros after the
    // text are cut off.
    const struct {
        const char* name;
        std::string frames;
        unsigned type;
    } cases[] = {
        {"in order", part(7, 3, 1, "<a>") + part(7, 3, 2, "b") + part(7, 3, 3, std::string("</a>\0\0", 6)), 0x3901},
        {"a part again starts over",
         part(7, 3, 1, "<x>") + part(7, 3, 2, "y") + part(7, 3, 1, "<a>") + part(7, 3, 2, "b") +
             part(7, 3, 3, "</a>"),
         0x3901},
        {"another id starts over", part(6, 3, 1, "<x>") + part(7, 3, 2, "b") + part(7, 3, 1, "<a>") +
                                       part(7, 3, 3, "</a>"),
         0x3901},
        {"frame-id form", part(1, 1, 1, "<a>b</a>", 0x3902), 0x3902},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testSupport::channelCapture log(relayLog());
        testOutlet outlet;
        const std::string a = audio(300, 1);
        // Audio on both sides of the metadata shows that the parts neither leak into the ring nor
        // cost the reader its place in the stream.
        const outcome r = readAll(zintFrame::encode(0x7000, a) + c.frames + zintFrame::encode(0x7000, a), outlet);
        EXPECT_EQ(r.failure, "Connection closed by peer");
        EXPECT_TRUE(r.audio == a + a);
        ASSERT_EQ(r.titles.size(), 1u);
        EXPECT_EQ(r.titles[0].xmlMetadata.toStdString(), "<a>b</a>");
        EXPECT_EQ(r.titles[0].relayed3901, c.type == 0x3901);
        EXPECT_EQ(r.titles[0].relayed3902, c.type == 0x3902);
        EXPECT_EQ(log.ofType('I'), std::vector<std::string>{"[SOURCERELAY] Relaying metadata.<a>b</a>"});
        EXPECT_TRUE(log.problems().empty());
    }
}

TEST(FramedStreamReader, ADocumentSentAgainUnchangedIsPassedOnce)
{
    testSupport::channelCapture log(relayLog());
    testOutlet outlet;
    // Of five documents the second is dropped, as it repeats the first in text and type. The third
    // has the same text but another type, and the fifth repeats only an older document, with
    // "<b/>" in between, so both are passed on.
    const outcome r = readAll(part(1, 1, 1, "<a/>") + part(2, 1, 1, "<a/>") + part(3, 1, 1, "<a/>", 0x3902) +
                                  part(4, 1, 1, "<b/>") + part(5, 1, 1, "<a/>"),
                              outlet);
    EXPECT_EQ(r.failure, "Connection closed by peer");
    std::vector<std::string> documents;
    for (const auto& record : r.titles)
        documents.push_back(record.xmlMetadata.toStdString() + (record.relayed3902 ? " 3902" : " 3901"));
    EXPECT_EQ(documents, (std::vector<std::string>{"<a/> 3901", "<a/> 3902", "<b/> 3901", "<a/> 3901"}));
    EXPECT_EQ(log.ofType('I').size(), 4u);
}

// Each bad frame costs one line, and the stream goes on with the next frame.
TEST(FramedStreamReader, BadFramesAreLoggedOnceAndPassedOver)
{
    // Spans 0 and 33 and indexes 0 and 33 lie just outside the range of 1 to 32. Index 3 is within
    // it but beyond its own span of 2, and "abc" is shorter than the 6 bytes of part numbers.
    const struct {
        std::string frames;
        std::vector<std::string> problems;
    } cases[] = {
        {part(1, 33, 1, "x"), {"[SOURCERELAY] Metadata has out of range span 33"}},
        {part(1, 0, 1, "x"), {"[SOURCERELAY] Metadata has out of range span 0"}},
        {part(1, 3, 0, "x"), {"[SOURCERELAY] Metadata index is out of range 0"}},
        {part(1, 3, 33, "x"), {"[SOURCERELAY] Metadata index is out of range 33"}},
        {part(1, 2, 3, "x"), {"[SOURCERELAY] Metadata index is greater than span 2/3"}},
        {frame(0x3901, "abc"), {"[SOURCERELAY] Metadata packet size is too small"}},
        {frame(0x1004, ""), {"[SOURCERELAY] Unsupported packet type 1004"}},
        {std::string(500, 'x'), {"[SOURCERELAY] Sync search", "[SOURCERELAY] Sync found after 500 skipped bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problems.front());
        testSupport::channelCapture log(relayLog());
        testOutlet outlet;
        const std::string a = audio(200, 1), b = audio(100, 2);
        // Good audio before and after the bad bytes: the second piece arrives whole only if the
        // reader skipped exactly what was bad.
        const outcome r = readAll(zintFrame::encode(0x7000, a) + c.frames + zintFrame::encode(0x7000, b), outlet);
        EXPECT_EQ(r.failure, "Connection closed by peer");
        EXPECT_TRUE(r.audio == a + b) << "the next frame reads normally";
        EXPECT_TRUE(r.titles.empty());
        std::vector<std::string> problems;
        for (const auto& line : log.problems())
            problems.push_back(line.text);
        // Compares the whole list, so a second line about the same frame fails as well as a
        // missing one.
        EXPECT_EQ(problems, c.problems);
    }
}

// The buffer holds the largest frame the server announced, and never less than 16384 bytes; a longer
// frame ends the attempt before a byte of it lands past the buffer.
TEST(FramedStreamReader, AFrameLongerThanTheBufferEndsTheAttempt)
{
    const std::string big = audio(20000, 4);
    {
        testOutlet outlet;
        const outcome r = readAll(frame(0x7000, big), outlet, 0);
        // 20000 bytes of payload and 7 around it, against a buffer of 16384.
        EXPECT_EQ(r.failure, "Frame of 20007 bytes does not fit");
        EXPECT_TRUE(r.audio.empty());
    }
    {
        testOutlet outlet;
        // With 65535 announced, even the longest payload a frame can state fits, 65542 bytes with
        // its header and closing zero.
        const outcome r = readAll(frame(0x7000, big) + frame(0x7000, audio(65535, 5)), outlet, 65535);
        EXPECT_EQ(r.failure, "Connection closed by peer");
        EXPECT_TRUE(r.audio == big + audio(65535, 5));
    }
    testOutlet outlet;
    EXPECT_EQ(framedStreamReader(0, outlet.make()).bufferBytes(), 16384u);
    // The buffer is 107 bytes larger than the announced message; for 0 that would be far too
    // little, so the minimum of 16384 applies.
    EXPECT_EQ(framedStreamReader(65535, outlet.make()).bufferBytes(), 65642u);
}

} // namespace
