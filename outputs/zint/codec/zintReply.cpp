/*
 * Checks a received frame against its own header, then turns its payload into text and the text
 * into fields, with parse calling text and splitFields in that order.
 */
#include "outputs/zint/codec/zintReply.h"

#include <cstring>
#include <stdexcept>

#include "outputs/zint/codec/zintFrameReader.h"

zintReply zintReply::parse(const uint8_t* frame, std::size_t frameBytes)
{
    if (frameBytes < zintFrame::headerBytes)
        throw std::runtime_error("Zintaro response message is too short");
    const zintFrameHeader h = zintFrameHeader::read(frame);
    // The extra 1 is the terminating zero byte, which h.length leaves out; checking it here keeps
    // the read of that byte below inside the frame.
    if (frameBytes < static_cast<std::size_t>(h.length) + zintFrame::headerBytes + 1)
        throw std::runtime_error("Zintaro response message is shorter than header indicates");
    if (frame[h.length + zintFrame::headerBytes] != 0)
        throw std::runtime_error("Zintaro response message is not null terminated");
    zintReply reply;
    reply.type = h.type;
    reply.fields = splitFields(text(frame + zintFrame::headerBytes, h.length));
    // Because an empty text is refused here, users of a parsed reply can read fields[0] without a
    // check.
    if (reply.fields.empty())
        throw std::runtime_error("Zintaro No response data in zint response message");
    return reply;
}

std::vector<std::string> zintReply::splitFields(const std::string& text)
{
    std::vector<std::string> fields;
    if (text.empty())
        return fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t cut = text.find(':', from);
        if (cut == std::string::npos) {
            fields.push_back(text.substr(from));
            return fields;
        }
        fields.push_back(text.substr(from, cut - from));
        // After a final ':' from equals the text's size, which find and substr both accept, so the
        // last field comes out empty.
        from = cut + 1;
    }
}

std::string zintReply::text(const uint8_t* payload, std::size_t n)
{
    const void* nul = n ? std::memchr(payload, 0, n) : nullptr;
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - payload) : n;
    return std::string(reinterpret_cast<const char*>(payload), length);
}
