/*
 * Logs in to a streaming server and then sends it audio, titles and files, as a thread body that
 * reconnects until a stop is requested. Each connection starts with a handshake of one request and
 * one reply at a time; an accepted standby reply switches it to streaming. m_awaiting decides
 * whether a pass deals with a reply or streams, and what m_outgoing holds must be sent before it
 * is refilled. A failed step goes through disconnect, which resets the connection's state, puts
 * the last title back and waits before the next attempt.
 */
#include "outputs/zint/zint2Broadcaster.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include "base/buffers/lockedRingBuffer.h"
#include "base/text/outside/outsideText.h"
#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/threads/stackLock.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "base/util/textHelpers.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/log/streamLog.h"
#include "outputs/zint/codec/zintFrame.h"
#include "outputs/zint/codec/zintMessageType.h"
#include "outputs/zint/codec/zintMetadataParts.h"
#include "outputs/zint/codec/zintReply.h"
#include "outputs/zint/zintRequests.h"
#include "outputs/zint/zintTitleXml.h"

namespace {

using step = zintHandshake::step;

const std::string fixedTag = "[ZINT2] ";

// the endpoint as its lines name it: the server and the stream id
std::string makeTag(const zint2Broadcaster::settings& s)
{
    return "[ZINT2] " + logEscape(s.serverAddress.toStdString()) + ":" + std::to_string(s.serverPort) + " stream " +
           std::to_string(s.streamId);
}

bool debugOn()
{
    return gOptions.zintdebug();
}

// The name is lower-cased first, so "MP3" finds the mp3 code. On false, code is left unchanged,
// and startStreaming gives up the connection.
bool typeCode(const std::string& encoderType, uint16_t& code)
{
    static const std::map<std::string, uint16_t> codes = {
        {"mp3", zintMessageType::mp3Data}, {"mpeg", zintMessageType::mp3Data}, {"aacp", zintMessageType::aacData},
        {"aac", zintMessageType::aacData}, {"vlb", zintMessageType::vlbData},  {"ogg", zintMessageType::oggData}};
    const auto found = codes.find(toLowerCopy(encoderType));
    if (found == codes.end())
        return false;
    code = found->second;
    return true;
}

bool mimeTypeOf(const std::string& encoderType, std::string& mime)
{
    // looked up as written
    static const std::map<std::string, std::string> types = {{"mp3", "audio/mpeg"}, {"mpeg", "audio/mpeg"},
                                                             {"aacp", "audio/aacp"}, {"aac", "audio/aac"},
                                                             {"vlb", "audio/vlb"},   {"ogg", "audio/ogg"}};
    const auto found = types.find(encoderType);
    if (found == types.end())
        return false;
    mime = found->second;
    return true;
}

int64_t nowMillis()
{
    return static_cast<int64_t>(timeMillis());
}

} // namespace

zint2Broadcaster::zint2Broadcaster(const settings& s, lockedRingBuffer& ring)
    : m_settings(s), m_ring(ring), m_core(*this, ring, s.bitrate, makeTag(s), debugOn), m_outgoing(outgoingBufferSize),
      m_maxPayload(static_cast<uint32_t>(zintFrame::maxPayload)),
      m_specialFiles([this](const std::string& name) {
          if (debugOn())
              streamLog().debug(logTag() + " Deleting temp file " + logEscape(name));
      })
{
    setStatus("Disconnected");
}

zint2Broadcaster::~zint2Broadcaster() = default;

void zint2Broadcaster::error(const std::string& text)
{
    streamLog().error(logTag() + " " + text);
}

// --- what other threads call ---

void zint2Broadcaster::putTimedTitle(const titleRecord& title, const sourceId& source)
{
    // Superseded titles are not counted here; sendDueMetadata reports them when it picks a title.
    reportTitles(m_titles.put(title, source, nowMillis()).stale, 0);
}

void zint2Broadcaster::dropTitlesOf(const sourceId& source)
{
    const std::size_t dropped = m_titles.sourceLeft(source);
    if (dropped > 0)
        m_core.debug("Dropped " + std::to_string(dropped) + " older titles of a source that left the air");
}

