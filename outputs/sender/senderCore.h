#pragma once
// What every stream sender does apart from its protocol's dialogue: it connects within a time limit
// that a stop ends, sends the encoder's audio as the byte credit allows, drops a connection that
// does not reach streaming in time, makes no progress or lags its credit, backs off through the
// stall manager and keeps the sender's status and byte counts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/buffers/sendBuffer.h"
#include "outputs/pacing/byteCredit.h"
#include "outputs/sender/senderConnection.h"

class baseBroadcaster;
class lockedRingBuffer;

class senderCore {
public:
    static constexpr uint64_t streamBufferSize = 262144;
    // a connection that is not streaming this long after its connect, or that makes no progress
    // this long, or whose audio lags its credit by this much, is dropped
    static constexpr int stallLimitSeconds = 5;
    static constexpr int connectLimitSeconds = 15;

    // logTag starts every line; debugOn is asked before each debug line
    senderCore(baseBroadcaster& owner, lockedRingBuffer& ring, int32_t bitrate, std::string logTag,
               std::function<bool()> debugOn);

    const std::string& logTag() const { return m_logTag; }
    void info(const std::string& text);
    void warning(const std::string& text);
    void debug(const std::string& text);
    void setStatus(const std::string& text);

    using lockedSendBuffer = senderConnection::lockedSendBuffer;
    // How a chunk of audio goes on the wire; raw bytes unless a protocol frames them. The framer
    // appends the chunk, in its framing, to the empty stream buffer.
    using chunkFramer = std::function<void(sendBuffer<>& out, const uint8_t* audio, uint32_t n)>;
    void setChunkFraming(chunkFramer framer, uint32_t largestChunk);

    serverConnect::outcome connect(const std::string& host, uint16_t port);
    bool connected() const { return m_connection.isOpen(); }
    // why the last connect failed, as the system says it ("connection refused")
    std::string connectFailure() const;
    // of the last receive that failed: the peer closed the connection
    bool peerClosed() const { return m_connection.closedByPeer(); }
    void disconnect();

    // the dialogue's steps, counted as progress; see senderConnection
    int sendStep(sendBuffer<>& buffer);
    int sendStep(lockedSendBuffer& buffer);
    int receiveStep(void* into, std::size_t most);
    // true (after a warning) when the connection has not reached streaming within the limit
    bool notStreamingInTime();
    // A request went out: its reply is due within stallLimitSeconds, and the idle wait ends then.
    void expectReply();
    void replyArrived() { m_replyDueAt = 0; }
    // true (after a warning) when the reply expected is overdue
    bool replyOverdue();
    // true (after a warning) when a batch of the protocol's own has been pending this long without
    // progress
    bool batchTooSlow(uint64_t pendingBytes);
    // the text of the last warning that dropped or refused the connection
    const std::string& dropReason() const { return m_dropReason; }
    // audio of the stream buffer not yet sent: nothing else may go out before it
    bool streamPending() const { return m_streamBuffer.pending() > 0; }

    // the header went out: audio follows from an empty chunk and a fresh count
    void startStreaming();
    // one pass of streaming; false (after a warning) when the connection is to be dropped
    bool streamStep();
    void restartCredit();

    // the stall manager's back-off after a connection ended or failed
    void backOff(int32_t stalledSeconds, int32_t dataSeconds);

    // whether the current pass moved anything; a pass that did not sleeps in idle() until what it
    // waits for can have happened: the server answered or took bytes, the credit reached its floor,
    // the encoder wrote, a drop rule's time came, or a stop
    void clearActivity() { m_activity = false; m_wait = waitReason::reply; }
    void noteActivity() { m_activity = true; }
    bool activity() const { return m_activity; }
    void idle();

    uint64_t totalSent() const { return m_totalSent.load(); }
    // ring bytes that the credit allows to go now, without waiting for it to grow; 0 while not
    // streaming. Any thread may ask: the title scheduling counts them as good as sent.
    uint64_t creditInHand() const;
    byteCredit& credit() { return m_credit; }

private:
    // counts a send step's progress, or notes the wait for socket space; returns sent
    int noteSendStep(int sent, std::size_t stillPending);
    enum class waitReason { reply, socketSpace, credit, data };

    // milliseconds until the drop rule that applies now would act
    int millisToDropRule();
    // false once the server closed the connection or it failed
    bool serverStillThere();
    bool connectionTooSlow(bool tookAudio);
    // credit not yet taken; may be negative after the clock stepped back
    int64_t unspentCredit();
    // the credit's count as creditInHand reads it
    void publishCredit();
    void dropWarning(const std::string& text);
    // the owner's mark in the stall table, while there is one
    void markStalled(bool stalled);

    baseBroadcaster& m_owner;
    lockedRingBuffer& m_ring;
    const int32_t m_bitrate;
    const std::string m_logTag;
    std::function<bool()> m_debugOn;
    senderConnection m_connection;
    byteCredit m_credit;
    sendBuffer<> m_streamBuffer;
    std::unique_ptr<uint8_t[]> m_loadArea;
    bool m_activity = false;
    waitReason m_wait = waitReason::reply;
    uint32_t m_dataWanted = 1; // bytes in the ring that end a wait for data
    bool m_streaming = false;
    int m_queuedAtSend = 0;
    std::atomic<uint64_t> m_totalSent{0};
    std::atomic<bool> m_sharedStreaming{false};
    std::atomic<uint64_t> m_sharedCreditStart{0};
    std::atomic<uint64_t> m_sharedCreditTaken{0};
    chunkFramer m_framer;
    uint32_t m_largestChunk = UINT32_MAX;
    std::string m_dropReason;

    // what the drop rules measure, in seconds of the wall clock
    double m_connectedAt = 0;
    double m_lastProgress = 0;
    double m_replyDueAt = 0; // 0: no reply expected
    int64_t m_unspentAtLoad = 0;
};
