#include "metadata/id3v2/codec/frameText.h"

#include <cstdio>
#include <string>

namespace {

// the decoders' complaints, as the base library words them (numbers in hexadecimal)
[[noreturn]] void throwBadCode(const char* form, unsigned int code, std::size_t position)
{
    char text[96];
    std::snprintf(text, sizeof text, "Bad %s code (%x) at position %zx", form, code, position);
    throw uniString::badUnicodeData(text);
}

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
        const std::size_t length = encode(codePoint, bytes);
        if (isWellFormed(codePoint)) {
            for (std::size_t i = 0; i < length; ++i)
                putByte(bytes[i]);
            return;
        }
        for (std::size_t i = 0; i < length; ++i)
            putLatin1(bytes[i]);
    }

    void putLatin1(unsigned char byte)
    {
        if (byte < 0x80) {
            putByte(byte);
        } else {
            putByte(static_cast<unsigned char>(0xC0 | (byte >> 6)));
            putByte(static_cast<unsigned char>(0x80 | (byte & 0x3F)));
        }
    }

    std::size_t count() const { return m_count; }

private:
    // the written form of any 32-bit value, up to seven bytes
    static std::size_t encode(unsigned int c, unsigned char* bytes)
    {
        if (c <= 0x7F) {
            bytes[0] = static_cast<unsigned char>(c);
            return 1;
        }
        unsigned char tail[7];
        std::size_t tailCount = 0;
        unsigned int limit = 0x3F;
        unsigned int prefix = 0x80;
        do {
            tail[tailCount++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            c >>= 6;
            limit >>= 1;
            prefix = (prefix >> 1) | 0x80;
        } while (c > limit);
        std::size_t length = 0;
        bytes[length++] = static_cast<unsigned char>(prefix | c);
        while (tailCount)
            bytes[length++] = tail[--tailCount];
        return length;
    }

    void putByte(unsigned char byte)
    {
        if (m_out)
            m_out->push_back(byte);
        ++m_count;
    }

    uniString::utf8* m_out;
    std::size_t m_count = 0;
};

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

void walkUtf8(const unsigned char* bytes, std::size_t count, utf8Sink& sink)
{
    std::size_t i = 0;
    while (i < count) {
        const unsigned int lead = bytes[i];
        if (lead < 0x80) {
            sink.put(lead);
            ++i;
            continue;
        }
        if (lead < 0xC0 || lead == 0xFF)
            throwBadCode("UTF-8", lead, i);
        unsigned int ones = 0;
        while (ones < 8 && (lead & (0x80u >> ones)))
            ++ones;
        const unsigned int continuation = ones - 1;
        unsigned int value = lead & (0x3Fu >> continuation);
        ++i;
        for (unsigned int k = 0; k < continuation; ++k, ++i) {
            if (i >= count)
                throw uniString::badUnicodeData("Bad UTF-8 data. Ending sequence is incomplete");
            const unsigned int c = bytes[i];
            if ((c & 0xC0) != 0x80)
                throwBadCode("UTF-8", c, i);
            value = (value << 6) | (c & 0x3F);
        }
        if (value != 0xFEFF)
            sink.put(value);
    }
}

void walkUtf16(const unsigned char* bytes, std::size_t units, bool littleEndian, utf8Sink& sink)
{
    auto unitAt = [bytes](std::size_t i) { return static_cast<unsigned int>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    auto ordered = [&littleEndian](unsigned int u) { return littleEndian ? u : ((u >> 8) | ((u & 0xFF) << 8)); };
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned int u = unitAt(i);
        if (u == 0xFEFF) {
            littleEndian = true;
            continue;
        }
        if (u == 0xFFFE) {
            littleEndian = false;
            continue;
        }
        const unsigned int v = ordered(u);
        if (v < 0xD800 || v > 0xDFFF) {
            sink.put(v);
            continue;
        }
        if (v >= 0xDC00)
            throwBadCode("UTF-16", v, i);
        if (i + 1 >= units)
            throw uniString::badUnicodeData("Bad UTF-16 data. Ending sequence is incomplete");
        ++i;
        const unsigned int w = ordered(unitAt(i));
        if (w < 0xDC00 || w > 0xDFFF)
            throwBadCode("UTF-16", w, i);
        sink.put(0x10000 + ((v & 0x3FF) << 10) + (w & 0x3FF));
    }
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
    return countThenWrite([&](utf8Sink& sink) { walkUtf8(bytes, count, sink); });
}

uniString::utf8 utf16FrameText(const unsigned char* bytes, std::size_t units, bool littleEndian)
{
    return countThenWrite([&](utf8Sink& sink) { walkUtf16(bytes, units, littleEndian, sink); });
}
