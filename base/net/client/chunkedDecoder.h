#pragma once
// A body in chunked transfer coding, decoded as its bytes arrive: chunk-size lines (extensions after
// ';' ignored), data, CR LF, up to the last chunk of size 0. The HTTP client and the relay read their
// chunked bodies through it; what follows the last chunk (trailers) is the caller's.

#include <cstddef>
#include <cstdint>
#include <string>

class chunkedDecoder {
public:
    enum class status { more, lastChunk };

    static constexpr const char* badlyFormed = "Badly formed server response";

    // a chunk larger than largestChunk throws "Response too large"
    explicit chunkedDecoder(std::uint64_t largestChunk) : m_largestChunk(largestChunk) {}

    // Decodes from input at pos, appending the data to out and moving pos past every byte used; a
    // chunk's data is taken only once it is whole with its CR LF. lastChunk: pos is just past the
    // size-0 line. Malformed input, and a size line longer than 1 KiB, throw badlyFormed.
    status decode(const std::string& input, std::uint64_t& pos, std::string& out);

private:
    std::uint64_t m_largestChunk;
    bool m_haveSize = false;
    std::uint64_t m_size = 0;
};
