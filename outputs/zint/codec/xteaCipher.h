#pragma once
// XTEA as the framed protocol's version 2.1 uses it to hide the login: the key is the first 16
// bytes of the server's key text (zero-padded), read as four big-endian words; a text is
// zero-padded to whole 8-byte blocks and each enciphered block is written as two words of 8
// lowercase hexadecimal digits. An empty text gives an empty result.

#include <array>
#include <cstdint>
#include <string>

class xteaCipher {
public:
    static constexpr unsigned cycles = 32;
    using keyWords = std::array<uint32_t, 4>;

    static keyWords keyFrom(const std::string& keyText);
    static void encipher(uint32_t block[2], const keyWords& key, unsigned cycleCount = cycles);
    static void decipher(uint32_t block[2], const keyWords& key, unsigned cycleCount = cycles);

    static std::string hexEncipher(const std::string& text, const std::string& keyText);
    // The server side's reading: the hex text padded with '0' to whole 16-digit groups (digits of
    // either case), each group deciphered and its words' bytes kept up to each word's first zero
    // byte. false for a text that is not hexadecimal.
    static bool hexDecipher(const std::string& hex, const std::string& keyText, std::string& text);
};
