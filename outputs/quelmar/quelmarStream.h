#pragma once
// The sender of one version-1 endpoint: it connects to the server's source port (serverport + 1),
// logs in with the password, announces the stream with icy- header lines and then pushes the raw
// encoded audio of its encoder's ring, paced by byte credit. It reconnects by itself after every
// failure, backing off through the stall manager.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/buffers/sendBuffer.h"
#include "base/text/unicode/uniString.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/sender/senderCore.h"

class lockedRingBuffer;

class quelmarStream : public baseBroadcaster {
public:
    enum state_t : int32_t { EMPTY = 0, SENDPASS = 1, KILL = 2, SENDMSG = 3, SENDSTREAM = 4, GETREPLY = 5, SENDINFO = 6 };

    static constexpr uint64_t messageBufferSize = 4096;
    static constexpr uint64_t streamBufferSize = senderCore::streamBufferSize;
    static constexpr int stallLimitSeconds = senderCore::stallLimitSeconds;
    static constexpr int connectLimitSeconds = senderCore::connectLimitSeconds;

    quelmarStream(const uniString::utf8& serverip, int32_t serverport, const uniString::utf8& password,
                  int32_t bitrate, const uniString::utf8& encoderName, lockedRingBuffer& ring);
    ~quelmarStream() override;

    uniString::utf8 protocolName() const override { return uniString::utf8("Quelmar 1.0"); }

    // run after a connection that was streaming is lost: hands the live title to the sinks again
    void setOnStreamLost(std::function<void()> action) { m_onStreamLost = std::move(action); }
    // run once a connection's first audio went out after its header block: the server lost the
    // title it showed with the stream, and one it refused meanwhile goes again
    void setOnStreamUp(std::function<void()> action) { m_onStreamUp = std::move(action); }

    // the thread body; 0 once the stop flag is set
    int operator()();

    uint64_t totalSent() const { return m_core.totalSent(); }
    uint64_t creditInHand() const { return m_core.creditInHand(); }
    uint32_t connectionCount() const { return m_connections.load(); }
    const std::string& logTag() const { return m_core.logTag(); }

private:
    void connectToHost();
    void setState(int32_t next);

    void handleSendPass();
    void handleSendMessage();
    void handleReplyLine();
    bool checkReplyLine(const std::string& line);
    void handleSendInfo();
    void handleSendStream();
    // a setting too long for the message buffer is cut; said once per setting
    void warnCutOnce(const std::string& setting, std::size_t bytes, std::size_t keptBytes, const char* what);
    void handleKill();
    // ends the connection; reason follows the back-off line
    void kill(const std::string& reason);
    // what (the reason), with the first bytes the server sent on this connection
    std::string replyText(const std::string& what) const;

    senderCore m_core;
    const uniString::utf8 m_serverip;
    const int32_t m_serverport;
    const uniString::utf8 m_password;
    int32_t m_state = EMPTY;
    int32_t m_nextState = EMPTY;
    std::map<int32_t, std::string> m_stateNames;
    sendBuffer<> m_messageBuffer;
    int32_t m_replyLineCount = 0;
    std::string m_replyLine;
    std::string m_arrived; // the first bytes the server sent on this connection
    std::string m_killReason;
    const int32_t m_bitrate;
    const uniString::utf8 m_encoderName;
    std::function<void()> m_onStreamLost;
    std::function<void()> m_onStreamUp;
    bool m_upPending = false;
    uint64_t m_sentAtStart = 0;
    std::atomic<uint32_t> m_connections{0};
    std::set<std::string> m_cutWarned;
};
