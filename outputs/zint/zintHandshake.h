#pragma once
// The order of the source's handshake and how each reply is judged. Version 2.1 asks for the
// cipher key first and announces its MIME type after the login; both versions then set up the
// broadcast, negotiate the buffer and the payload size, send the four ICY texts, flush the
// server's metadata and ask for standby, after which audio may follow.

#include <cstdint>
#include <string>

#include "outputs/zint/codec/zintReply.h"

class zintHandshake {
public:
    enum class step {
        cipher, authentication, mimeType, broadcastSetup, bufferSize, payloadSize,
        icyName, icyGenre, icyUrl, icyPub, flushMetadata, standby, streaming
    };

    static constexpr std::size_t longestCipherKey = 256;
    // a grant must leave room for a metadata part's header and at least one byte of text
    static constexpr uint32_t smallestPayload = 7;

    struct verdict {
        bool accepted = false; // the handshake goes on with next(step)
        std::string failure;   // the reason that ends the connection
        std::string warning;   // a refusal that is only worth a warning
        std::string value;     // of an accepted reply: the cipher key, the buffer size, the grant
    };

    static step first(bool version21) { return version21 ? step::cipher : step::authentication; }
    static step next(step current, bool version21);
    static uint16_t requestType(step s);
    // the step's name in the reply texts: "broadcast setup", "ICY-NAME", ...
    static const char* name(step s);

    // The reply's type must be the request's, then the fields the step needs, then "NAK" (a
    // refusal) or "ACK"; anything else is an unknown response.
    static verdict judge(step s, const zintReply& reply);
    // the decimal number at the start of the grant; refused above 16377 (a negative one counts as
    // above) and below smallestPayload
    static verdict judgeGrant(const std::string& field, uint32_t& grant);
};