void zint2Broadcaster::reportTitles(std::size_t stale, std::size_t superseded)
{
    if (superseded > 0)
        streamLog().debug(logTag() + " Dropped " + std::to_string(superseded) +
                          (superseded == 1 ? " title" : " titles") + " for a newer one due at once");
    if (stale == 0)
        return;
    std::vector<std::string> lines;
    {
        // The lines are only collected under the lock and are written after it is released, so a
        // slow log does not hold up another thread that reports titles.
        stackLock guard(m_titleLogLock);
        for (std::size_t i = 0; i < stale; ++i)
            for (std::string& line : m_titleLog.linesFor(logTag() + " dropped stale metadata"))
                lines.push_back(std::move(line));
    }
    for (const std::string& line : lines)
        streamLog().warning(line);
}

// Returns a copy made under the lock, because sendDueMetadata replaces the title from the
// broadcaster's own thread.
titleRecord zint2Broadcaster::getCurrentTitle()
{
    stackLock guard(m_currentTitleLock);
    return m_currentTitle;
}

sinkLatency zint2Broadcaster::metadataLatency()
{
    return sinkLatency{static_cast<uint32_t>(m_outgoing.pending()), gOptions.zintmetadatafudgefactor()};
}

// Only queues the file; specialFileCheck announces and sends it later from the broadcaster's
// thread. A 2.0 endpoint throws before the arguments are looked at, while a null handle or empty
// name is just logged and ignored.
void zint2Broadcaster::relaySpecialFile(FILE* file, const uniString::utf8& name, uint32_t type)
{
    if (!m_settings.version21)
        throw std::runtime_error("Zintaro 2.0 does not support special file relays");
    if (!file || name.empty()) {
        warning("relaySpecialFile() got null file handle or empty name");
        return;
    }
    m_specialFiles.add(file, name.toStdString(), static_cast<int32_t>(type));
}

void zint2Broadcaster::clearSpecialFile(uint32_t type)
{
    if (!m_settings.version21)
        throw std::runtime_error("Zintaro 2.0 does not support special file relays");
    m_specialFiles.addClear(static_cast<int32_t>(type));
}

// --- the thread ---

int zint2Broadcaster::operator()()
{
    info("Giving replay gain calculator a head start");
    if (!waitReplayGainHeadStart())
        return 0;
    info("Running");
    while (!stopRequested()) {
        try {
            connectToHost();
            // connectToHost also returns after a failed attempt, having waited already, and the
            // loop then simply tries again.
            if (m_core.connected())
                runConnection();
        } catch (const std::exception& e) {
            // nothing ends the thread: the encoder's ring has no other reader
            disconnect(e.what());
        } catch (...) {
            disconnect("Unknown exception");
        }
    }
    // Uses the core's disconnect and not this class's own, which would log an error and put the
    // last title back.
    m_core.disconnect();
    return 0;
}

void zint2Broadcaster::connectToHost()
{
    info("Creating stream socket");
    const std::string host = m_settings.serverAddress.toStdString();
    in_addr dotted{};
    // The parse only decides whether the resolving line is logged; connect gets the host text
    // either way.
    if (inet_pton(AF_INET, host.c_str(), &dotted) != 1)
        info("Resolving stream host");
    info("Connecting to stream host");
    switch (m_core.connect(host, static_cast<uint16_t>(m_settings.serverPort))) {
    case serverConnect::outcome::connected:
    case serverConnect::outcome::stopped:
        return;
    case serverConnect::outcome::noSocket:
        // No back-off here, unlike the two cases below, because disconnect does its own waiting.
        disconnect("Error creating stream socket! Fatal Error!");
        return;
    case serverConnect::outcome::unresolved:
        warning("Error resolving stream host [waiting 30s]");
        m_core.backOff(25, 5);
        return;
    case serverConnect::outcome::refused:
        warning("Error connecting to stream host [waiting 30s]: " + m_core.connectFailure());
        m_core.backOff(25, 5);
        return;
    }
}

void zint2Broadcaster::runConnection()
{
    m_connections.fetch_add(1);
    setStatus("Negotiating");
    // Nothing agreed or half sent on the previous connection may carry over, so the payload limit
    // returns to 16377 and the cipher key and the waiting second document are dropped.
    m_streaming = false;
    m_maxPayload = static_cast<uint32_t>(zintFrame::maxPayload);
    m_cipherKey.clear();
    m_nextDocument.clear();
    m_haveNextDocument = false;
    m_specialFileTurn = true;
    sendRequest(zintHandshake::first(m_settings.version21));
    while (m_core.connected() && !stopRequested()) {
        m_core.clearActivity();
        pass();
        m_core.idle();
    }
}

