/*
 * Turns a frame body into strings by walking a descriptor and the bytes side by side.
 * parseFrameFields picks the letter, and fieldReader consumes the bytes for it. The reader's
 * position and current encoding carry over between letters, so an e has to come before the s that
 * depends on it. The walk ends when the descriptor or the bytes run out.
 */
#include "metadata/id3v2/codec/frameFields.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/codec/frameText.h"

namespace {

// Holds a reference to the body, which must outlive the reader. Calling run needs at least one
// remaining byte, because e and c read theirs without a check; the loop in parseFrameFields
// guarantees it.
class fieldReader {
public:
    explicit fieldReader(const std::vector<unsigned char>& body) : m_body(body) {}

    std::size_t remaining() const { return m_body.size() - m_pos; }

    // performs one descriptor letter; returns the bytes it consumed
    std::size_t run(char letter, std::vector<uniString::utf8>& out)
    {
        const std::size_t before = m_pos;
        switch (letter) {
        case 'e':
            // The value is not judged here: an unknown encoding throws only when an s string needs
            // it.
            m_encoding = m_body[m_pos++];
            break;
        case 'u':
            out.push_back(readString(0));
            break;
        case 's':
            if (m_encoding > 3)
                throw std::runtime_error("unknown encoding " + std::to_string(m_encoding));
            out.push_back(readString(m_encoding));
            break;
        case 'l':
            out.push_back(readLanguage());
            break;
        case 'c':
            out.push_back(uniString::utf8(std::to_string(unsigned(m_body[m_pos++]))));
            break;
        case 'b':
            out.push_back(readBase64());
            break;
        case 'y': {
            // 01 00 gives 256. Beyond eight bytes the earlier ones are shifted out and the low 64
            // bits remain.
            std::uint64_t value = 0;
            for (; m_pos < m_body.size(); ++m_pos)
                value = (value << 8) | m_body[m_pos];
            out.push_back(uniString::utf8(std::to_string(value)));
            break;
        }
        default:
            break;
        }
        return m_pos - before;
    }

private:
    uniString::utf8 readLanguage()
    {
        if (remaining() < 3)
            throw std::runtime_error("not enough data");
        const unsigned char* p = m_body.data() + m_pos;
        m_pos += 3;
        // An implausible code yields an empty string, yet its three bytes are consumed, so the
        // following fields stay aligned.
        for (int i = 0; i < 3; ++i)
            if (p[i] < 0x30 || p[i] > 0x7A)
                return uniString::utf8();
        return uniString::utf8(reinterpret_cast<const char*>(p), 3);
    }

    uniString::utf8 readBase64()
    {
        uniString::utf8 out = base64Text(m_body.data() + m_pos, remaining());
        m_pos = m_body.size();
        return out;
    }

    uniString::utf8 readString(unsigned encoding)
    {
        const unsigned char* p = m_body.data() + m_pos;
        const std::size_t left = remaining();
        if (encoding == 1 || encoding == 2) {
            const std::size_t unitsLeft = left / 2;
            std::size_t units = 0;
            // The terminator is a zero pair at an even offset. In 41 00 00 00 42 00 one unit is
            // found and the position moves by 4, onto the 42.
            while (units < unitsLeft && (p[2 * units] != 0 || p[2 * units + 1] != 0))
                ++units;
            m_pos += (units < unitsLeft) ? 2 * units + 2 : left;
            return utf16FrameText(p, units, encoding == 1);
        }
        const std::size_t length = strnlen8(p, left);
        // Steps over the terminator if there is one, otherwise to the end of the body.
        m_pos += (length < left) ? length + 1 : left;
        return encoding == 3 ? utf8FrameText(p, length) : latin1FrameText(p, length);
    }

    const std::vector<unsigned char>& m_body;
    std::size_t m_pos = 0;
    unsigned m_encoding = 0;
};

bool isRepeatSkippable(char c)
{
    return c == ' ' || c == '+';
}

} // namespace

std::vector<uniString::utf8> parseFrameFields(const std::vector<unsigned char>& body, const char* descriptor)
{
    std::vector<uniString::utf8> result;
    if (!body.empty() && descriptor && *descriptor) {
        fieldReader reader(body);
        const char* p = descriptor;
        while (*p && reader.remaining() > 0) {
            if (*p == '+') {
                const char* letter = p;
                // Finds the letter to repeat by stepping back over blanks and other plus signs.
                // With es+ and the body 03 a 00 b, the s yields a and the plus yields b.
                while (letter > descriptor && isRepeatSkippable(*letter))
                    --letter;
                if (!isRepeatSkippable(*letter)) {
                    const std::size_t before = result.size();
                    const std::size_t consumed = reader.run(*letter, result);
                    // a repeat keeps only strings with text: a body of zero bytes would
                    // otherwise make one empty string per byte
                    if (result.size() > before && result.back().empty())
                        result.pop_back();
                    // A letter that consumes nothing must not be repeated, or the loop would never
                    // end.
                    if (consumed > 0)
                        continue; // stay on the '+' and repeat while bytes remain
                }
            } else {
                reader.run(*p, result);
            }
            ++p;
        }
    }
    // Only trailing empty strings go; one in front of a text stays, so the later fields keep their
    // index.
    while (!result.empty() && result.back().empty())
        result.pop_back();
    return result;
}
