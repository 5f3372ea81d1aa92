// The version-1 reader over a socket pair: audio and title blocks part exactly at the interval, titles
// travel escaped, a full ring is emptied, and the reader's end empties the ring and the title.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "inputs/relay/icyStreamReader.h"
#include "inputs/relay/relayLog.h"
#include "tests/inputs/relay/relayTestOutlet.h"
#include "tests/inputs/relay/socketPair.h"
#include "tests/support/channelCapture.h"

namespace {

using relayTest::socketPair;
using relayTest::testOutlet;

// audio that no length byte or title text could pass for by chance
std::string audio(std::size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    // 31 and 251 share no factor, so the pattern repeats only after 251 bytes. Seed 1 starts with
    // 10, 41, 72; another small seed shifts the start, so pieces that are swapped, cut or doubled
    // show up in a comparison.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + 3) % 251);
    return bytes;
}

// the length byte and the block, padded with NUL to whole 16-byte units
std::string titleBlock(const std::string& text)
{
    // Rounds up to whole units: a text of 28 characters gives 2 units, so a length byte of 2, the
    // text and 4 NULs. The count has to fit one byte, which limits the text to 255 * 16 = 4080
    // bytes. An empty text gives a single zero byte.
    const std::size_t units = (text.size() + 15) / 16;
    std::string block(1, static_cast<char>(units));
    block += text;
    block.append(units * 16 - text.size(), '\0');
    return block;
}

// steps the reader until the peer's close ends it; the failure text
std::string readToTheEnd(icyStreamReader& reader, int socket)
{
    // The limit turns a reader that does not end into a failed comparison instead of a hang. Steps
    // that find no data yet count against it too.
    for (int step = 0; step < 100000; ++step) {
        const relayStepResult r = reader.timeSlice(socket);
        if (r.failed)
            return r.message;
        EXPECT_TRUE(r.wantRead);
    }
    return "did not end";
}

TEST(IcyStreamReader, AudioAndTitleBlocksPartAtTheInterval)
{
    testSupport::channelCapture log(relayLog());
    testOutlet outlet;
    socketPair pair;
    const std::string a = audio(8192, 1), b = audio(8192, 2), c = audio(8192, 3), d = audio(100, 4);
    const std::string title = "StreamTitle='Artist - Song';";
    // The stream is 24711 bytes and the server's end is blocking, so a send could wait for room in
    // the socket buffer. Its own thread lets the reader take bytes meanwhile.
    std::thread server([&] {
        // The zero byte after the first interval says that no title follows. The 2 after the
        // second announces 2 * 16 = 32 bytes: the 28 of the title and 4 NULs.
        pair.send(a + std::string(1, '\0') + b + std::string(1, '\2') + title +
                  std::string(32 - title.size(), '\0') + c + std::string(1, '\0') + d);
        pair.closeServer();
    });
    {
        icyStreamReader reader(8192, outlet.make());
        EXPECT_EQ(readToTheEnd(reader, pair.reader()), "Connection closed by peer");
        // Joined before the ASSERT below, which returns from the test when it fails; destroying a
        // thread that is still joinable would terminate the whole program.
        server.join();
        EXPECT_TRUE(outlet.drain() == a + b + c + d) << "audio must be exactly the bytes between the blocks";
        ASSERT_EQ(outlet.titles().size(), 1u);
        EXPECT_EQ(outlet.titles()[0].title, uniString::utf8("Artist%20%2D%20Song"));
        EXPECT_TRUE(outlet.titles()[0].relayedTitle);
        EXPECT_EQ(log.ofType('I'), std::vector<std::string>{"[SOURCERELAY] Relaying metadata (Artist%20%2D%20Song)"});
        EXPECT_EQ(outlet.forgotten(), 0);
        // The drain above has emptied the ring, so something must be put back, or the check after
        // the block would pass without the reader doing anything.
        outlet.ring.write("left", 4);
    }
    EXPECT_EQ(outlet.ring.fill(), 0u) << "the reader's end empties the ring";
    EXPECT_EQ(outlet.forgotten(), 1);
}

TEST(IcyStreamReader, TitlesTravelAsAsciiWithEveryOtherCharacterEscaped)
{
    // A title without a closing quote runs to the end of its text, and the apostrophe in It's does
    // not end one. Bytes outside ASCII vanish, so only Caf%20 is left of the second case. Both
    // kinds of quote arrive as %60, angle brackets as %28 and %29, and three control characters in
    // a row as one %20. An empty title still passes, while a block without StreamTitle passes
    // none.
    const struct {
        std::string block;
        const char* title; // null: no title passes
    } cases[] = {
        {"StreamTitle='Open end", "Open%20end"},
        {"StreamTitle='Caf\xc3\xa9 \xe2\x99\xab';StreamUrl='x';", "Caf%20"},
        {"StreamTitle='It's \"on\" <b>';", "It%60s%20%60on%60%20%28b%29"},
        {"StreamTitle='a\x01\x02\x1f" "b\x7f" "c';", "a%20b%20c"},
        {"StreamUrl='http://x/';", nullptr},
        {"StreamTitle='';", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        testSupport::channelCapture log(relayLog());
        testOutlet outlet;
        socketPair pair;
        // These few bytes fit the socket buffer, so no thread is needed. Closing at once loses
        // nothing: the reader still gets what is buffered and sees the end after it.
        pair.send(audio(16, 1) + titleBlock(c.block) + audio(16, 2));
        pair.closeServer();
        icyStreamReader reader(16, outlet.make());
        EXPECT_EQ(readToTheEnd(reader, pair.reader()), "Connection closed by peer");
        // 32 is the 16 audio bytes from either side of the block; a length, title or padding byte
        // taken for audio would raise it.
        EXPECT_EQ(outlet.drain().size(), 32u);
        if (!c.title) {
            EXPECT_TRUE(outlet.titles().empty());
            continue;
        }
        ASSERT_EQ(outlet.titles().size(), 1u);
        EXPECT_EQ(outlet.titles()[0].title.toStdString(), c.title);
    }
}

// A title repeated in every block is passed and logged once; a changed one again, and so is the first
// title back.
TEST(IcyStreamReader, ARepeatedTitleIsPassedOnce)
{
    testSupport::channelCapture log(relayLog());
    testOutlet outlet;
    socketPair pair;
    std::string stream;
    for (const char* title : {"A", "A", "B", "B", "A"})
        stream += audio(16, 1) + titleBlock(std::string("StreamTitle='") + title + "';");
    // The stream stops right behind the last block with no audio after it, so the third title has
    // to be passed before the close is reported.
    pair.send(stream);
    pair.closeServer();
    icyStreamReader reader(16, outlet.make());
    EXPECT_EQ(readToTheEnd(reader, pair.reader()), "Connection closed by peer");
    std::vector<std::string> titles;
    for (const auto& record : outlet.titles())
        titles.push_back(record.title.toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(log.ofType('I').size(), 3u);
}

TEST(IcyStreamReader, WithoutAnIntervalEveryByteIsAudio)
{
    testOutlet outlet;
    socketPair pair;
    // The stream opens with what would be a length byte and a title if an interval were in force.
    // With interval 0 these bytes must come out of the ring unchanged.
    const std::string bytes = std::string(1, '\2') + "StreamTitle='x';" + audio(40000, 5);
    std::thread server([&] {
        pair.send(bytes);
        pair.closeServer();
    });
    icyStreamReader reader(0, outlet.make());
    EXPECT_EQ(readToTheEnd(reader, pair.reader()), "Connection closed by peer");
    server.join();
    EXPECT_TRUE(outlet.drain() == bytes);
    EXPECT_TRUE(outlet.titles().empty());
}

// A ring that cannot take a piece is emptied whole; the loss is told only while the relay is on air.
TEST(IcyStreamReader, AFullRingIsEmptiedAndTheLossToldOnlyOnAir)
{
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "on air" : "not on air");
        testSupport::channelCapture log(relayLog());
        testOutlet outlet(8192);
        outlet.live = live;
        socketPair pair;
        pair.send(audio(6000, 1));
        icyStreamReader reader(0, outlet.make());
        ASSERT_FALSE(reader.timeSlice(pair.reader()).failed);
        // The check needs one step to take the whole 6000 bytes. They leave 2192 free of the 8192,
        // too little for the next 3000.
        EXPECT_EQ(outlet.ring.fill(), 6000u);
        pair.send(audio(3000, 2));
        ASSERT_FALSE(reader.timeSlice(pair.reader()).failed);
        // The fill is 0 and not 3000: the piece that did not fit is lost along with the 6000 bytes
        // already there.
        EXPECT_EQ(outlet.ring.fill(), 0u);
        EXPECT_EQ(log.count('E', "[SOURCERELAY] Data arriving too fast. Some has been lost"), live ? 1 : 0);
        pair.send(audio(100, 3));
        ASSERT_FALSE(reader.timeSlice(pair.reader()).failed);
        EXPECT_TRUE(outlet.drain() == audio(100, 3)) << "the stream goes on";
    }
}

TEST(IcyStreamReader, NothingThereYetIsNoFailure)
{
    testOutlet outlet;
    socketPair pair;
    icyStreamReader reader(8192, outlet.make());
    // The server's end is open but has sent nothing, so the non-blocking read comes back without
    // data. That must be told apart from a close, which fails the step.
    const relayStepResult r = reader.timeSlice(pair.reader());
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.wantRead);
}

} // namespace