void zint2Broadcaster::pass()
{
    if (m_awaiting != awaiting::nothing) {
        // During the handshake no audio is sent, so the ring can fill up. While a file transfer
        // reply is awaited m_streaming is still set, and the audio is kept for when streaming goes
        // on.
        if (!m_streaming)
            dropStalledOutput();
        // a request goes out whole before its reply is read
        if (m_outgoing.pending() > 0) {
            flushOutgoing("Socket write error.");
            return;
        }
        receiveReply();
        return;
    }
    streamingPass();
}

// Makes one attempt to send. False means that disconnect has already run and emptied m_outgoing,
// so a caller has nothing left to clean up.
bool zint2Broadcaster::flushOutgoing(const char* failure)
{
    const int r = m_core.sendStep(m_outgoing);
    if (r < 0) {
        disconnect(failure);
        return false;
    }
    if (r > 0) {
        m_core.noteActivity();
        addBytesSent(static_cast<uint64_t>(r));
        m_core.debug("bytes sent=" + std::to_string(r));
    }
    // Tested after an attempt that moved no bytes too, so a server that stops reading is dropped
    // instead of holding the loop for good.
    if (m_core.batchTooSlow(m_outgoing.pending()) || m_core.replyOverdue()) {
        disconnect(m_core.dropReason());
        return false;
    }
    return true;
}

void zint2Broadcaster::dropStalledOutput()
{
    // as in the back-off: a stalled endpoint's audio goes while others stream or the content is timed
    if (m_ring.fill() >= m_ring.size() / 2 && gBroadcastStallManager->clearWhileWaiting(this))
        m_ring.clear();
}

void zint2Broadcaster::receiveReply()
{
    std::size_t wanted = 0;
    try {
        // This is not 0 here: a complete frame ends the wait further down, and the reader is
        // cleared before the next reply is expected.
        wanted = m_reader.wanted();
    } catch (const std::exception& e) {
        disconnect(e.what());
        return;
    }
    const int r = m_core.receiveStep(m_reader.space(), wanted);
    if (r < 0) {
        disconnect(m_core.peerClosed() ? "Server went away" : "Socket read error");
        return;
    }
    // Nothing has arrived yet, which is an error only once the reply is overdue.
    if (r == 0) {
        if (m_core.replyOverdue())
            disconnect(m_core.dropReason());
        return;
    }
    m_core.noteActivity();
    m_reader.received(static_cast<std::size_t>(r));
    try {
        // complete() repeats the header checks, so a bad sync byte or length is found in the same
        // pass that brought in the sixth byte.
        if (!m_reader.complete())
            return;
    } catch (const std::exception& e) {
        disconnect(e.what());
        return;
    }
    m_core.replyArrived();
    const awaiting what = m_awaiting;
    // Cleared before the reply is handled, because handleHandshakeReply may send the next request,
    // which sets it again. After a file transfer reply it stays cleared and the next pass streams.
    m_awaiting = awaiting::nothing;
    if (what == awaiting::fileTransferReply) {
        try {
            handleFileTransferReply(zintReply::parse(m_reader.bytes(), m_reader.fill()));
        } catch (const std::exception& e) {
            // a refused file never ends the connection
            streamLog().error(fixedTag + logEscape(e.what()));
            // A clear request has no announced file behind it, so only an announcement is marked
            // as refused.
            if (m_announcedFile)
                m_specialFiles.refusedAnnouncement();
        }
        return;
    }
    zintReply reply;
    try {
        reply = zintReply::parse(m_reader.bytes(), m_reader.fill());
    } catch (const std::exception& e) {
        disconnect(e.what());
        return;
    }
    handleHandshakeReply(reply);
}

