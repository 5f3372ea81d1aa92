#pragma once
// The one checker of well-formed UTF-8 and the one decoding walk per encoding. The walks hand every
// code point to a sink, so a caller may decode into code points, straight into UTF-8, or only count,
// without a copy in another form on the way.

#include <cstddef>
#include <string>

namespace uniString {

// Length of the well-formed UTF-8 sequence at p (shortest form, no surrogates, at most U+10FFFF), 0
// when the bytes there do not form one; with codePoint, the value it encodes.
std::size_t wellFormedUtf8Length(const unsigned char* p, std::size_t available, unsigned int* codePoint = nullptr);

[[noreturn]] void throwBadCode(const char* form, unsigned int code, std::size_t position);
[[noreturn]] void throwIncomplete(const char* form);

// Decodes UTF-8 in its old long forms too (lead bytes up to 0xFE); emit receives every complete
// value, U+FEFF included. lenient: a sequence cut by the end of the data is emitted as it stands and
// ends the walk; otherwise it throws badUnicodeData, as a bad lead or continuation byte always does.
template <typename Emit>
void walkUtf8(const unsigned char* bytes, std::size_t count, bool lenient, Emit&& emit) {
    std::size_t i = 0;
    while (i < count) {
        const unsigned int lead = bytes[i];
        if (lead < 0x80) {
            emit(lead);
            ++i;
            continue;
        }
        if (lead < 0xC0 || lead == 0xFF)
            throwBadCode("UTF-8", lead, i);
        unsigned int ones = 0;
        while (ones < 8 && (lead & (0x80u >> ones)))
            ++ones;
        const unsigned int continuation = ones - 1; // 1 to 6
        unsigned int value = lead & (0x3Fu >> continuation);
        ++i;
        for (unsigned int k = 0; k < continuation; ++k, ++i) {
            if (i >= count) {
                if (!lenient)
                    throwIncomplete("UTF-8");
                emit(value);
                return;
            }
            const unsigned int c = bytes[i];
            if ((c & 0xC0) != 0x80)
                throwBadCode("UTF-8", c, i);
            value = (value << 6) | (c & 0x3F);
        }
        emit(value);
    }
}

// Decodes count UTF-16 units; unitAt(i) gives unit i as stored. order set: units are taken as
// stored, clear: their two bytes are exchanged first; the marks FEFF and FFFE set and clear the order
// wherever they stand and yield nothing. An unpaired surrogate throws badUnicodeData; lenient: data
// ending inside a pair is accepted, the lone half dropped.
template <typename UnitAt, typename Emit>
void walkUtf16(std::size_t count, UnitAt&& unitAt, bool order, bool lenient, Emit&& emit) {
    const auto ordered = [&order](unsigned int u) { return order ? u : (((u >> 8) | (u << 8)) & 0xFFFFu); };
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned int u = unitAt(i);
        if (u == 0xFEFF) {
            order = true;
            continue;
        }
        if (u == 0xFFFE) {
            order = false;
            continue;
        }
        const unsigned int v = ordered(u);
        if (v < 0xD800 || v > 0xDFFF) {
            emit(v);
            continue;
        }
        if (v >= 0xDC00)
            throwBadCode("UTF-16", v, i);
        if (i + 1 >= count) {
            if (lenient)
                return;
            throwIncomplete("UTF-16");
        }
        ++i;
        const unsigned int w = ordered(unitAt(i));
        if (w < 0xDC00 || w > 0xDFFF)
            throwBadCode("UTF-16", w, i);
        emit(0x10000 + ((v & 0x3FF) << 10) + (w & 0x3FF));
    }
}

} // namespace uniString
