#pragma once
// The framed DJ source on djport2 (versions 2 and 2.1): frames in, one reply frame per request, the
// DJ manager asked for the air at the login and before every later message, audio frames into the DJ
// ring and the recording, metadata documents joined from their parts and handed on as the DJ's title.
//
// Limits: the login frame must be in within the login deadline of the accept (10 s, or
// autodumpsourcetime when that is shorter); a frame holds at most 16377 payload bytes (a longer
// header is dropped before its payload is read); a reply text at most 1016 bytes; 32 metadata parts;
// autodumpsourcetime without a frame or without reply progress ends the connection; lines about
// dropped frames come at most once a second. The wait for the air has no time-out.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/sources/titleRecord.h"
#include "base/buffers/sendBuffer.h"
#include "inputs/dj/djProtocol.h"
#include "inputs/dj/djRecording.h"
#include "inputs/dj/zintFrameAssembler.h"
#include "inputs/dj/zintMetadataAssembly.h"
#include "inputs/listener/protocolClock.h"

class djProtocolZint : public djProtocol {
public:
    // where a DJ's finished metadata document goes, with the DJ's name
    using titleSink = std::function<void(const titleRecord& title, const uniString::utf8& djName)>;

    static constexpr std::size_t replyCapacity = 1024;
    // garbage bytes skipped in one step before the other connections get their turn
    static constexpr std::size_t maxSkippedPerStep = 16384;

    djProtocolZint(const std::string& peerAddress, int peerPort, titleSink titles,
                   protocolClock clock = monotonicSeconds);
    ~djProtocolZint() override;

    stepResult run(int socket) override;

    uint64_t maxPayload() const { return m_maxPayload; }
    const std::string& decoderType() const { return m_decoderType; }

private:
    enum state : int32_t {
        EMPTY = 0, KILL = 1, RECEIVE = 2, SENDREPLY = 3, AUTHENTICATIONREQUEST = 4, CIPHER = 5,
        BROADCASTSETUP = 6, NEGOTIATEBUFFERSIZE = 7, STANDBY = 8, FLUSHCACHEDMETADATA = 9,
        LISTENERAUTHENTICATION = 10, MAX_PAYLOAD_SIZE = 11, MSGMIMETYPE = 12, TERMINATE = 13, ICYNAME = 14,
        ICYGENRE = 15, ICYURL = 16, ICYPUB = 17, METADATAXML = 18, METADATAXMLNEW = 19, FILETRANSFERBEGIN = 20,
        DATA_MP3 = 21, DATA_AAC = 22, DATA_VLB = 23, DATA_OGG = 24
    };

    stepResult dispatch(int socket);
    stepResult stateEMPTY();
    stepResult stateRECEIVE(int socket);
    stepResult stateSENDREPLY(int socket);
    stepResult stateAUTHENTICATION();
    stepResult stateCIPHER();
    // a refusal before the login: at most one line a minute per address, as the failed steps
    void warnBeforeLogin(const std::string& text);
    stepResult stateTwoFields(const char* what, const char* parseError);
    stepResult stateMAX_PAYLOAD_SIZE();
    stepResult stateSTANDBY();
    stepResult stateAcknowledge();
    stepResult stateMSGMIMETYPE();
    stepResult stateTERMINATE();
    stepResult stateICY(const char* name);
    stepResult stateMETADATA(bool frameIdForm);
    stepResult stateFILETRANSFERBEGIN();
    stepResult stateDATA();
    stepResult stateKILL();

    // false after setting KILL: the DJ manager wants this connection off
    bool mayContinue(const std::string& type);
    stepResult replying(const std::string& text, int32_t next, stepResult result);
    std::string payloadText();
    std::vector<std::string> payloadFields(char separator);
    std::string user() const;
    void dropped(const std::string& line);
    bool timedOut() const;
    void debugState(const char* name) const;

    std::string m_peerAddress;
    int m_peerPort;
    titleSink m_titles;
    protocolClock m_clock;
    int64_t m_accepted;
    bool m_loginReceived = false;
    uint64_t m_maxPayload = 16377;
    uint64_t m_minPayload = 1;
    bool m_cipherEnabled = false;
    std::string m_cipherKey;
    int64_t m_lastActivity;
    sendBuffer<> m_reply;
    zintFrameAssembler m_frame;
    uniString::utf8 m_loginUser;
    uniString::utf8 m_loginPassword;
    std::string m_decoderType;
    zintMetadataAssembly m_metadata;
    int32_t m_state = EMPTY;
    int32_t m_nextState = 0;
    djRecording m_recording;
    bool m_archive = false;
    std::string m_recordingExtension = "mp3";
    // the lines about dropped frames: the second of the last one, and those held back since
    int64_t m_lastDroppedLine = -1;
    uint64_t m_droppedHeldBack = 0;
    int64_t m_lastTooFastLine = -1;
};