void zint2Broadcaster::sendRequest(step s)
{
    m_step = s;
    // The reader must start empty, or the last reply's bytes would be taken for the start of the
    // new one.
    m_reader.clear();
    m_outgoing.reset();
    const std::string pub = std::to_string(gOptions.public_());
    std::string payload;
    switch (s) {
    case step::cipher:
        payload = zintRequests::cipher();
        break;
    case step::authentication:
        info(m_settings.version21 ? "Sending Zintaro 2.1 authentication" : "Sending Zintaro2 authentication");
        // The key is empty unless a cipher reply was accepted on this connection, so the cipher
        // step has to come before this one where the login needs it.
        payload = zintRequests::login(m_settings.version21, m_settings.streamId, m_settings.userId.toStdString(),
                                      m_settings.password.toStdString(), m_cipherKey);
        break;
    case step::mimeType: {
        info("Mime type");
        std::string mime;
        if (!mimeTypeOf(m_settings.encoderType.toStdString(), mime))
            error("No mime type for encoder " + logEscape(m_settings.encoderType.toStdString()));
        payload = zintRequests::mimeType(mime);
        break;
    }
    case step::broadcastSetup:
        info("Broadcast setup");
        payload = zintRequests::broadcastSetup(m_settings.bitrate);
        break;
    case step::bufferSize:
        info("Negotiating buffer sizes");
        payload = zintRequests::bufferSize(m_settings.bitrate);
        break;
    case step::payloadSize:
        info("Negotiating payload sizes");
        // The limit stays at the format's maximum while the request is out; only an accepted grant
        // in handleHandshakeReply replaces it.
        m_maxPayload = static_cast<uint32_t>(zintFrame::maxPayload);
        payload = zintRequests::maxPayload();
        break;
    case step::icyName:
        payload = zintRequests::icyText(gOptions.streamtitle().toStdString());
        info("Configuring ICY-NAME [" + logEscape(payload) + "]");
        break;
    case step::icyGenre:
        payload = zintRequests::icyText(gOptions.genre().toStdString());
        info("Configuring ICY-GENRE [" + logEscape(payload) + "]");
        break;
    case step::icyUrl:
        payload = zintRequests::icyText(gOptions.streamurl().toStdString());
        info("Configuring ICY-URL [" + logEscape(payload) + "]");
        break;
    case step::icyPub:
        info("Configuring ICY-PUB [" + pub + "]");
        payload = zintRequests::icyPub(gOptions.public_());
        break;
    // This step and standby send no payload, so their frames are just the 6-byte header and the
    // terminator, 7 bytes.
    case step::flushMetadata:
        info("Flush metadata");
        setStatus("Flush metadata");
        break;
    case step::standby:
        info("Standby");
        setStatus("Standby");
        break;
    // Not a request: it returns before a frame is written or a reply expected.
    case step::streaming:
        return;
    }
    writeFrame(zintHandshake::requestType(s), payload);
    // From here pass first flushes the frame and then reads the reply; expectReply comes last,
    // once the frame is queued.
    m_awaiting = awaiting::handshakeReply;
    m_core.expectReply();
}

void zint2Broadcaster::handleHandshakeReply(const zintReply& reply)
{
    // The reply is judged by m_step, which therefore has to stay at the step of the last request
    // until the next one is sent.
    const zintHandshake::verdict v = zintHandshake::judge(m_step, reply);
    if (!v.accepted) {
        disconnect(v.failure);
        return;
    }
    if (!v.warning.empty())
        warning(logEscape(v.warning));
    switch (m_step) {
    case step::cipher:
        m_cipherKey = v.value;
        break;
    case step::bufferSize:
        info("Negotiated buffer size is " + logEscape(v.value) + "KB");
        break;
    case step::payloadSize: {
        uint32_t grant = 0;
        // The granted size arrives as text and is judged a second time as a number; m_maxPayload
        // changes only if that succeeds.
        const zintHandshake::verdict g = zintHandshake::judgeGrant(v.value, grant);
        if (!g.accepted) {
            disconnect(g.failure);
            return;
        }
        m_maxPayload = grant;
        info("Negotiated payload size is " + std::to_string(grant));
        break;
    }
    // The last step of the handshake: it returns here so that no further request follows.
    case step::standby:
        startStreaming();
        return;
    default:
        break;
    }
    sendRequest(zintHandshake::next(m_step, m_settings.version21));
}

