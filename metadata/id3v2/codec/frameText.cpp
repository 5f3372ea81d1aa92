/*
 * Decodes Latin-1, UTF-8 and UTF-16 frame text into UTF-8. Each decoder describes its walk over
 * the input as a lambda, which countThenWrite runs twice: first into a sink that counts, then into
 * one that appends to the reserved result.
 */
#include "metadata/id3v2/codec/frameText.h"

#include <string>

#include "base/text/unicode/unicodeWalk.h"

namespace {

bool isWellFormed(unsigned int codePoint)
{
    return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// Takes code points and either counts or writes their UTF-8 bytes.
class utf8Sink {
public:
    explicit utf8Sink(uniString::utf8* out) : m_out(out) {}

    void put(unsigned int codePoint)
    {
        unsigned char bytes[8];
        const std::size_t length = uniString::encodeUtf8Value(codePoint, bytes);
        if (isWellFormed(codePoint)) {
            for (std::size_t i = 0; i < length; ++i)
                putByte(bytes[i]);
            return;
        }
        // The surrogate U+D800 has the written form ED A0 80, which becomes C3 AD C2 A0 C2 80.
        for (std::size_t i = 0; i < length; ++i)
            putLatin1(bytes[i]);
    }

    void putLatin1(unsigned char byte)
    {
        if (byte < 0x80) {
            putByte(byte);
        } else {
            // The top two bits go into the lead byte and the low six into the continuation: E9
            // becomes C3 A9.
            putByte(static_cast<unsigned char>(0xC0 | (byte >> 6)));
            putByte(static_cast<unsigned char>(0x80 | (byte & 0x3F)));
        }
    }

    std::size_t count() const { return m_count; }

private:
    void putByte(unsigned char byte)
    {
        // A null target makes this a pure count; both passes run the same code, so the count
        // matches what is written.
        if (m_out)
            m_out->push_back(byte);
        ++m_count;
    }

    uniString::utf8* m_out;
    std::size_t m_count = 0;
};

// The walk must yield the same values on both runs. Malformed input throws during the count,
// before the result is reserved.
template <typename Walk> uniString::utf8 countThenWrite(Walk walk)
{
    utf8Sink counter(nullptr);
    walk(counter);
    uniString::utf8 out;
    out.reserve(counter.count());
    utf8Sink writer(&out);
    walk(writer);
    return out;
}

} // namespace

uniString::utf8 latin1FrameText(const unsigned char* bytes, std::size_t count)
{
    return countThenWrite([&](utf8Sink& sink) {
        for (std::size_t i = 0; i < count; ++i)
            sink.putLatin1(bytes[i]);
    });
}

uniString::utf8 utf8FrameText(const unsigned char* bytes, std::size_t count)
{
    return countThenWrite([&](utf8Sink& sink) {
        uniString::walkUtf8(bytes, count, false, [&sink](unsigned int value) {
            if (value != 0xFEFF)
                sink.put(value);
        });
    });
}

uniString::utf8 utf16FrameText(const unsigned char* bytes, std::size_t units, bool littleEndian)
{
    // units are read as little-endian pairs, so the walk's order flag means little-endian
    const auto unitAt = [bytes](std::size_t i) { return static_cast<unsigned int>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    return countThenWrite([&](utf8Sink& sink) {
        // Big-endian text reaches the walk byte-swapped, an A as 0x4100, and the flag tells it to
        // swap such units back.
        uniString::walkUtf16(units, unitAt, littleEndian, false, [&sink](unsigned int value) { sink.put(value); });
    });
}
