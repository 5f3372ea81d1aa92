/*
 * Decodes a chunked body with two states: without m_haveSize a size line is due, with it m_size
 * data bytes and their CR LF. The state outlives a call, so after status::more the caller appends
 * to the input and calls again with pos where decode() left it. Data of completed chunks is
 * already in out by then.
 */
#include "base/net/client/chunkedDecoder.h"

#include <cstdlib>
#include <stdexcept>

#include "base/util/textHelpers.h"

namespace {

// far above a size line with extensions that any server sends; a line that runs on is refused
// before it can fill the caller's buffer
const std::size_t kLongestSizeLine = 1024;

// a chunk size must be a plain hexadecimal number
std::uint64_t chunkSize(const std::string& text) {
    const std::string value = stripWhitespace(text);
    // Fifteen hexadecimal digits are at most 60 bits, so the value fits a long long and m_size + 2
    // cannot overflow.
    if (value.empty() || value.size() > 15) throw std::runtime_error(chunkedDecoder::badlyFormed);
    char* end = nullptr;
    const long long size = std::strtoll(value.c_str(), &end, 16);
    // strtoll accepts a sign, and "-0" would pass the range test as 0, so signs are refused by
    // their character.
    if (!end || *end != '\0' || size < 0 || value[0] == '+' || value[0] == '-')
        throw std::runtime_error(chunkedDecoder::badlyFormed);
    return static_cast<std::uint64_t>(size);
}

} // namespace

chunkedDecoder::status chunkedDecoder::decode(const std::string& input, std::uint64_t& pos, std::string& out) {
    for (;;) {
        if (pos >= input.size()) return status::more;
        const std::uint64_t unread = input.size() - pos;
        if (m_haveSize) {
            // A chunk of 5 bytes needs 7 unread ones; until then pos stays at the start of its
            // data.
            if (unread < m_size + 2) return status::more;
            const std::size_t dataEnd = static_cast<std::size_t>(pos + m_size);
            // the data must end where its size says
            if (input.compare(dataEnd, 2, "\r\n") != 0) throw std::runtime_error(badlyFormed);
            out.append(input, static_cast<std::size_t>(pos), static_cast<std::size_t>(m_size));
            pos += m_size + 2;
            m_haveSize = false;
            continue;
        }
        const std::size_t start = static_cast<std::size_t>(pos);
        const std::size_t lineEnd = input.find("\r\n", start);
        if (lineEnd == std::string::npos) {
            // A line of exactly 1024 characters would show its CR LF within 1026 bytes, so none
            // found by then means the line is too long.
            if (unread >= kLongestSizeLine + 2) throw std::runtime_error(badlyFormed);
            return status::more;
        }
        if (lineEnd - start > kLongestSizeLine) throw std::runtime_error(badlyFormed);
        std::size_t sizeEnd = input.find(';', start);
        // A ';' beyond the line end belongs to later bytes. For "1a;x=y" only "1a" is parsed,
        // giving 26.
        if (sizeEnd == std::string::npos || sizeEnd > lineEnd) sizeEnd = lineEnd;
        m_size = chunkSize(input.substr(start, sizeEnd - start));
        if (m_size > m_largestChunk) throw std::runtime_error("Response too large");
        m_haveSize = true;
        pos = lineEnd + 2;
        if (m_size == 0) {
            // Cleared so that a further call would expect a size line again.
            m_haveSize = false;
            return status::lastChunk;
        }
    }
}