void zint2Broadcaster::startStreaming()
{
    // The type code is first needed here, so an unknown encoder type ends the connection only
    // after the whole handshake, and disconnect then waits as for other failures.
    if (!typeCode(m_settings.encoderType.toStdString(), m_dataType)) {
        disconnect("Could not find zintaro type code for encoder type " +
                   m_settings.encoderType.toStdString());
        return;
    }
    m_step = step::streaming;
    m_streaming = true;
    m_outgoing.reset();
    const uint16_t dataType = m_dataType;
    // Wraps each audio chunk in a frame of its own: 4000 bytes of audio become 4007 on the wire.
    // The lambda copies the type, so it does not depend on this object. The framing is set before
    // the core starts streaming.
    m_core.setChunkFraming(
        [dataType](sendBuffer<>& out, const uint8_t* audio, uint32_t n) { zintFrame::appendTo(out, dataType, audio, n); },
        m_maxPayload.load());
    m_core.startStreaming();
    info("Streaming");
    setStatus("OK");
}

void zint2Broadcaster::streamingPass()
{
    // What is pending goes first, because the reset below and writeDocument would otherwise throw
    // away the rest of a half-sent frame.
    if (m_outgoing.pending() > 0) {
        flushOutgoing("socket send error.");
        return;
    }
    m_outgoing.reset();
    // Titles and files go out only between audio batches; their bytes in the middle of an audio
    // frame would be read as audio and break the framing.
    if (!m_core.streamPending()) {
        // The second form of a title goes before a newer title is looked at, so the two forms of
        // one title are not mixed with another's.
        if (m_haveNextDocument) {
            m_haveNextDocument = false;
            writeDocument(m_nextDocument, zintMessageType::metadataXmlNew);
            m_nextDocument.clear();
            m_core.noteActivity();
            return;
        }
        // Files are asked only when no title was sent, and audio follows in the same pass when
        // neither had anything to send.
        if (sendDueMetadata() || specialFileCheck()) {
            m_core.noteActivity();
            return;
        }
    }
    if (!m_core.streamStep())
        disconnect(m_core.dropReason());
}

bool zint2Broadcaster::sendDueMetadata()
{
    titleRecord waiting;
    // The waiting title is shown as the current one even before it is due; a picked title replaces
    // it below.
    if (m_titles.head(waiting)) {
        stackLock guard(m_currentTitleLock);
        m_currentTitle = waiting;
    }
    const int64_t now = nowMillis();
    const pacedTitles::pick p = m_titles.next(now);
    reportTitles(p.stale, p.superseded);
    if (!p.ready)
        return false;
    {
        stackLock guard(m_currentTitleLock);
        m_currentTitle = p.title;
    }
    // Noted before the repeat check: a title the server already shows is not sent again now, but
    // it is lost with the connection and disconnect must be able to put it back.
    m_lastSent = p.title;
    m_lastSentSource = p.source;
    m_haveSentTitle = true;
    const titleRecord& head = p.title;
    const std::string songForm = m_settings.sendRadioMetadata ? zintTitleXml::songForm(head).toStdString() : "";
    const std::string frameIdForm = m_settings.sendNewMetadata ? zintTitleXml::frameIdForm(head).toStdString() : "";
    // With a payload limit of 16377 this is 32 * 16371 = 523872 bytes. Checking first keeps split
    // from throwing, which would reach operator() and cost the connection.
    const std::size_t limit = zintMetadataParts::largestDocument(m_maxPayload.load());
    for (const std::string* form : {&songForm, &frameIdForm})
        if (form->size() > limit) {
            warning("Metadata is too large [" + logEscape(*form) + "]");
            return false;
        }
    // Both forms together, parted by a zero byte, are the key for spotting repeats; a form
    // switched off in the settings counts as empty.
    const std::string wire = songForm + '\0' + frameIdForm;
    if (m_titles.isRepeat(wire)) {
        m_core.debug("The server shows this title already; not sent again");
        return false;
    }
    m_titles.attempted(now);
    m_titles.taken(wire);
    if (m_settings.sendRadioMetadata)
        writeDocument(songForm, zintMessageType::metadataXml);
    if (m_settings.sendNewMetadata) {
        // With both forms on, the second waits for a later streamingPass, because writeDocument
        // resets m_outgoing and would discard the first.
        if (m_settings.sendRadioMetadata) {
            m_nextDocument = frameIdForm;
            m_haveNextDocument = true;
        } else {
            writeDocument(frameIdForm, zintMessageType::metadataXmlNew);
        }
    }
    return true;
}

