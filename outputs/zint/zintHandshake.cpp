/*
 * Maps each handshake step to its successor, its request's message type and its wording, and
 * judges the server's reply to it. Nothing is kept between calls: the caller holds the current
 * step, passes it to judge with the reply that came, and goes on with next when the verdict is
 * accepted. judge takes its field counts from ruleOf and its texts from the name tables. The
 * payload size needs a second ruling by judgeGrant, because judge hands the granted number on as
 * unchecked text.
 */
#include "outputs/zint/zintHandshake.h"

#include <cctype>
#include <cstdlib>

#include "outputs/zint/codec/zintFrame.h"
#include "outputs/zint/codec/zintMessageType.h"

namespace {

using step = zintHandshake::step;

// fields the step needs before field 1 is looked at, and on a NAK
struct fieldRule {
    // At least 1 in each rule, which is what lets judge read field 0 once this count is met.
    std::size_t always;
    // Also the place of the reason in a refusal, counted from 1: with 3 the text is taken from
    // fields[2].
    std::size_t onRefusal;
    const char* badlyFormedName;
};

fieldRule ruleOf(step s)
{
    switch (s) {
    // Two fields are needed even on success, since judge reads the key from fields[1] without
    // another check.
    case step::cipher: return {2, 2, "cipher"};
    case step::authentication: return {3, 3, "authentication"};
    // An ACK may come alone here, but a lone NAK is badly formed, as its reason would be missing.
    case step::mimeType: return {1, 2, "mime type"};
    case step::broadcastSetup: return {1, 2, "broadcast setup"};
    case step::bufferSize: return {2, 2, "negotiate buffer size"};
    case step::payloadSize: return {2, 2, "payload negotiation"};
    case step::icyName: return {1, 2, "ICY-NAME"};
    case step::icyGenre: return {1, 2, "ICY-GENRE"};
    case step::icyUrl: return {1, 2, "ICY-URL"};
    case step::icyPub: return {1, 2, "ICY-PUB"};
    case step::flushMetadata: return {2, 2, "metadata"};
    case step::standby: return {2, 2, "standby"};
    case step::streaming: break;
    }
    return {1, 1, ""};
}

// the name in the refusal text
const char* refusalName(step s)
{
    switch (s) {
    case step::cipher: return "Cipher response";
    case step::authentication: return "Authentication";
    case step::mimeType: return "Mime type";
    case step::broadcastSetup: return "Broadcast setup";
    case step::bufferSize: return "Buffer negotiation";
    case step::payloadSize: return "Payload negotiation";
    case step::flushMetadata: return "Metadata";
    case step::standby: return "Standby";
    default: return zintHandshake::name(s);
    }
}

std::string badlyFormed(step s, std::size_t needed, std::size_t got)
{
    return std::string("Badly formed ") + ruleOf(s).badlyFormedName + " response. Needs " + std::to_string(needed) +
           " fields, only " + std::to_string(got) + " received";
}

bool isIcy(step s)
{
    return s == step::icyName || s == step::icyGenre || s == step::icyUrl || s == step::icyPub;
}

} // namespace

zintHandshake::step zintHandshake::next(step current, bool version21)
{
    switch (current) {
    case step::cipher: return step::authentication;
    // The one place where the versions part. No step leads to cipher, so 2.1 has to start there
    // through first.
    case step::authentication: return version21 ? step::mimeType : step::broadcastSetup;
    case step::mimeType: return step::broadcastSetup;
    case step::broadcastSetup: return step::bufferSize;
    case step::bufferSize: return step::payloadSize;
    case step::payloadSize: return step::icyName;
    case step::icyName: return step::icyGenre;
    case step::icyGenre: return step::icyUrl;
    case step::icyUrl: return step::icyPub;
    case step::icyPub: return step::flushMetadata;
    case step::flushMetadata: return step::standby;
    // streaming is its own successor, so a call past the end stays there.
    case step::standby:
    case step::streaming: break;
    }
    return step::streaming;
}

