#pragma once
// The version-1 DJ source on djport+1: a login line "name:password", the reply, header lines, then
// the raw stream until the DJ hangs up. The DJ manager decides whether the DJ goes on air and, before
// every piece, whether it stays; the audio goes into the DJ ring and, when the account asks, into a
// recording.
//
// Limits: the login (250 characters) must be in within the login deadline of the accept; a header line holds 1024 bytes, the header block at most
// 64 lines and 16 KiB within 10 s of the reply; the reply, the header block and the stream each fail
// after autodumpsourcetime seconds without progress. The wait for the air has no time-out.
// The client library's probe (the login "!POKE") is closed with a debug line.

#include <cstdint>
#include <string>

#include "base/buffers/sendBuffer.h"
#include "inputs/dj/djProtocol.h"
#include "inputs/dj/djRecording.h"
#include "inputs/listener/protocolClock.h"

class djProtocolQuelmar : public djProtocol {
public:
    static constexpr std::size_t maxLoginLength = 250;
    static constexpr std::size_t headerLineCapacity = 1024;
    static constexpr std::size_t streamChunk = 16384;
    static constexpr int headerBlockLines = 64;
    static constexpr std::size_t headerBlockBytes = 16384;
    static constexpr int64_t headerBlockSeconds = 10;

    djProtocolQuelmar(const std::string& peerAddress, int peerPort, protocolClock clock = monotonicSeconds);
    ~djProtocolQuelmar() override;

    stepResult run(int socket) override;

    // what the header block said, for the tests
    const std::string& contentSubtype() const { return m_contentSubtype; }
    const std::string& streamType() const { return m_streamType; }

private:
    enum state : int32_t { EMPTY = 0, NEEDPASS = 1, CHECKPASS = 2, KILL = 3, SENDREPLY = 4, GETICY = 5, GETSTREAM = 6 };

    stepResult stateEMPTY();
    stepResult stateNEEDPASS(int socket);
    stepResult stateCHECKPASS();
    stepResult stateSENDREPLY(int socket);
    stepResult stateGETICY(int socket);
    stepResult stateGETSTREAM(int socket);
    stepResult stateKILL();
    void parseIcyLine();
    void reply(const char* text, int32_t next);
    bool timedOut() const;
    void debugState(const char* name) const;

    std::string m_peerAddress;
    int m_peerPort;
    protocolClock m_clock;
    int64_t m_accepted;
    sendBuffer<> m_buffer;
    std::string m_loginLine;
    uniString::utf8 m_loginName;
    uniString::utf8 m_loginPassword;
    int32_t m_state = EMPTY;
    int32_t m_nextState = 0;
    int64_t m_lastActivity;
    int m_headerLines = 0;
    std::size_t m_headerBytes = 0;
    int64_t m_headerStart = 0;
    djRecording m_recording;
    bool m_streamingLogged = false;
    bool m_archive = false;
    std::string m_streamType = "mp3";
    std::string m_contentSubtype = "mpeg";
    int64_t m_lastTooFastLine = -1;
    uint64_t m_tooFastHeldBack = 0;
};
