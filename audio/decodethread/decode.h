#pragma once
// The decode thread: turns whatever source is live (a playlist file, the DJ on air, capture, the
// relayed stream) into PCM and hands it block by block through that source's DSP chain to the
// decoded-data distributor. The source and endpoint manager names the live source; it is asked
// before every block, so a change of source takes effect at the next block boundary.
//
// The playlist file survives the other sources' turns: when a live source takes over in the middle
// of a file, the file resumes where it stopped once the playlist is live again. The live sources'
// decoders exist only while their step runs.
//
// Encoders set the pace: the thread waits until each has taken the block. With none registered the
// thread waits out each block's playing time instead, so titles and lists keep real time. Only regular
// files are opened; a file that gives no audio and a list that fails are failures in a row, tried
// again ever more slowly (failureBackoff); too many in a row end the station with a failure status.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoders/abstractDecoder.h"
#include "audio/decoders/decoderRegistry.h"
#include "audio/decoders/live/wakeSignal.h"
#include "audio/decodethread/blockPacer.h"
#include "audio/decodethread/failureBackoff.h"
#include "audio/decodethread/decodeSurface.h"
#include "audio/decodethread/repeatedFailureLog.h"
#include "audio/dsp/dspManager.h"
#include "audio/sources/sourceId.h"
#include "base/text/unicode/uniString.h"

// 1 asks the playlist step to skip to the next file; set by the main loop, taken by this thread
extern std::atomic<int32_t> nextTrackRequested;

class decode {
public:
    // an empty playlist is asked again after this long at the earliest
    static constexpr std::chrono::seconds emptyPlaylistRetry{2};
    // A pass in which no step called a decoder sleeps until a source can have changed: a write into
    // an input ring (a live source starting), a change of the playlist, the next try's time, the stop,
    // or the empty playlist's retry time at most.
    static constexpr std::chrono::milliseconds longestIdleWait{emptyPlaylistRetry};
    // A live decoder is called again as soon as it hands audio on; one that wants input is called when
    // its ring holds this much (a few MP3 frames), or at the latest when the endpoints run short.
    static constexpr uint32_t liveInputWanted = 4096;
    // While a live source gives nothing, the endpoints play what they hold down to leastQueuedLive, then
    // get silence in pieces of silencePiece: a short hiccup costs nothing, and the servers never starve.
    // A source counts as giving nothing once it handed no audio for starvedAfter. A source that gives
    // too little (or starts while the endpoints hold less) is topped up with silence only below
    // queueFloor, in one piece up to leastQueuedLive, so a source that keeps time is never cut up.
    static constexpr std::chrono::milliseconds leastQueuedLive{2000};
    static constexpr std::chrono::milliseconds queueFloor{1000};
    static constexpr std::chrono::milliseconds silencePiece{250};
    static constexpr std::chrono::milliseconds starvedAfter{500};
    // A live source's end (a DJ leaving, a relay ending, capture stopping) signals nothing here: a wait
    // for its input is this long at most, so the end is seen this soon.
    static constexpr std::chrono::milliseconds liveSourceCheck{500};
    explicit decode(decodeSurface surface, failureBackoff::schedule retries = {});
    virtual ~decode();
    decode(const decode&) = delete;
    decode& operator=(const decode&) = delete;

    // the thread body: runs until the stop flag is set; returns 0
    int operator()();

    // one pass of each source, in this order
    void diskStep();
    void djStep();
    void captureStep();
    void relayStep();

    // the playlist file's PCM through the playlist DSP chain into the distributor
    static int32_t filePcmSink(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);

private:
    // opens the next playlist file; returns without one while the playlist is empty
    void nextFile();
    // the end of the playlist file: decoder released, file closed, the chain's partial frame dropped
    void closePlaylistFile();
    // one failed try to find something to play: logged, counted, the next try spaced out; more
    // failures in a row than the limit end the station
    void failedTry(const std::string& line);
    // a failure while the playlist file decodes: a try that failed when the file gave no audio yet
    void failedFile(const std::string& line);
    // a decoder call of the open file handed audio on: its first ends the run of failures
    void noteFileAudio();
    // after a decoder call: every encoder has taken the block, or, with none, its playing time passed
    void waitForEncoders();
    // how long a pass that called no decoder sleeps at most
    int idleWaitMilliseconds() const;

    // what a live source's step needs to know of its kind, one entry per kind
    struct liveKind;
    static const liveKind djLive;
    static const liveKind captureLive;
    static const liveKind relayLive;

    // one pass of a live source: decoded while live, then finished and released
    void liveStep(const liveKind& kind);
    void decodeLive(const liveKind& kind, const uniString::utf8& type, const uniString::utf8& name);
    // after a decoder call that handed nothing on: waits for input, or hands silence by the rules above
    void waitForLiveInput(const liveKind& kind);
    void handSilence(const liveKind& kind, std::chrono::milliseconds length);
    sourceKind currentKind() const;
    decodedDataDistributor& distributor() const;
    void dropCarry(dspManager::chainId chain) const;

    void releaseFileDecoder();
    void releaseDJDecoder();
    void releaseCaptureDecoder();
    void releaseRelayDecoder();
    void closeFile();
    void releaseAll();

    void logStepFailure(repeatedFailureLog& log, const std::string& line);
    void logStepSuccess(repeatedFailureLog& log);

    double previousLength = 0.0;
    decoderRegistry registry;
    std::unique_ptr<abstractDecoder> fileDecoder;
    std::unique_ptr<abstractDecoder> djDecoder;
    std::unique_ptr<abstractDecoder> captureDecoder;
    std::unique_ptr<abstractDecoder> relayDecoder;
    uniString::utf8 currentPath;
    std::FILE* currentFile = nullptr;
    bool decoderOwnsFile = false;

    decodeSurface m_surface;
    // set by every decoder call of a pass
    bool m_worked = false;
    // announced by every write into an input ring and every change of the playlist while the thread
    // runs, and by the stop
    wakeSignal m_inputMoved;
    // the playlist told a change: a try waiting for its time is made at once
    std::atomic<bool> m_playlistChanged{false};
    failureBackoff m_retries;
    // no try to find a file before this
    std::chrono::steady_clock::time_point m_nextTryAt{};
    // the open file has handed audio on
    bool m_fileGaveAudio = false;
    playlistSong m_previousSong; // the answer before the one playing; see nextFile
    blockPacer m_pacer;
    // one piece of silence for a live source that gives nothing
    std::vector<int16_t> m_silence;
    // when the live source on air last handed audio on (or went on air)
    std::chrono::steady_clock::time_point m_lastLiveAudio{};
    repeatedFailureLog m_diskFailures;
    repeatedFailureLog m_djFailures;
    repeatedFailureLog m_captureFailures;
    repeatedFailureLog m_relayFailures;
};