uint16_t zintHandshake::requestType(step s)
{
    switch (s) {
    case step::cipher: return zintMessageType::cipher;
    case step::authentication: return zintMessageType::authentication;
    case step::mimeType: return zintMessageType::mimeType;
    case step::broadcastSetup: return zintMessageType::broadcastSetup;
    case step::bufferSize: return zintMessageType::negotiateBufferSize;
    case step::payloadSize: return zintMessageType::maxPayloadSize;
    case step::icyName: return zintMessageType::icyName;
    case step::icyGenre: return zintMessageType::icyGenre;
    case step::icyUrl: return zintMessageType::icyUrl;
    case step::icyPub: return zintMessageType::icyPub;
    case step::flushMetadata: return zintMessageType::flushCachedMetadata;
    case step::standby: return zintMessageType::standby;
    case step::streaming: break;
    }
    // streaming sends no request, so it gets 0 in place of a type.
    return 0;
}

const char* zintHandshake::name(step s)
{
    switch (s) {
    case step::cipher: return "cipher";
    case step::authentication: return "authentication";
    case step::mimeType: return "mime type";
    case step::broadcastSetup: return "broadcast setup";
    case step::bufferSize: return "buffer negotiation";
    case step::payloadSize: return "payload negotiation";
    case step::icyName: return "ICY-NAME";
    case step::icyGenre: return "ICY-GENRE";
    case step::icyUrl: return "ICY-URL";
    case step::icyPub: return "ICY-PUB";
    case step::flushMetadata: return "metadata";
    case step::standby: return "standby";
    case step::streaming: break;
    }
    return "streaming";
}

zintHandshake::verdict zintHandshake::judge(step s, const zintReply& reply)
{
    // accepted starts out false, so an early return below ends the handshake unless it sets the
    // flag itself.
    verdict v;
    if (reply.type != requestType(s)) {
        v.failure = "Unexpected message type (" + std::to_string(reply.type) + ") in " + name(s) + " response.";
        return v;
    }
    const fieldRule rule = ruleOf(s);
    const std::size_t count = reply.fields.size();
    if (count < rule.always) {
        v.failure = badlyFormed(s, rule.always, count);
        return v;
    }
    const std::string& answer = reply.fields[0];
    if (answer == "NAK") {
        if (count < rule.onRefusal) {
            v.failure = badlyFormed(s, rule.onRefusal, count);
            return v;
        }
        // A NAK to the cipher step with "busy" in fields[1] reads "Cipher response failed because
        // busy".
        const std::string because = std::string(refusalName(s)) + " failed because " + reply.fields[rule.onRefusal - 1];
        // A refused ICY text does not stop the handshake: the step counts as accepted, the reason
        // becomes a warning and value stays empty. A wrong message type or too few fields is still
        // a failure for these steps.
        if (isIcy(s)) {
            v.accepted = true;
            v.warning = because;
        } else {
            v.failure = because;
        }
        return v;
    }
    if (answer != "ACK") {
        v.failure = std::string("Unknown ") + name(s) + " response [" + answer + "]";
        return v;
    }
    // A key of 256 bytes passes, one of 257 does not.
    if (s == step::cipher && reply.fields[1].size() > longestCipherKey) {
        v.failure = "Cipher key is too long";
        return v;
    }
    v.accepted = true;
    // An ACK without a second field is accepted with value left empty, where the step's rule
    // allows it.
    if (count > 1)
        v.value = reply.fields[1];
    return v;
}

zintHandshake::verdict zintHandshake::judgeGrant(const std::string& field, uint32_t& grant)
{
    verdict v;
    // the decimal number at the start, 0 when there is none; compared as unsigned
    const long long asked = std::atoll(field.c_str());
    // -1 wraps to the largest unsigned value and so fails the upper limit, which saves a separate
    // test for the sign.
    const unsigned long long asUnsigned = static_cast<unsigned long long>(asked);
    if (asUnsigned > zintFrame::maxPayload) {
        v.failure = "Negotiated payload size larger than internal maximum";
        return v;
    }
    // Text without a leading number, such as "abc", was read as 0 and is refused here; 6 is
    // refused too and 7 passes.
    if (asUnsigned < smallestPayload) {
        v.failure = "Negotiated payload size " + std::to_string(asked) + " leaves no room for data";
        return v;
    }
    // Written only on acceptance, so after a refusal the caller's variable keeps its old value.
    // The upper limit makes the narrowing to 32 bits lossless.
    grant = static_cast<uint32_t>(asUnsigned);
    v.accepted = true;
    v.value = std::to_string(grant);
    return v;
}
