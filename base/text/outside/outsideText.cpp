/*
 * Makes text from outside harmless for its receiver. logEscape cuts at a sequence boundary found
 * by utf8CutPoint, then copies well-formed sequences and escapes the other bytes; foldControlBytes
 * only replaces control bytes.
 */
#include "base/text/outside/outsideText.h"

#include <cstdio>

#include "base/text/unicode/unicodeWalk.h"

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

std::size_t utf8CutPoint(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // the first byte left out must not continue a sequence that started before it
    std::size_t cut = maxBytes;
    while (cut > 0 && isContinuation(static_cast<unsigned char>(text[cut]))) --cut;
    return cut;
}

std::string utf8Prefix(const std::string& text, std::size_t maxBytes) {
    return text.substr(0, utf8CutPoint(text, maxBytes));
}

std::string logEscape(const std::string& text, std::size_t maxBytes) {
    const std::size_t keep = utf8CutPoint(text, maxBytes);
    std::string out;
    out.reserve(keep + 16);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < keep;) {
        const unsigned char byte = bytes[i];
        // a byte that starts no well-formed sequence would make the log file malformed UTF-8
        const std::size_t sequence = byte < 0x80 ? 1 : uniString::wellFormedUtf8Length(bytes + i, keep - i);
        if (isControl(byte) || sequence == 0) {
            // Room for a backslash, x, two digits and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
            ++i;
        } else {
            out.append(text, i, sequence);
            i += sequence;
        }
    }
    // The limit counts input bytes, not output: an escaped byte takes four characters, and the
    // marker comes on top.
    if (keep < text.size()) out += "... (" + std::to_string(text.size() - keep) + " more bytes)";
    return out;
}

std::string foldControlBytes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const char c : text) {
        // "a", CR, LF, "b" becomes "a b"; a blank already in the text does not join the run.
        if (isControl(static_cast<unsigned char>(c))) {
            if (!inRun) out += ' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}