namespace {

// the body in chunks of the given sizes in turn, some with an extension, then the last chunk
std::string chunked(const std::string& body, const std::vector<std::size_t>& sizes)
{
    std::string out;
    std::size_t at = 0;
    for (std::size_t i = 0; at < body.size(); ++i) {
        // The sizes must not be empty, as the remainder would divide by zero, nor hold a 0 that
        // leaves the position where it is. The minimum cuts the last chunk to what is left.
        const std::size_t n = std::min(sizes[i % sizes.size()], body.size() - at);
        char line[32];
        std::snprintf(line, sizeof line, i % 3 == 1 ? "%zX;name=x\r\n" : "%zx\r\n", n);
        out += line + body.substr(at, n) + "\r\n";
        at += n;
    }
    return out + "0\r\n\r\n";
}

TEST(IcyStreamReader, AChunkedBodyIsReadWithoutItsChunkLines)
{
    const std::string a = audio(8192, 5), b = audio(8192, 6), c = audio(3000, 7);
    const std::string title = "StreamTitle='Chunked Song';";
    const std::string body = a + titleBlock(title) + b + std::string(1, '\0') + c;
    // Chunks of one byte split the title block between chunk lines, its length byte included. The
    // body is 8192 + 33 + 8192 + 1 + 3000 = 19418 bytes, so the size 20000 sends it as a single
    // chunk.
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;
    } cases[] = {{"one byte", {1}}, {"odd sizes", {7, 4096, 13, 1000}}, {"large", {20000}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testOutlet outlet;
        socketPair pair;
        const std::string wire = chunked(body, k.sizes);
        std::thread server([&] {
            pair.send(wire);
            pair.closeServer();
        });
        std::string end = "did not end";
        {
            icyStreamReader reader(8192, outlet.make(), true);
            for (int step = 0; step < 1000000; ++step) {
                const relayStepResult r = reader.timeSlice(pair.reader());
                if (r.failed) {
                    end = r.message;
                    break;
                }
            }
            server.join();
            EXPECT_TRUE(outlet.drain() == a + b + c) << "no chunk line may reach the audio";
            ASSERT_EQ(outlet.titles().size(), 1u);
            EXPECT_EQ(outlet.titles()[0].title, uniString::utf8("Chunked%20Song"));
        }
        EXPECT_EQ(end, "Connection closed by peer");
    }
}

TEST(IcyStreamReader, ABadChunkLineEndsTheAttempt)
{
    // In the second case c stands where the line end after two data bytes is due. 200000 is
    // hexadecimal, 2097152 bytes, and is refused from the size line alone. The last case has no
    // line end at all, so the reader must limit how long a size line may grow.
    const struct {
        const char* name;
        std::string wire;
        std::string message;
    } cases[] = {
        {"not hexadecimal", "zz\r\nabc\r\n", "Badly formed server response"},
        {"data longer than its size", "2\r\nabc\r\n", "Badly formed server response"},
        {"a chunk above 1 MiB", "200000\r\n", "Response too large"},
        {"a size line that never ends", std::string(40000, 'a'), "Badly formed server response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testOutlet outlet;
        socketPair pair;
        // The server's end stays open, so the failure has to come from the bytes themselves and
        // not from a close.
        pair.send(c.wire);
        icyStreamReader reader(0, outlet.make(), true);
        relayStepResult r;
        for (int step = 0; step < 100; ++step) {
            r = reader.timeSlice(pair.reader());
            if (r.failed)
                break;
        }
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.message, c.message);
        // In the second case ab lies within the declared size, yet not even these two bytes may
        // have reached the ring.
        EXPECT_TRUE(outlet.drain().empty());
    }
}

} // namespace
