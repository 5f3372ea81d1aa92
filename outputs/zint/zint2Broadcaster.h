#pragma once
// The sender and title sink of a framed endpoint (version 2, or 2.1 with its hidden login and its
// intro and backup files). It connects to the server's port, goes through the handshake a request
// and its reply at a time, then sends the encoder's audio in frames by byte credit, each due title
// as XML metadata and, on 2.1, the special files in chunks between the audio. Any failure ends only
// the connection: it backs off through the stall manager and connects again, keeping its titles
// and files.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/sources/titleRecord.h"
#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/sender/senderCore.h"
#include "outputs/titles/metadataSink.h"
#include "outputs/titles/pacedTitles.h"
#include "audio/decodethread/repeatedFailureLog.h"
#include "outputs/zint/codec/zintFrameReader.h"
#include "outputs/zint/zintHandshake.h"
#include "outputs/zint/zintSpecialFiles.h"

class lockedRingBuffer;
struct zintReply;

class zint2Broadcaster : public metadataSink, public baseBroadcaster {
public:
    // one request, one metadata document of 32 parts or one file chunk at a time (the audio goes
    // through the sender core's own buffer)
    static constexpr uint64_t outgoingBufferSize = 540672;

    struct settings {
        uniString::utf8 serverAddress; // dotted address or host name
        int32_t serverPort = 0;
        int32_t streamId = 1;
        uniString::utf8 userId;
        uniString::utf8 password;
        uniString::utf8 encoderType;
        int32_t bitrate = 0; // what the codec really codes
        bool sendRadioMetadata = false; // song form, 0x3901
        bool sendNewMetadata = true;    // frame-id form, 0x3902
        bool version21 = false;
    };

    zint2Broadcaster(const settings& s, lockedRingBuffer& ring);
    ~zint2Broadcaster() override;

    // metadataSink
    using metadataSink::putTimedTitle;
    void putTimedTitle(const titleRecord& title, const sourceId& source) override;
    void dropTitlesOf(const sourceId& source) override;
    titleRecord getCurrentTitle() override;
    // {bytes waiting to go out, zintmetadatafudgefactor}
    sinkLatency metadataLatency() override;

    // baseBroadcaster
    uniString::utf8 protocolName() const override { return uniString::utf8("Quelmar 2.0/2.1"); }
    // version 2 refuses both: "Zintaro 2.0 does not support special file relays"
    void relaySpecialFile(FILE* file, const uniString::utf8& name, uint32_t type) override;
    void clearSpecialFile(uint32_t type) override;

    // the thread body; returns once the stop flag is set
    int operator()();

    const std::string& logTag() const { return m_core.logTag(); }
    // the ring bytes its credit lets go at once, read by the title scheduler's thread
    uint64_t creditInHand() const { return m_core.creditInHand(); }
    uint32_t connectionCount() const { return m_connections.load(); }
    uint32_t maxPayload() const { return m_maxPayload.load(); }
    std::size_t queuedTitles() { return m_titles.size(); }
    std::size_t queuedSpecialFiles() { return m_specialFiles.queued(); }

private:
    enum class awaiting { nothing, handshakeReply, fileTransferReply };

    void connectToHost();
    void runConnection();
    void pass();
    void handshakePass();
    void streamingPass();
    // false when the connection was dropped
    bool flushOutgoing(const char* failure);
    void receiveReply();
    void handleReply(const zintReply& reply);
    void handleHandshakeReply(const zintReply& reply);
    void handleFileTransferReply(const zintReply& reply);
    void sendRequest(zintHandshake::step s);
    void startStreaming();
    bool sendDueMetadata();
    bool specialFileCheck();
    void writeDocument(const std::string& text, uint16_t type);
    void writeFrame(uint16_t type, const std::string& payload);
    void disconnect(const std::string& reason);
    void dropStalledOutput();
    void reportTitles(std::size_t stale, std::size_t superseded);
    void info(const std::string& text) { m_core.info(text); }
    void warning(const std::string& text) { m_core.warning(text); }
    void error(const std::string& text);

    const settings m_settings;
    lockedRingBuffer& m_ring;
    senderCore m_core;
    senderCore::lockedSendBuffer m_outgoing;
    zintFrameReader m_reader;
    awaiting m_awaiting = awaiting::nothing;
    bool m_announcedFile = false; // the reply awaited is to a file's announcement, not a clear
    zintHandshake::step m_step = zintHandshake::step::cipher;
    bool m_streaming = false;
    std::string m_cipherKey;
    uint16_t m_dataType = 0;
    std::atomic<uint32_t> m_maxPayload;
    // the frame-id form when both forms go out: its own batch, after the song form
    std::string m_nextDocument;
    bool m_haveNextDocument = false;
    std::atomic<uint32_t> m_connections{0};

    pacedTitles m_titles;
    Wexo_namespace::mutex m_currentTitleLock;
    titleRecord m_currentTitle;
    // m_lastSent goes again after a reconnection, once whatever the number of failed handshakes
    bool m_haveSentTitle = false;
    titleRecord m_lastSent;
    sourceId m_lastSentSource;
    Wexo_namespace::mutex m_titleLogLock; // the title lines come from the scheduling threads too
    repeatedFailureLog m_titleLog;

    zintSpecialFiles m_specialFiles;
    bool m_specialFileTurn = true;
};
