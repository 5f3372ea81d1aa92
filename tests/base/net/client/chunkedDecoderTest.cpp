// The chunked body decoder fed as bytes arrive: the same data whatever the pieces, the last chunk
// found where it is, malformed lines refused.

#include "base/net/client/chunkedDecoder.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

// feeds the wire in pieces of the given size, as a receive buffer grows; the decoded data and
// where the last chunk left the position
std::string decodeInPieces(const std::string& wire, std::size_t piece, bool& last, std::uint64_t& endPos)
{
    // The limit is 1048576 bytes, hexadecimal 100000, far above what the well-formed inputs need.
    chunkedDecoder decoder(1 << 20);
    std::string buffer;
    std::string out;
    std::uint64_t pos = 0;
    last = false;
    // Feeding ends at the last chunk, so the bytes after it may never reach the buffer. substr
    // shortens the final piece by itself.
    for (std::size_t at = 0; at < wire.size() && !last; at += piece) {
        // The buffer only grows and is never trimmed, because pos is an offset from its start that
        // decode carries from call to call.
        buffer += wire.substr(at, piece);
        last = decoder.decode(buffer, pos, out) == chunkedDecoder::status::lastChunk;
    }
    endPos = pos;
    return out;
}

TEST(ChunkedDecoder, TheDataIsTheSameWhateverThePieces)
{
    // Sizes are hexadecimal: 5 bytes, then 1 byte (a space) whose size line has an extension, then
    // A for 10 bytes, which makes the 16 bytes expected below.
    const std::string wire = "5\r\nhello\r\n1;ext=1\r\n \r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n";
    // Pieces of one byte also split each CR LF between two calls.
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), wire.size()}) {
        SCOPED_TRACE(piece);
        bool last = false;
        std::uint64_t pos = 0;
        EXPECT_EQ(decodeInPieces(wire, piece, last, pos), "hello 0123456789");
        EXPECT_TRUE(last);
        // Searching backwards from 0 can match only at the very start, so this checks that the
        // position is just behind the size line of the last chunk.
        EXPECT_EQ(wire.substr(static_cast<std::size_t>(pos)).rfind("X-Trailer", 0), 0u)
            << "the trailers are left to the caller";
    }
}

TEST(ChunkedDecoder, MalformedChunksAreRefused)
{
    // 100001 is hexadecimal for 1048577, one above the limit. With abcd after a size of 3, the d
    // stands where the CR belongs. The 20000 digits have no line end, so the refusal must not wait
    // for one.
    const struct {
        const char* name;
        std::string wire;
        const char* message;
    } cases[] = {
        {"a sign", "+5\r\nhello\r\n", "Badly formed server response"},
        {"not hexadecimal", "g\r\nx\r\n", "Badly formed server response"},
        {"no CR LF after the data", "3\r\nabcd\r\n", "Badly formed server response"},
        {"an empty size", "\r\n", "Badly formed server response"},
        {"above the limit", "100001\r\n", "Response too large"},
        {"a size line that never ends", std::string(20000, 'a'), "Badly formed server response"},
        {"a size line over 1 KiB", "1;" + std::string(1023, 'e') + "\r\nx\r\n", "Badly formed server response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chunkedDecoder decoder(1 << 20);
        std::string out;
        std::uint64_t pos = 0;
        try {
            decoder.decode(c.wire, pos, out);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Data of a refused chunk is not handed out either, not even the abc that arrived before
        // the bad ending.
        EXPECT_EQ(out, "");
    }
}

TEST(ChunkedDecoder, ASizeLineHoldsAtMost1KiBInAnyPieces)
{
    const struct {
        std::size_t length; // of the size line, without its CR LF
        bool taken;
    } cases[] = {{1024, true}, {1025, false}};
    for (const auto& c : cases) {
        // The 2 accounts for the size digit and the semicolon: for 1024 the extension has 1022
        // letters. The extension is dropped, so the data is still the single x.
        const std::string wire = "1;" + std::string(c.length - 2, 'e') + "\r\nx\r\n0\r\n\r\n";
        for (std::size_t piece : {std::size_t(1), wire.size()}) {
            SCOPED_TRACE(std::to_string(c.length) + " in pieces of " + std::to_string(piece));
            bool last = false;
            std::uint64_t pos = 0;
            try {
                EXPECT_EQ(decodeInPieces(wire, piece, last, pos), "x");
                // Reaching this line means nothing was thrown, which is right only for a row
                // marked as taken; the handler checks the opposite case.
                EXPECT_TRUE(c.taken);
            } catch (const std::runtime_error& e) {
                EXPECT_FALSE(c.taken);
                EXPECT_STREQ(e.what(), "Badly formed server response");
            }
        }
    }
}

} // namespace