void zint2Broadcaster::writeDocument(const std::string& text, uint16_t type)
{
    m_outgoing.reset();
    // The parts are queued in one buffer, which streamingPass empties before it goes back to
    // audio, so no audio frame comes between them. An empty text queues nothing.
    for (const std::string& payload : zintMetadataParts::split(text, m_maxPayload.load()))
        zintFrame::appendTo(m_outgoing, type, payload.data(), payload.size());
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", type);
    info(std::string("Sending metadata ") + hex + "[" + logEscape(text) + "]");
}

void zint2Broadcaster::writeFrame(uint16_t type, const std::string& payload)
{
    // Replaces whatever m_outgoing holds, so this may only be called when nothing there still has
    // to be sent.
    m_outgoing.reset();
    zintFrame::appendTo(m_outgoing, type, payload.data(), payload.size());
}

bool zint2Broadcaster::specialFileCheck()
{
    const bool turn = m_specialFileTurn;
    // The turn flips on each call, so only the first, third, fifth and so on can send file data;
    // the calls between leave the pass to audio.
    m_specialFileTurn = !turn;
    if (!turn || !m_settings.version21)
        return false;
    const zintSpecialFiles::step s = m_specialFiles.next(m_maxPayload.load());
    // A failure is only logged, and the pass goes on with audio.
    if (!s.failure.empty()) {
        streamLog().error(fixedTag + "specialFileCheck " + logEscape(s.failure));
        return false;
    }
    switch (s.what) {
    case zintSpecialFiles::step::nothing:
        return false;
    case zintSpecialFiles::step::announce:
    case zintSpecialFiles::step::clear:
        writeFrame(zintMessageType::fileTransferBegin, zintRequests::fileTransferBegin(s.kindName, s.length));
        m_reader.clear();
        // Audio pauses from here until the reply has come or is overdue, since pass does not
        // stream while something is awaited.
        m_awaiting = awaiting::fileTransferReply;
        m_announcedFile = s.what == zintSpecialFiles::step::announce;
        m_core.expectReply();
        if (m_announcedFile)
            info("Transfering " + s.kindName + " file to server. Length=" + std::to_string(s.length));
        else
            info("Clearing " + s.kindName + " file from server.");
        return true;
    // Chunks get no reply: m_awaiting stays at nothing, and streaming goes on in the next pass.
    case zintSpecialFiles::step::chunk:
        writeFrame(zintMessageType::fileTransferData, s.bytes);
        if (s.finished)
            info(s.kindName + " succesfully transfered to server");
        return true;
    }
    return false;
}

void zint2Broadcaster::handleFileTransferReply(const zintReply& reply)
{
    // The exceptions thrown here are caught in receiveReply, which logs them and keeps the
    // connection.
    if (reply.type != zintMessageType::fileTransferBegin)
        throw std::runtime_error("Unexpected message type (" + std::to_string(reply.type) +
                                 ") in file transfer response.");
    const std::string& answer = reply.fields[0];
    if (answer == "NAK") {
        if (reply.fields.size() < 2)
            throw std::runtime_error("Badly formed file transfer NAK response. Needs 2 fields, only 1 received");
        throw std::runtime_error("File transfer failed because " + reply.fields[1]);
    }
    if (answer != "ACK")
        throw std::runtime_error("Unknown file transfer response [" + answer + "]");
}

void zint2Broadcaster::disconnect(const std::string& reason)
{
    // The reason can contain text from the server, so it is escaped once for both the status and
    // the log.
    const std::string shown = logEscape(reason);
    setStatus("Disconnected - " + shown);
    error(shown);
    m_core.disconnect();
    m_streaming = false;
    m_awaiting = awaiting::nothing;
    m_reader.clear();
    m_outgoing.reset();
    m_nextDocument.clear();
    m_haveNextDocument = false;
    // the server forgets its title with the connection: the title last sent goes again after the
    // next handshake, before the newer ones, and only one copy of it however often this fails
    m_titles.serverLost();
    if (m_haveSentTitle)
        m_titles.putBack(m_lastSent, m_lastSentSource);
    // sendDueMetadata sets this again when it next picks a title; until then, further failures put
    // nothing back.
    m_haveSentTitle = false;
    m_specialFiles.requeueAfterDisconnect();
    // On a stop the state is already reset, and only the waiting is skipped.
    if (stopRequested())
        return;
    error("Waiting 30 seconds");
    m_core.restartCredit();
    // The wait happens inside this call, so callers get control back late, with the connection
    // closed, and should simply return.
    m_core.backOff(25, 5);
}
