/*
 * Turns texts into ID3v2 bytes from the inside out: a body is an encoding byte and terminated
 * texts, frameWithBody puts a ten-byte frame header in front, and makeTag puts a ten-byte tag
 * header before the joined frames. The frames must be built for the same major version as the tag,
 * because their size field is coded differently in version 4. Frames and tags both pass checkSize
 * before they are put together.
 */
#include "metadata/id3v2/writer/id3FrameBuilder.h"

#include <stdexcept>

#include "metadata/core/frameIds.h"
#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/tagHeader.h"

namespace {

void checkSize(std::uint64_t size)
{
    if (size > maxFrameBytes)
        throw std::runtime_error("Size too big. " + std::to_string(size));
}

// Up to 0xFF a code point equals its one-byte Latin-1 code, which lets frameText::append cast
// without loss.
bool fitsLatin1(const uniString::utf32& text)
{
    for (unsigned int c : text)
        if (c > 0xFF)
            return false;
    return true;
}

void appendUtf16(id3Bytes& out, const uniString::utf32& text)
{
    auto unit = [&out](unsigned int u) {
        out.push_back(static_cast<unsigned char>(u & 0xFF));
        out.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (unsigned int c : text) {
        if (c >= 0x10000) {
            // Two units are needed from 0x10000 up: 0x1F600 leaves 0xF600, whose upper bits give
            // 0xD83D and lower ten bits 0xDE00, stored as 3D D8 00 DE.
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
}

// the texts of one frame in one encoding, each text followed by its terminator
class frameText {
public:
    explicit frameText(const std::vector<uniString::utf8>& texts)
    {
        for (const auto& text : texts) {
            m_texts.push_back(uniString::decodeUtf8(text.data(), text.size(), true));
            // One text outside Latin-1 makes the whole frame wide, since description and text
            // share a single encoding byte.
            if (!fitsLatin1(m_texts.back()))
                m_wide = true;
        }
    }
    unsigned char encoding() const { return m_wide ? 1 : 0; }
    void append(id3Bytes& out, std::size_t index) const
    {
        const uniString::utf32& text = m_texts[index];
        // Each wide text carries its own mark and a two-byte terminator.
        if (m_wide) {
            out.push_back(0xFF); // little-endian byte-order mark
            out.push_back(0xFE);
            appendUtf16(out, text);
            out.push_back(0);
            out.push_back(0);
            return;
        }
        for (unsigned int c : text)
            out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }

private:
    std::vector<uniString::utf32> m_texts;
    bool m_wide = false;
};

id3Bytes frameWithBody(const std::string& frameId, const id3Bytes& body, unsigned major)
{
    // The limit covers the header too, while the size field below counts the body alone: 200 bytes
    // become 00 00 01 48 in version 4, with seven bits a byte, and 00 00 00 C8 in version 3.
    checkSize(body.size() + 10);
    id3Bytes frame(10, 0);
    // A short id is filled up with spaces, a longer one cut to four bytes.
    for (std::size_t i = 0; i < 4; ++i)
        frame[i] = i < frameId.size() ? static_cast<unsigned char>(frameId[i]) : ' ';
    if (major == 4)
        writeSyncsafe32(body.size(), frame.data() + 4);
    else
        writeBE32(body.size(), frame.data() + 4);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

} // namespace

id3Bytes makeTextFrame(const std::string& frameId, const uniString::utf8& text, unsigned major)
{
    const frameText texts({text});
    id3Bytes body{texts.encoding()};
    texts.append(body, 0);
    return frameWithBody(frameId, body, major);
}

id3Bytes makeUserTextFrame(const uniString::utf8& description, const uniString::utf8& text, unsigned major)
{
    const frameText texts({description, text});
    id3Bytes body{texts.encoding()};
    texts.append(body, 0);
    texts.append(body, 1);
    return frameWithBody(ID3V2::TXXX(), body, major);
}

id3Bytes makeCommentFrame(const uniString::utf8& description, const uniString::utf8& text, unsigned major)
{
    const frameText texts({description, text});
    id3Bytes body{texts.encoding(), 'X', 'X', 'X'};
    texts.append(body, 0);
    texts.append(body, 1);
    return frameWithBody(ID3V2::COMM(), body, major);
}

id3Bytes makeTag(const std::vector<id3Bytes>& frames, unsigned major)
{
    std::uint64_t size = 0;
    for (const auto& frame : frames)
        size += frame.size();
    checkSize(size + 10);
    id3Bytes tag{'I', 'D', '3', static_cast<unsigned char>(major), 0, 0, 0, 0, 0, 0};
    // Like a frame's size, this leaves out the ten header bytes.
    writeSyncsafe32(size, tag.data() + 6);
    for (const auto& frame : frames)
        tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

id3Bytes makeNewTag(unsigned major, const std::string& gainText, const metadata& md)
{
    std::vector<id3Bytes> frames;
    for (const std::string* id : {&ID3V2::TIT2(), &ID3V2::TPE1(), &ID3V2::TALB(), &ID3V2::TYER(), &ID3V2::TCON()})
        if (metadataHas(md, *id))
            frames.push_back(makeTextFrame(*id, md.getText(*id), major));
    if (metadataHas(md, ID3V2::COMM()))
        frames.push_back(makeCommentFrame("comment", md.getText(ID3V2::COMM()), major));
    frames.push_back(makeUserTextFrame("replaygain_track_gain", gainText, major));
    return makeTag(frames, major);
}
