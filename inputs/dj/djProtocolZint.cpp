/*
 * Drives one DJ connection as a state machine: each step runs the handler for m_state and returns
 * what to wait for next. RECEIVE collects a frame, its type picks the next state, and that handler
 * reads the payload still lying in m_frame. A handler then either queues a reply, which SENDREPLY
 * sends before m_nextState takes over, or goes straight back to RECEIVE, as audio and metadata do.
 * Apart from the cipher and login requests, every request first asks the DJ manager whether the
 * connection may go on. Refusals and lost permission lead to KILL, which closes the recording and
 * clears the login.
 */
#include "inputs/dj/djProtocolZint.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "audio/decoders/live/inputRings.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "inputs/listener/receiveStep.h"
#include "inputs/listener/protocolSteps.h"
#include "outputs/zint/codec/xteaCipher.h"
#include "outputs/zint/codec/zintMessageType.h"
#include "programming/dj/djLog.h"

namespace {

const std::string tag = "[DJPROTOCOLZINT] ";
// bytes taken from the socket in one step, so a flood of garbage does not hold up the other connections
const std::size_t maxBytesPerStep = 2 * zintFrame::maxFrameBytes;

std::runtime_error failure(const std::string& text) { return std::runtime_error(text); }

// The numbers repeat the values of the class's private state enum, which a free function cannot
// name, so both must be changed together: mp3Data gives 21, which is DATA_MP3. An unlisted type
// gives -1, a value no state uses, and stateRECEIVE() tests for it.
int32_t stateOfType(uint16_t type)
{
    namespace t = zintMessageType;
    static const std::map<uint16_t, int32_t> table = {
        {t::authentication, 4}, {t::cipher, 5}, {t::broadcastSetup, 6}, {t::negotiateBufferSize, 7},
        {t::standby, 8}, {t::flushCachedMetadata, 9}, {t::listenerAuthentication, 10}, {t::maxPayloadSize, 11},
        {t::mimeType, 12}, {t::terminate, 13}, {t::icyName, 14}, {t::icyGenre, 15}, {t::icyUrl, 16},
        {t::icyPub, 17}, {t::metadataXml, 18}, {t::metadataXmlNew, 19}, {t::fileTransferBegin, 20},
        {t::mp3Data, 21}, {t::aacData, 22}, {t::vlbData, 23}, {t::oggData, 24}};
    const auto found = table.find(type);
    return found == table.end() ? -1 : found->second;
}

// Empty fields vanish instead of counting, so a check on the number of fields also rejects blank
// ones: "2.1::bob:x" split at ':' gives three fields, not four.
std::vector<std::string> splitDroppingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    for (char c : text) {
        if (c != separator) {
            field.push_back(c);
            continue;
        }
        if (!field.empty())
            fields.push_back(field);
        field.clear();
    }
    // The last field has no separator after it, so the loop leaves it unsaved.
    if (!field.empty())
        fields.push_back(field);
    return fields;
}

