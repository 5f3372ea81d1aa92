/*
 * Enciphers text into hexadecimal digits and back with a block cipher on 64-bit blocks.
 * hexEncipher and hexDecipher derive the key words from the key text, split their input into
 * blocks and run encipher or decipher on each block by itself, with no state carried over. Both
 * directions must use the same key text, byte order and cycle count.
 */
#include "outputs/zint/codec/xteaCipher.h"

#include <cstdio>

#include "base/util/numberText.h"

namespace {

constexpr uint32_t delta = 0x9E3779B9;

uint32_t readWord(const unsigned char* p)
{
    // The first byte is the highest: 01 02 03 04 gives 0x01020304. Each byte is widened before the
    // shift, since an int shifted by 24 could reach its sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

} // namespace

xteaCipher::keyWords xteaCipher::keyFrom(const std::string& keyText)
{
    // Shorter keys are filled with zero bytes and longer ones cut at 16: "abc" gives 0x61626300
    // and three zero words.
    unsigned char bytes[16] = {};
    for (std::size_t i = 0; i < keyText.size() && i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(keyText[i]);
    return {readWord(bytes), readWord(bytes + 4), readWord(bytes + 8), readWord(bytes + 12)};
}

void xteaCipher::encipher(uint32_t block[2], const keyWords& key, unsigned cycleCount)
{
    uint32_t a = block[0], b = block[1], sum = 0;
    for (unsigned i = 0; i < cycleCount; ++i) {
        a += (((b << 4) ^ (b >> 5)) + b) ^ (sum + key[sum & 3]);
        sum += delta;
        b += (((a << 4) ^ (a >> 5)) + a) ^ (sum + key[(sum >> 11) & 3]);
    }
    block[0] = a;
    block[1] = b;
}

void xteaCipher::decipher(uint32_t block[2], const keyWords& key, unsigned cycleCount)
{
    // Starts at the sum encipher ended with, modulo 2^32, and undoes its steps in reverse: b, then
    // sum, then a.
    uint32_t a = block[0], b = block[1], sum = delta * cycleCount;
    for (unsigned i = 0; i < cycleCount; ++i) {
        b -= (((a << 4) ^ (a >> 5)) + a) ^ (sum + key[(sum >> 11) & 3]);
        sum -= delta;
        a -= (((b << 4) ^ (b >> 5)) + b) ^ (sum + key[sum & 3]);
    }
    block[0] = a;
    block[1] = b;
}

std::string xteaCipher::hexEncipher(const std::string& text, const std::string& keyText)
{
    const keyWords key = keyFrom(keyText);
    std::string hex;
    for (std::size_t from = 0; from < text.size(); from += 8) {
        // A last short block is filled with zero bytes, so 9 bytes give two blocks and 32 digits.
        unsigned char bytes[8] = {};
        for (std::size_t i = 0; i < 8 && from + i < text.size(); ++i)
            bytes[i] = static_cast<unsigned char>(text[from + i]);
        uint32_t block[2] = {readWord(bytes), readWord(bytes + 4)};
        encipher(block, key);
        char digits[17];
        std::snprintf(digits, sizeof digits, "%08x%08x", block[0], block[1]);
        hex += digits;
    }
    return hex;
}

bool xteaCipher::hexDecipher(const std::string& hex, const std::string& keyText, std::string& text)
{
    const keyWords key = keyFrom(keyText);
    std::string padded = hex;
    if (padded.size() % 16)
        padded.append(16 - padded.size() % 16, '0');
    text.clear();
    for (std::size_t from = 0; from < padded.size(); from += 16) {
        uint32_t block[2] = {0, 0};
        for (std::size_t i = 0; i < 16; ++i) {
            const int v = hexDigitValue(padded[from + i]);
            // text then keeps the blocks deciphered before the bad digit.
            if (v < 0)
                return false;
            block[i / 8] = (block[i / 8] << 4) | static_cast<uint32_t>(v);
        }
        decipher(block, key);
        for (uint32_t word : block)
            for (int shift = 24; shift >= 0; shift -= 8) {
                const char c = static_cast<char>((word >> shift) & 0xFF);
                // A zero byte ends its word, which removes the fill: "abc" comes back without the
                // five zero bytes added to it.
                if (c == '\0')
                    break;
                text.push_back(c);
            }
    }
    return true;
}