// a decimal field as the C library reads it; a negative value becomes a very large unsigned one
uint64_t unsignedOf(const std::string& field)
{
    // Text that does not begin with a number gives 0, and anything after the digits is ignored, so
    // "4096x" reads as 4096. A value too large for strtoll stops at 9223372036854775807.
    return static_cast<uint64_t>(static_cast<int64_t>(std::strtoll(field.c_str(), nullptr, 10)));
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here:
// m_clock must stay declared before m_accepted, and m_accepted before m_lastActivity, since each
// is read by the next. The cipher key is taken once, so one connection uses the same key
// throughout.
djProtocolZint::djProtocolZint(const std::string& peerAddress, int peerPort, titleSink titles, protocolClock clock)
    : m_peerAddress(peerAddress), m_peerPort(peerPort), m_titles(std::move(titles)), m_clock(std::move(clock)),
      m_accepted(m_clock()), m_cipherKey(gOptions.djcipher().toStdString()), m_lastActivity(m_accepted),
      m_reply(replyCapacity)
{
}

djProtocolZint::~djProtocolZint()
{
    // An object destroyed in the middle of a set still closes its recording and calls djDone().
    // After an ordinary KILL step this is a second pass through the same clean-up.
    guardedEnd(djLog(), tag, "~djProtocolZint()", [this] { stateKILL(); });
}

stepResult djProtocolZint::run(int socket)
{
    // Handlers report timeouts, socket errors and unknown states by throwing, so dispatch() is
    // called only inside this wrapper. The second lambda applies the same per-address limit on log
    // lines that warnBeforeLogin() uses.
    return guardedStep(djLog(), tag, m_state, KILL, [this, socket] { return dispatch(socket); },
                       [this](std::string& suffix) { return stepFailureLineDue(m_peerAddress, suffix); });
}

stepResult djProtocolZint::dispatch(int socket)
{
    // stateTwoFields(), stateAcknowledge() and stateICY() serve several states and look at m_state
    // again to tell them apart, so it must keep the request's value until replying() changes it.
    switch (m_state) {
    case EMPTY: return stateEMPTY();
    case KILL: return stateKILL();
    case RECEIVE: return stateRECEIVE(socket);
    case SENDREPLY: return stateSENDREPLY(socket);
    case AUTHENTICATIONREQUEST: return stateAUTHENTICATION();
    case CIPHER: return stateCIPHER();
    case BROADCASTSETUP: return stateTwoFields("BROADCASTSETUP", "Bitrate parse error (");
    case NEGOTIATEBUFFERSIZE: return stateTwoFields("NEGOTIATEBUFFERSIZE", "Negotiate buffer size parse error (");
    case STANDBY: return stateSTANDBY();
    case FLUSHCACHEDMETADATA:
    case LISTENERAUTHENTICATION: return stateAcknowledge();
    case MAX_PAYLOAD_SIZE: return stateMAX_PAYLOAD_SIZE();
    case MSGMIMETYPE: return stateMSGMIMETYPE();
    case TERMINATE: return stateTERMINATE();
    case ICYNAME: return stateICY("ICYNAME");
    case ICYGENRE: return stateICY("ICYGENRE");
    case ICYURL: return stateICY("ICYURL");
    case ICYPUB: return stateICY("ICYPUB");
    case METADATAXML: return stateMETADATA(false);
    case METADATAXMLNEW: return stateMETADATA(true);
    case FILETRANSFERBEGIN: return stateFILETRANSFERBEGIN();
    case DATA_MP3:
    case DATA_AAC:
    case DATA_VLB:
    case DATA_OGG: return stateDATA();
    default: throw failure("Unknown state " + toString(m_state));
    }
}

void djProtocolZint::debugState(const char* name) const
{
    if (gOptions.djdebug())
        djLog().debug(tag + name);
}

// The limit itself still passes: with 30 seconds configured, a gap of 30 goes on and a gap of 31
// times out.
bool djProtocolZint::timedOut() const { return m_clock() - m_lastActivity > gOptions.autodumpsourcetime(); }

// The name comes from the peer, so it is escaped before it goes into a log line.
std::string djProtocolZint::user() const { return logEscape(m_loginUser.toStdString()); }

void djProtocolZint::dropped(const std::string& line)
{
    // one line a second at most: a peer cannot fill the log at a line per few bytes
    const int64_t now = m_clock();
    // Three drops in second 100 write one line and leave the count at 2; a drop in second 105 then
    // writes its own line ending in "(2 more dropped since the last line)". Held-back drops are
    // reported only when a later one is logged.
    if (m_lastDroppedLine == now) {
        ++m_droppedHeldBack;
        return;
    }
    std::string held;
    if (m_droppedHeldBack)
        held = " (" + toString(static_cast<unsigned long long>(m_droppedHeldBack)) + " more dropped since the last line)";
    djLog().error(tag + line + held);
    m_lastDroppedLine = now;
    m_droppedHeldBack = 0;
}

std::string djProtocolZint::payloadText()
{
    // Built from pointer and length, so a zero byte inside the text is kept. Only zeros at the end
    // go, as they would otherwise become part of the last field and spoil comparisons such as the
    // one with "2.1".
    std::string text(reinterpret_cast<const char*>(m_frame.payload()), m_frame.payloadBytes());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::vector<std::string> djProtocolZint::payloadFields(char separator)
{
    return splitDroppingEmpty(payloadText(), separator);
}

// Any answer but continueGoOn ends the connection without a reply. The caller must return at once
// after false, because going on to replying() would overwrite the KILL set here.
bool djProtocolZint::mayContinue(const std::string& type)
{
    if (requestContinuePermission(uniString::utf8(type)) == continueGoOn)
        return true;
    m_state = KILL;
    m_lastActivity = m_clock();
    return false;
}

stepResult djProtocolZint::replying(const std::string& text, int32_t next, stepResult result)
{
    // The reply carries the type of the request it answers, read from m_frame, so the frame must
    // not be cleared before this call. The next state waits in m_nextState until the reply is out,
    // which lets a refused DJ read the reason before KILL closes the connection.
    m_reply.reset();
    const std::string payload = zintFrame::withNul(text);
    zintFrame::appendTo(m_reply, m_frame.type(), payload.data(), payload.size());
    m_state = SENDREPLY;
    m_nextState = next;
    m_lastActivity = m_clock();
    return result;
}

stepResult djProtocolZint::stateEMPTY()
{
    // m_accepted and m_loginReceived are left alone, so the login deadline keeps counting from the
    // construction of this object.
    debugState("State EMPTY");
    m_loginUser.clear();
    m_loginPassword.clear();
    m_reply.reset();
    m_frame.clear();
    m_state = RECEIVE;
    m_nextState = 0;
    m_lastActivity = m_clock();
    return stepResult::waitForRead();
}

stepResult djProtocolZint::stateRECEIVE(int socket)
{
    if (timedOut())
        throw failure("Timeout while waiting to receive packet");
    // counted from the accept: a peer may not hold its place without logging in
    if (!m_loginReceived && m_clock() - m_accepted > loginDeadlineSeconds())
        throw failure("Timeout while waiting to receive packet");
    // Nothing is wanted only when a whole frame is still in the buffer, the one the last handler
    // worked on. It is dropped here because handlers and replying() read it after RECEIVE has
    // ended; a half-received frame is kept and continued.
    if (m_frame.wanted() == 0)
        m_frame.clear();
    std::size_t taken = 0;
    // The limit is tested before each receive, so the last one may go past it by less than a
    // frame.
    while (taken < maxBytesPerStep) {
        const receivedBytes got = receiveStep(socket, m_frame.space(), m_frame.wanted());
        if (got.outcome == receiveOutcome::wouldBlock)
            return stepResult::waitForRead();
        if (got.outcome == receiveOutcome::failed)
            throw failure("Socket error " + toString(got.error));
        if (got.outcome == receiveOutcome::closed) {
            if (!onAir())
                throw failure("Remote socket was closed while waiting for password");
            // a DJ on air who hangs up ends the set; nothing went wrong
            djLog().info(tag + "Remote socket was closed while waiting for password");
            m_state = KILL;
            return stepResult::runAgainSoon();
        }
        taken += got.count;
        // Each received byte counts as activity, even one skipped in the search for sync. The
        // login deadline is measured from m_accepted and does not move.
        m_lastActivity = m_clock();
        // Inside this switch, continue goes on with the receive loop, while break leaves only the
        // switch and reaches the type lookup below with a complete frame.
        switch (m_frame.received(got.count)) {
        case zintFrameAssembler::status::needMore: continue;
        case zintFrameAssembler::status::skipped:
            if (gOptions.djdebug())
                djLog().debug(tag + "Searching for sync");
            continue;
        case zintFrameAssembler::status::tooLong:
            dropped("Message is longer than " + toString(static_cast<unsigned long>(zintFrame::maxPayload)) +
                    " bytes, tossing and retrying");
            continue;
        case zintFrameAssembler::status::badTerminator:
            dropped("Message had invalid terminator, tossing and retrying");
            continue;
        case zintFrameAssembler::status::frame: break;
        }
        const int32_t next = stateOfType(m_frame.type());
        // The state stays RECEIVE, so an unknown message gets no answer and the connection goes on
        // with the next frame.
        if (next < 0) {
            dropped("No support for msg code " + toString(static_cast<int>(m_frame.type())));
            m_frame.clear();
            return stepResult::runAgainSoon();
        }
        // The deadline ends when a login frame arrives, before its content is checked: a DJ
        // waiting for the air may stay longer, and a refused one leaves through KILL. A cipher
        // request does not lift it.
        if (next == AUTHENTICATIONREQUEST)
            m_loginReceived = true;
        m_state = next;
        return stepResult::runAgainSoon();
    }
    return stepResult::runAgainSoon();
}

stepResult djProtocolZint::stateSENDREPLY(int socket)
{
    debugState("State SENDREPLY");
    stepResult held;
    // Time spent holding the answer back counts as activity, so it cannot trigger the timeout
    // below.
    if (answerHeld(held)) {
        m_lastActivity = m_clock();
        return held;
    }
    if (timedOut())
        throw failure("Timeout int SENDREPLY");
    // On false the state stays SENDREPLY and m_reply is kept, so the next writable step carries on
    // with the same reply.
    if (!sendPendingReply(m_reply, socket, m_lastActivity, m_clock))
        return stepResult::waitForWrite();
    m_reply.reset();
    m_state = m_nextState;
    m_nextState = 0;
    m_lastActivity = m_clock();
    return stepResult::runAgainSoon();
}

stepResult djProtocolZint::stateAUTHENTICATION()
{
    debugState("State AUTHENTICATIONREQUEST");
    // The login needs exactly four fields: the version first, the user third and the password
    // fourth; the second must be present but is not read. The version is repeated in the answer,
    // with "2" used when the payload has no fields.
    const std::vector<std::string> fields = payloadFields(':');
    const std::string version = fields.empty() ? "2" : fields.front();
    if (fields.size() != 4) {
        // the count, not the text: the payload holds the password
        warnBeforeLogin("Authentication string parse error (" + toString(static_cast<unsigned long>(fields.size())) +
                        " fields)");
        return replying("NAK:" + version + ":ParseError", KILL, stepResult::waitForWrite());
    }
    std::string userId = fields[2];
    std::string password = fields[3];
    // Set only by an earlier CIPHER request, so that one has to come before the login. A field
    // that cannot be deciphered is passed on as empty text, and the permission request below
    // decides about it like any other login.
    if (m_cipherEnabled) {
        std::string plain;
        userId = xteaCipher::hexDecipher(fields[2], m_cipherKey, plain) ? plain : std::string();
        password = xteaCipher::hexDecipher(fields[3], m_cipherKey, plain) ? plain : std::string();
    }
    m_loginUser = uniString::utf8(userId);
    m_loginPassword = uniString::utf8(password);
    // m_archive is handed over here and nowhere else; it later decides whether an accepted MIME
    // type opens a recording.
    const runPermission answer = requestRunPermission(m_loginUser, m_loginPassword, m_peerAddress, m_peerPort,
                                                      m_archive, tag, "`" + user() + "'");
    m_lastActivity = m_clock();
    if (answer == runGranted) {
        djLog().info(tag + "DJ `" + user() + "' Connected version " + logEscape(version));
        return replying("ACK:" + version + ":Allow", RECEIVE, stepResult::waitForWrite());
    }
    // Neither m_state nor m_frame has changed, so when the timer fires this handler runs again
    // from the top on the same login frame and asks once more.
    if (answer == runWait)
        return stepResult::timer(0, 500000);
    return replying("NAK:" + version + ":Deny", KILL, stepResult::waitForWrite());
}

void djProtocolZint::warnBeforeLogin(const std::string& text)
{
    std::string suffix;
    if (stepFailureLineDue(m_peerAddress, suffix))
        djLog().warning(tag + text + suffix);
}

stepResult djProtocolZint::stateCIPHER()
{
    debugState("State CIPHER");
    const std::vector<std::string> fields = payloadFields(':');
    const std::string version = fields.empty() ? "2" : fields.front();
    const std::string text = logEscape(payloadText());
    // Only the single field "2.1" is accepted; it switches on deciphering for the login that
    // follows and returns the key. "2" alone is a version error, while "2.1:x" or an empty payload
    // is a parse error.
    if (fields.size() == 1 && version == "2.1") {
        m_cipherEnabled = true;
        return replying("ACK:" + m_cipherKey, RECEIVE, stepResult::waitForWrite());
    }
    if (fields.size() == 1) {
        warnBeforeLogin("Cipher request version error (" + text + ")");
        return replying("NAK:" + version + ":Version Error", KILL, stepResult::waitForWrite());
    }
    warnBeforeLogin("Cipher request parse error (" + text + ")");
    return replying("NAK:" + version + ":Parse Error", KILL, stepResult::waitForWrite());
}

stepResult djProtocolZint::stateTwoFields(const char* what, const char* parseError)
{
    debugState((std::string("State ") + what).c_str());
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    const std::vector<std::string> fields = payloadFields(':');
    const std::string text = logEscape(payloadText());
    if (fields.size() != 2) {
        djLog().warning(tag + parseError + text + ")");
        return replying("NAK:Parse error", KILL, stepResult::runAgain());
    }
    // Both requests need two fields but are answered differently: a bitrate gets a bare "ACK",
    // while buffer sizes get the first field back, so "65536:32768" is answered with "ACK:65536".
    if (m_state == BROADCASTSETUP) {
        djLog().info(tag + "Bitrate for " + user() + " is " + text);
        return replying("ACK", RECEIVE, stepResult::waitForWrite());
    }
    djLog().info(tag + "Buffer sizes for " + user() + " are " + text);
    return replying("ACK:" + fields[0], RECEIVE, stepResult::waitForWrite());
}

stepResult djProtocolZint::stateMAX_PAYLOAD_SIZE()
{
    debugState("State MAX_PAYLOAD_SIZE");
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    const std::vector<std::string> fields = payloadFields(':');
    if (fields.size() != 2) {
        djLog().warning(tag + "Max payload size parse error (" + logEscape(payloadText()) + ")");
        return replying("NAK:Parse error", KILL, stepResult::runAgain());
    }
    // The range can only become narrower. From the initial 16377 and 1, "4096:1024" gives 4096 and
    // 1024 and the answer "ACK:4096"; a later "8192:512" changes neither.
    m_maxPayload = std::min(unsignedOf(fields[0]), m_maxPayload);
    m_minPayload = std::max(unsignedOf(fields[1]), m_minPayload);
    const std::string largest = toString(static_cast<unsigned long long>(m_maxPayload));
    djLog().info(tag + "Payload sizes for " + user() + " are " + largest + "/" +
                 toString(static_cast<unsigned long long>(m_minPayload)));
    return replying("ACK:" + largest, RECEIVE, stepResult::waitForWrite());
}

stepResult djProtocolZint::stateSTANDBY()
{
    debugState("State STANDBY");
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    // Only an accepted MIME type sets m_decoderType, so that message must come before standby;
    // otherwise the connection is refused and ended.
    if (m_decoderType.empty()) {
        djLog().warning(tag + "Standby received but no decoder set.");
        return replying("NAK:Configuration Error", KILL, stepResult::runAgain());
    }
    djLog().info(tag + "Ready to receive stream");
    return replying("ACK:Data transfer mode", RECEIVE, stepResult::waitForWrite());
}

stepResult djProtocolZint::stateAcknowledge()
{
    debugState(m_state == FLUSHCACHEDMETADATA ? "State FLUSHCACHEDMETADATA" : "State LISTENERAUTHENTICATION");
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    // Both requests are accepted without reading their payload.
    return replying("ACK:Ok", RECEIVE, stepResult::waitForWrite());
}

stepResult djProtocolZint::stateMSGMIMETYPE()
{
    debugState("State MSGMIMETYPE");
    // No decoder type is given to the manager here, because this message is the one that chooses
    // it.
    if (!mayContinue(std::string()))
        return stepResult::runAgainSoon();
    const std::vector<std::string> parts = payloadFields('/');
    const std::string text = logEscape(payloadText());
    m_lastActivity = m_clock();
    if (parts.size() != 2) {
        djLog().warning(tag + "Mime type parse error (" + text + ")");
        return replying("NAK:Parse error", KILL, stepResult::waitForWrite());
    }
    const std::string& subtype = parts[1];
    // The comparison is exact and case-sensitive. Both "audio/aac" and "audio/aacp" are accepted
    // and end up with the decoder type "aacp" and the file extension "aac".
    if (parts[0] != "audio" || (subtype != "mpeg" && subtype != "aacp" && subtype != "aac" && subtype != "ogg")) {
        djLog().warning(tag + "Unsupported mime type (" + text + ")");
        return replying("NAK:Unsupported mime type", KILL, stepResult::waitForWrite());
    }
    djLog().info(tag + "Mime type for " + user() + " is " + text);
    const stepResult result = replying("ACK:Ok", RECEIVE, stepResult::waitForWrite());
    if (subtype == "mpeg") {
        m_decoderType = "mp3";
    } else if (subtype == "ogg") {
        m_decoderType = "ogg";
        m_recordingExtension = "ogg";
    } else {
        m_decoderType = "aacp";
        m_recordingExtension = "aac";
    }
    // a second MIME type replaces the recording: the open one is closed first
    if (m_archive)
        m_recording.open(djArchiveFileName(m_loginUser, uniString::utf8(m_recordingExtension)).toStdString());
    return result;
}

stepResult djProtocolZint::stateTERMINATE()
{
    debugState("State TERMINATE");
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    djLog().info(tag + "Terminate received from DJ `" + user() + "'");
    // KILL is the state after the reply, so the DJ still receives its acknowledgement before the
    // connection closes.
    return replying("ACK:Ok", KILL, stepResult::waitForWrite());
}

stepResult djProtocolZint::stateICY(const char* name)
{
    debugState(m_state == ICYNAME ? "State ICYNAME" : name);
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    // The value goes to the log only; nothing is stored from it.
    djLog().info(tag + name + " for " + user() + " is " + logEscape(payloadText()));
    return replying("ACK", RECEIVE, stepResult::waitForWrite());
}

stepResult djProtocolZint::stateFILETRANSFERBEGIN()
{
    debugState("State FILETRANSFERBEGIN");
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    djLog().info(tag + "FILETRANSFERBEGIN for " + user());
    // Unlike the other refusals, this one returns to RECEIVE: the DJ stays connected and only the
    // file is turned down.
    return replying("NAK:DJs may not update intro/backup files", RECEIVE, stepResult::waitForWrite());
}

stepResult djProtocolZint::stateDATA()
{
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    const uint32_t n = static_cast<uint32_t>(m_frame.payloadBytes());
    // The pointer is copied once, so the test and the write use the same ring. With no ring
    // nothing is stored, and a frame with payload is then reported as lost like one that did not
    // fit.
    lockedRingBuffer* ring = gDjRing;
    const uint32_t stored = ring ? ring->write(m_frame.payload(), n) : 0;
    if (stored < n) {
        const int64_t now = m_clock();
        // At most one line for each clock second, however many frames lose data in it.
        if (m_lastTooFastLine != now)
            djLog().error(tag + "Data arriving too fast. Some has been lost");
        m_lastTooFastLine = now;
    }
    // The recording gets the whole payload even when the ring took only part of it, so a full ring
    // leaves no gap in the file.
    m_recording.write(m_frame.payload(), n);
    // Audio frames are not answered, so the state skips SENDREPLY.
    m_state = RECEIVE;
    m_lastActivity = m_clock();
    return stepResult::waitForRead();
}

stepResult djProtocolZint::stateMETADATA(bool frameIdForm)
{
    debugState(frameIdForm ? "State METADATAXMLNEW" : "State METADATAXML");
    if (!mayContinue(m_decoderType))
        return stepResult::runAgainSoon();
    std::string document;
    zintMetadataParts::part part;
    // Both message forms are parsed in the same way; frameIdForm affects only the debug line and
    // the flags on the title.
    const auto verdict = m_metadata.add(m_frame.payload(), m_frame.payloadBytes(), document, part);
    const std::string dj = "DJ `" + user() + "' sent metadata ";
    switch (verdict) {
    // A part with bad numbers costs only itself: it is logged through the rate-limited dropped(),
    // gets no reply and leaves the connection open.
    case zintMetadataAssembly::verdict::spanOutOfRange:
        dropped(dj + "with out of range span " + toString(static_cast<int>(part.span)));
        break;
    case zintMetadataAssembly::verdict::indexOutOfRange:
        dropped(dj + "with out of range index " + toString(static_cast<int>(part.index)));
        break;
    case zintMetadataAssembly::verdict::indexAboveSpan:
        dropped(dj + "index value greater than span " + toString(static_cast<int>(part.span)) + "/" +
                toString(static_cast<int>(part.index)));
        break;
    case zintMetadataAssembly::verdict::taken: break;
    case zintMetadataAssembly::verdict::complete: {
        djLog().info(tag + "Relaying metadata for DJ `" + user() + "'");
        titleRecord title;
        title.xmlMetadata = uniString::utf8(document);
        // Exactly one of the two flags is true, so the receiver can tell which message form
        // brought the document.
        title.relayed3901 = !frameIdForm;
        title.relayed3902 = frameIdForm;
        // The sink may be empty, and calling an empty std::function would throw.
        if (m_titles)
            m_titles(title, m_loginUser);
        break;
    }
    }
    m_state = RECEIVE;
    m_lastActivity = m_clock();
    return stepResult::waitForRead();
}

stepResult djProtocolZint::stateKILL()
{
    debugState("State KILL");
    // Reached from a step or from the destructor, so it must work in whatever state the connection
    // is. Any unsent reply is discarded, which is why refusals pass through SENDREPLY first.
    m_state = EMPTY;
    m_reply.reset();
    m_recording.close();
    m_loginUser.clear();
    m_loginPassword.clear();
    djDone();
    m_lastActivity = m_clock();
    return stepResult::close();
}
