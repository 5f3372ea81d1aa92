/*
 * Runs the decode thread: operator() goes round one step for the playlist and one for each live
 * input, and sleeps on m_inputMoved when no step did any work. diskStep keeps its file open across
 * calls, so a playlist interrupted by a live source goes on where it stopped; nextFile opens the
 * next file or sets the time of the next try. The live inputs share liveStep and decodeLive, each
 * described by its own liveKind. Whether a decoder call gave audio is read from the handedAudio
 * totals, and waitForEncoders then holds the thread back.
 */
#include "audio/decodethread/decode.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "audio/decoders/live/handedAudio.h"
#include "audio/decoders/live/inputRings.h"
#include "audio/decoders/live/liveChains.h"
#include "audio/decodethread/crossfadeDecision.h"
#include "audio/dsp/dspManager.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/sources/titleRecord.h"
#include "base/files/regularFile.h"
#include "audio/decoders/log/decodeLog.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "base/util/pathHelpers.h"
#include "base/util/stopFlag.h"
#include "base/util/textHelpers.h"
#include "config/config.h"
#include "metadata/core/metadata.h"
#include "metadata/core/replayGainText.h"

// Non-zero ends the playing file before its next block. diskStep swaps it back to 0, so several
// requests made between two blocks skip one file.
std::atomic<int32_t> nextTrackRequested{0};

namespace {

const std::string tag = "[DECODE] ";

void info(const uniString::utf8& text) { decodeLog().info(text.toStdString()); }
void warning(const uniString::utf8& text) { decodeLog().warning(text.toStdString()); }
void error(const uniString::utf8& text) { decodeLog().error(text.toStdString()); }
void debug(const uniString::utf8& text) { decodeLog().debug(text.toStdString()); }

// while it lives, every write into an input ring announces itself on the signal
class inputWatch {
public:
    explicit inputWatch(wakeSignal& signal)
    {
        for (lockedRingBuffer* ring : {gDjRing, gCaptureRing, gRelayRing})
            if (ring) {
                // The observer refers to the signal, so the signal must outlive this object; the
                // destructor takes the observer out again.
                ring->setWriteObserver([&signal] { signal.notify(); });
                m_rings.push_back(ring);
            }
    }
    ~inputWatch()
    {
        for (lockedRingBuffer* ring : m_rings)
            ring->setWriteObserver({});
    }
    inputWatch(const inputWatch&) = delete;
    inputWatch& operator=(const inputWatch&) = delete;

private:
    // The rings that were given an observer. The destructor works from this list, not from the
    // global pointers, which may have changed by then.
    std::vector<lockedRingBuffer*> m_rings;
};

// while it lives, the playlist's changes are announced on the signal
class playlistWatch {
public:
    playlistWatch(const playlistAccess& playlist, std::atomic<bool>& changed, wakeSignal& signal)
        : m_playlist(playlist)
    {
        if (m_playlist.setChangeObserver)
            m_playlist.setChangeObserver([&changed, &signal] {
                // The flag is set before the signal, so the woken thread finds it when it starts
                // its next round.
                changed.store(true);
                signal.notify();
            });
    }
    ~playlistWatch()
    {
        if (m_playlist.setChangeObserver)
            m_playlist.setChangeObserver({});
    }
    playlistWatch(const playlistWatch&) = delete;
    playlistWatch& operator=(const playlistWatch&) = delete;

private:
    // A reference, not a copy: the playlist access must live longer than the watch.
    const playlistAccess& m_playlist;
};

} // namespace

decode::decode(decodeSurface surface, failureBackoff::schedule retries)
    : m_surface(std::move(surface)), m_retries(retries)
{
}

sourceKind decode::currentKind() const
{
    return m_surface.currentSource ? m_surface.currentSource().kind() : sourceKind::none;
}

// Throws when there is no distributor; a step that calls this handles it as a failure like those
// of its decoder.
decodedDataDistributor& decode::distributor() const
{
    if (!m_surface.distributor)
        throw std::runtime_error("No decoded data distributor");
    return *m_surface.distributor;
}

void decode::dropCarry(dspManager::chainId chain) const
{
    if (m_surface.dsp)
        m_surface.dsp->dropCarry(chain);
}

decode::~decode()
{
    releaseAll();
}

// The thread's body. The steps catch the failures of their own sources, so one bad file or stream
// does not end the loop. Both watches live inside the try block and are gone before the decoders
// are released below.
int decode::operator()()
{
    try {
        info(tag + "Giving replay gain calculator a head start");
        if (m_surface.playlist.waitHeadStart)
            m_surface.playlist.waitHeadStart();
        info(tag + "Begin decoding");
        const inputWatch watch(m_inputMoved);
        const playlistWatch lists(m_surface.playlist, m_playlistChanged, m_inputMoved);
        while (!stopRequested()) {
            // noted before the steps: a write or a change during them ends the idle wait at once
            const uint64_t noted = m_inputMoved.generation();
            // A changed playlist cancels the wait after a failed or empty try, so diskStep asks
            // for a song in this same round.
            if (m_playlistChanged.exchange(false))
                m_nextTryAt = {};
            m_worked = false;
            diskStep();
            djStep();
            captureStep();
            relayStep();
            // One step with work is enough to skip the sleep. A step sets m_worked when it opens a
            // file, decodes a block or hands on silence.
            if (!m_worked && !stopRequested())
                m_inputMoved.waitPast(noted, idleWaitMilliseconds());
        }
    } catch (const std::exception& failure) {
        // only the bookkeeping around the steps gets here (a lock that fails): the thread cannot go on
        error(tag + logEscape(failure.what()));
        setFatalStop("decode");
    } catch (...) {
        error(tag + "Unknown exception");
        setFatalStop("decode");
    }
    releaseFileDecoder();
    releaseDJDecoder();
    releaseCaptureDecoder();
    releaseRelayDecoder();
    // the repeats held back are told before the end
    for (repeatedFailureLog* log : {&m_diskFailures, &m_djFailures, &m_captureFailures, &m_relayFailures})
        logStepSuccess(*log);
    info(tag + "Exiting decoder thread");
    // The decoders are gone already; this closes a file that is still open. The destructor calls
    // it again, which then finds nothing to do.
    releaseAll();
    return 0;
}

// Given to the file decoder as its sink by nextFile, so the blocks of diskDecode go straight into
// the playlist's DSP chain.
int32_t decode::filePcmSink(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    return playlistChainEntry(sampleRate, channels, data, bytes);
}

// ---- the playlist ----

void decode::diskStep()
{
    // While another source is live the step leaves at once and touches neither the open file nor
    // its decoder.
    if (currentKind() != sourceKind::playlist)
        return;
    try {
        // A decoder still here was left by an earlier call that gave way to a live source.
        const bool resuming = fileDecoder != nullptr;
        if (!resuming) {
            try {
                // Files that cannot be opened or decoded are dealt with inside nextFile as failed
                // tries; what still gets out of it stops the station.
                nextFile();
            } catch (const std::exception& failure) {
                error(tag + logEscape(failure.what()));
                setFatalStop("decode");
            } catch (...) {
                error(tag + "diskDecode" + " Unknown exception");
                setFatalStop("decode");
            }
        }
        bool firstBlock = true;
        while (fileDecoder) {
            const sourceKind live = currentKind();
            // With no source at all the file is closed below; when another source took over, the
            // return keeps it open for resuming.
            if (live == sourceKind::none)
                break;
            if (live != sourceKind::playlist)
                return;
            if (firstBlock) {
                firstBlock = false;
                if (m_surface.setTimedContent)
                    m_surface.setTimedContent(false);
                if (resuming) {
                    // A resumed file has had its title set by nextFile already, so here it is just
                    // made the active source again and faded in.
                    m_surface.setActiveSource(sourceId::playlist(), true, false);
                    distributor().startFades();
                }
            }
            if (nextTrackRequested.exchange(0) != 0)
                break;
            m_worked = true;
            // The result of diskDecode tells whether to go on, not whether audio came: the last
            // call of a file can return false without a sample. The total handed on before and
            // after shows it.
            const uint64_t handedBefore = handedAudio::bytes();
            const bool more = fileDecoder->diskDecode();
            if (handedAudio::bytes() != handedBefore)
                noteFileAudio();
            waitForEncoders();
            if (!more) {
                const bool gaveNone = !m_fileGaveAudio;
                const uniString::utf8 path = currentPath;
                closePlaylistFile();
                // an empty or undecodable file must not count as played, or a list of them is a busy loop
                if (gaveNone)
                    failedTry(tag + logEscape(path.toStdString()) + " gave no audio, skipped");
                return;
            }
        }
        // Reached after a skip, when the source is none, or when nextFile opened nothing; in the
        // last case there is nothing to close.
        closePlaylistFile();
    } catch (const std::exception& failure) {
        const std::string line = tag + logEscape(failure.what());
        failedFile(line);
    } catch (...) {
        failedFile(tag + "Unknown exception caught!");
    }
}

void decode::failedFile(const std::string& line)
{
    // Taken before the close, which resets fileDecoder. A file that failed before its first audio
    // counts as a failed try and delays the next one; a file that broke off later is just logged,
    // and the next may start at once.
    const bool gaveNone = fileDecoder && !m_fileGaveAudio;
    closePlaylistFile();
    if (gaveNone)
        failedTry(line);
    else
        logStepFailure(m_diskFailures, line);
}

// The first audio of a file ends the run of failures: the retry count and the waiting time start
// afresh, and the repeats held back in the log are written. Later blocks of the same file return
// at once.
void decode::noteFileAudio()
{
    if (m_fileGaveAudio)
        return;
    m_fileGaveAudio = true;
    m_retries.reset();
    m_nextTryAt = {};
    logStepSuccess(m_diskFailures);
}

// Holds the thread to playing speed after a block. With feeds it blocks until they have consumed
// the data, and the pacer just notes the total; without feeds the pacer does the waiting.
void decode::waitForEncoders()
{
    decodedDataDistributor& target = distributor();
    const bool fed = target.hasFeeds();
    if (fed)
        target.waitAllConsumed();
    m_pacer.pace(handedAudio::nanoseconds(), fed);
}

int decode::idleWaitMilliseconds() const
{
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(longestIdleWait);
    const auto now = std::chrono::steady_clock::now();
    // With 2.4 ms left until the next try the wait is 3 ms, unless longestIdleWait is shorter. A
    // time already past, or the cleared value, leaves longestIdleWait as it is.
    if (m_nextTryAt > now) {
        // rounded up: waking just before the time would find nothing to do
        const auto untilTry = std::chrono::ceil<std::chrono::milliseconds>(m_nextTryAt - now);
        wait = std::min(wait, untilTry);
    }
    // At least 1 ms, so a wait of 0 cannot turn the main loop into a busy one.
    return static_cast<int>(std::max<int64_t>(1, wait.count()));
}

void decode::failedTry(const std::string& line)
{
    logStepFailure(m_diskFailures, line);
    // failed() counts this try and gives the wait, so it has to come before the question whether
    // the limit is passed.
    const std::chrono::milliseconds wait = m_retries.failed();
    if (m_retries.overLimit()) {
        error(tag + "Too many consecutive file errors, bailing out.");
        setFatalStop("decode");
        return;
    }
    // Nothing sleeps here: nextFile returns until this time has come, and idleWaitMilliseconds
    // wakes the loop for it.
    m_nextTryAt = std::chrono::steady_clock::now() + wait;
}

// Opens the next playable file and makes it current, or returns with fileDecoder still null. After
// a failed try the loop comes round to the time check, which returns if a wait was set and
// otherwise asks for the next song straight away.
void decode::nextFile()
{
    while (!stopRequested()) {
        // a retry that is due later holds up nothing else: the live sources' steps run meanwhile
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextTryAt)
            return;

        playlistSong record;
        try {
            record = m_surface.playlist.nextSong();
        } catch (const std::exception& failure) {
            // a failing command entry or list costs one try, not the station
            failedTry(tag + logEscape(failure.what()));
            continue;
        }
        const uniString::utf8 path = record.path;
        if (path.empty()) {
            warning(tag + "Playlist is empty");
            if (stopRequested()) {
                // the stop came from elsewhere; nothing here ends the station
                error(tag + "Playlist has run dry");
                return;
            }
            // The longer of the two waits counts. An empty playlist does not go through failedTry,
            // so this path does not check the error limit.
            m_nextTryAt = now + std::max<std::chrono::steady_clock::duration>(emptyPlaylistRetry,
                                                                              m_retries.nothingToPlay());
            return;
        }

        const std::string shownPath = logEscape(path.toStdString());
        info(tag + "Next file is " + shownPath);
        std::string why;
        // file owns the handle until the decoder is ready; the early ways out below close it
        // through this object.
        uniqueFile file = fopenRegularFile(path.toStdString(), why);
        if (!file) {
            // a folder, FIFO, socket or device would block, never end or give nothing: it is not read
            const bool opened = why.rfind("cannot open ", 0) != 0;
            failedTry(opened ? tag + shownPath + " is not a regular file, skipped"
                             : tag + "Error opening " + shownPath + ", skipped");
            continue;
        }
        std::unique_ptr<abstractDecoder> decoder = registry.make(fileExtension(path));
        if (!decoder) {
            file.reset();
            failedTry(tag + "Error. No decoder for " + shownPath + ", skipped");
            continue;
        }

        metadata tags;
        abstractDecoder::lengthAndSeconds length{0, 0.0};
        const auto giveUpDecoder = [&file, &decoder] {
            // a decoder that owns the file has closed it already
            if (decoder->ownsFile())
                (void)file.release();
            decoder.reset();
            file.reset();
        };
        try {
            // the playlist read the tags when it chose the file: the decoder does not read them again
            if (record.knownTags && record.knownTags(fileno(file.get()), tags))
                decoder->useKnownTags();
            length = decoder->fileLengthSeconds(file.get(), path, tags, &decode::filePcmSink);
            double gain = 0.0;
            const bool hasGain = tags.getReplayGain(gain);
            if (!hasGain)
                warnOfUnreadableGain(tags, path);
            // Passed on for a file without gain as well, and before its first block is decoded.
            if (m_surface.dsp)
                m_surface.dsp->setFileReplayGain(hasGain, gain);
        } catch (const std::exception& failure) {
            giveUpDecoder();
            failedTry(tag + logEscape(failure.what()));
            continue;
        } catch (...) {
            giveUpDecoder();
            // Unlike the failures above, an exception of unknown type leaves nextFile, and
            // diskStep stops the station.
            throw;
        }

        // Needs the length of the file before, so it comes ahead of the next assignment. With a
        // threshold of 15 s, lengths of 200 and 180 s cross-fade; 0 and 180 s do not. Files
        // skipped above have left previousLength alone.
        const bool crossfading = crossfadeDecision(distributor().crossfadeEnabled(), previousLength, length.second,
                                                   gOptions.xfadethreshold());
        previousLength = length.second;

        closeFile();
        releaseFileDecoder();
        // closeFile reads this flag for the old file, so it may change only after that call.
        decoderOwnsFile = decoder->ownsFile();
        // From here closeFile, or a decoder that owns the file, has to close the handle.
        currentFile = file.release();
        currentPath = path;
        fileDecoder = std::move(decoder);
        m_fileGaveAudio = false;
        m_worked = true;

        info(tag + logEscape(fileNameOf(path).toStdString()) + "::" + toString(static_cast<unsigned long long>(length.first)) +
             "::" + toString(length.second));

        titleRecord title = titleRecord::fromFile(path, tags, 0);
        if (record.extensionXml)
            title.extensionXml = record.extensionXml();
        m_surface.setTitle(title, sourceId::playlist(), crossfading);
        // held until the next song is chosen, so the files this one's list read are not read again
        m_previousSong = std::move(record);
        if (crossfading)
            distributor().startFades();
        return;
    }
}

void decode::closePlaylistFile()
{
    // Asked before both are released. Without an open file the playlist chain keeps its carry, so
    // a call that finds nothing to close changes nothing.
    const bool wasOpen = fileDecoder != nullptr || currentFile != nullptr;
    releaseFileDecoder();
    closeFile();
    if (wasOpen)
        dropCarry(dspManager::playlistChain);
}

// ---- the live sources ----

struct decode::liveKind {
    sourceKind kind;
    // the input's gate; null for capture, whose input is always there while it is the live source
    liveGate decodeSurface::*gate;
    // the decoder's type when the input tells none
    const char* fixedType;
    // the text of the failure when no decoder serves the type
    const char* noDecoder;
    // the stream types this input may decode live; null for every type the registry knows
    bool (*typeServed)(const uniString::utf8& type);
    // the option that asks for the debug line, and its text
    bool (*debugWanted)();
    const char* debugLine;
    // Pointers to members let the same code work on djDecoder, captureDecoder or relayDecoder and
    // call the matching decode and finalize methods.
    std::unique_ptr<abstractDecoder> decode::*decoder;
    bool (abstractDecoder::*decodeOnce)();
    bool (abstractDecoder::*finalizeOnce)();
    dspManager::chainId chain;
    // the input ring of the kind and the entry of its DSP chain, where silence goes
    lockedRingBuffer** ring;
    // handSilence calls this directly, past the decoder, so silence takes the same way through the
    // DSP as the source's audio.
    int32_t (*chainEntry)(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);
    repeatedFailureLog decode::*failures;
    // the first block makes the source live
    void (*makeLive)(decodeSurface& surface, const uniString::utf8& name);
};

void decode::djStep() { liveStep(djLive); }
void decode::captureStep() { liveStep(captureLive); }
void decode::relayStep() { liveStep(relayLive); }

// Decides whether an input has something to decode. For the DJ and the relay the gate tells, and
// gives type and name; capture has no gate and runs when it is the current source.
void decode::liveStep(const liveKind& kind)
{
    uniString::utf8 type = kind.fixedType ? kind.fixedType : "";
    uniString::utf8 name;
    if (kind.gate) {
        liveGate& gate = m_surface.*kind.gate;
        if (!gate.bound())
            return;
        // Held before the gate is read and until decodeLive is back, so the hold spans the whole
        // stream, not one block.
        gate.hold();
        if (!gate.active(type, name) || stopRequested() || type.empty()) {
            // No stream to decode also ends a series of failures: the repeats held back are
            // written now.
            logStepSuccess(this->*kind.failures);
            gate.release();
            return;
        }
        decodeLive(kind, type, name);
        gate.release();
        return;
    }
    if (currentKind() != kind.kind)
        return;
    decodeLive(kind, type, name);
}

// Decodes one live stream from start to end. It returns when another source takes over or the
// decoder fails; such failures are caught and logged here, so liveStep gets to release its gate.
void decode::decodeLive(const liveKind& kind, const uniString::utf8& type, const uniString::utf8& name)
{
    std::unique_ptr<abstractDecoder>& decoder = this->*kind.decoder;
    repeatedFailureLog& failures = this->*kind.failures;
    try {
        if (kind.debugWanted && kind.debugWanted())
            debug(tag + kind.debugLine + logEscape(type.toStdString()) + "]");
        if (kind.typeServed && !kind.typeServed(type))
            throw std::runtime_error(kind.noDecoder + type.toStdString());
        decoder = registry.make(type);
        if (!decoder)
            throw std::runtime_error(kind.fixedType ? std::string(kind.noDecoder)
                                                    : kind.noDecoder + type.toStdString());
        bool firstBlock = true;
        // The source is asked again before each block, so a switch takes effect after the current
        // one. If it is not this kind at the start, the loop is skipped and the decoder is just
        // finalized.
        while (currentKind() == kind.kind) {
            if (firstBlock) {
                firstBlock = false;
                // Counts from now, so a new source gets the full starvedAfter before silence is
                // handed in for being quiet.
                m_lastLiveAudio = std::chrono::steady_clock::now();
                kind.makeLive(m_surface, name);
                if (m_surface.setTimedContent)
                    m_surface.setTimedContent(true);
                distributor().startFades();
            }
            m_worked = true;
            const uint64_t handedBefore = handedAudio::bytes();
            ((*decoder).*kind.decodeOnce)();
            // The decoder's return value is not used; captureDecode, for one, returns true without
            // audio. Silence from handSilence falls outside this comparison and does not count as
            // live audio.
            if (handedAudio::bytes() != handedBefore) {
                m_lastLiveAudio = std::chrono::steady_clock::now();
                waitForEncoders();
            } else {
                waitForLiveInput(kind);
            }
        }
        // Repeats until the decoder has nothing left to give, so the end of the stream is not lost
        // at a switch. For capture it ends at once.
        while (((*decoder).*kind.finalizeOnce)()) {
            m_worked = true;
            waitForEncoders();
        }
        waitForEncoders();
        decoder.reset();
        logStepSuccess(failures);
    } catch (const std::exception& failure) {
        logStepFailure(failures, tag + logEscape(failure.what()));
        decoder.reset();
    } catch (...) {
        logStepFailure(failures, tag + "Unknown exception");
        decoder.reset();
    }
    // Done after success and failure alike, so the next stream on this chain does not start with
    // what this one left.
    dropCarry(kind.chain);
}

// Called when a decoder call gave no audio. Depending on how much is still queued for the
// endpoints, it hands on silence to keep them supplied or waits for input, but no longer than
// until that decision could change.
void decode::waitForLiveInput(const liveKind& kind)
{
    using std::chrono::milliseconds;
    lockedRingBuffer* ring = *kind.ring;
    milliseconds wait = liveSourceCheck;
    const std::chrono::microseconds queued =
        m_surface.queuedForEndpoints ? m_surface.queuedForEndpoints() : std::chrono::microseconds(-1);
    // A negative value means the queue is not known; then no silence is handed in, and the wait is
    // liveSourceCheck.
    if (queued.count() >= 0) {
        if (queued < queueFloor) {
            // Below the floor there is no time to wait for the source: the queue is filled to
            // leastQueuedLive at once. If that were 200 ms with 50 ms queued, 150 ms would go out,
            // or silencePiece if longer.
            handSilence(kind, std::max(silencePiece, std::chrono::ceil<milliseconds>(leastQueuedLive - queued)));
            return;
        }
        if (queued < leastQueuedLive) {
            const auto quiet = std::chrono::steady_clock::now() - m_lastLiveAudio;
            // Between floor and target a short gap is tolerated; once the source has been quiet
            // for starvedAfter, one piece of silence is added per call.
            if (quiet >= starvedAfter) {
                handSilence(kind, silencePiece);
                return;
            }
            // until the source counts as giving nothing, or the endpoints reach the floor
            wait = std::min({wait, std::chrono::ceil<milliseconds>(starvedAfter - quiet),
                             std::chrono::ceil<milliseconds>(queued - queueFloor)});
        } else {
            // Enough is queued: the wait ends at the latest when the queue would have drained to
            // leastQueuedLive.
            wait = std::min(wait, std::chrono::ceil<milliseconds>(queued - leastQueuedLive));
        }
    }
    // The differences above are 0 when the queue stands exactly at one of its limits; 1 ms keeps
    // the loop from spinning.
    const int waitMs = static_cast<int>(std::max<int64_t>(1, wait.count()));
    // The ring wakes the thread once enough input is there; without a ring the next announcement
    // on the common signal does, or the timeout.
    if (ring)
        ring->waitForFill(liveInputWanted, waitMs);
    else
        m_inputMoved.waitPast(m_inputMoved.generation(), waitMs);
}

void decode::handSilence(const liveKind& kind, std::chrono::milliseconds length)
{
    // the format of the source's last audio, so the encoders' resampling stays as it was
    uint32_t rate = handedAudio::lastSampleRate();
    uint32_t channels = handedAudio::lastChannels();
    // Before the first audio there is no format to copy, so 44100 Hz stereo is used.
    if (rate == 0 || channels == 0) {
        rate = 44100;
        channels = 2;
    }
    // Counts the samples of both channels together: 20 ms at 44100 Hz stereo are 1764 samples,
    // handed on below as 3528 bytes.
    const auto samples = static_cast<std::size_t>(static_cast<uint64_t>(rate) * channels * length.count() / 1000);
    m_silence.assign(samples, 0);
    m_worked = true;
    kind.chainEntry(rate, channels, m_silence.data(), static_cast<int64_t>(samples * sizeof(int16_t)));
    // Silence is held to playing speed like audio; otherwise the loop would pour it in as fast as
    // it runs.
    waitForEncoders();
}

const decode::liveKind decode::djLive{
    sourceKind::dj, &decodeSurface::dj, nullptr, "No DJ decoder for type ",
    // a DJ's stream is MP3 or nothing: the other decoders read files, not a live ring
    [](const uniString::utf8& type) {
        // Lower-cased first, so "MP3" and "mp3" are both served.
        const std::string lower = toLower(type.toStdString());
        return lower == "mp3" || lower == "mpeg";
    },
    [] { return gOptions.djdebug(); },
    "Decoding DJ stream. Type is [", &decode::djDecoder, &abstractDecoder::djDecode, &abstractDecoder::djFinalize,
    dspManager::djChain, &gDjRing, &djChainEntry, &decode::m_djFailures,
    [](decodeSurface& surface, const uniString::utf8& name) { surface.setActiveSource(sourceId::dj(name), true, false); }};

// With the fixed type "wav" the decoder comes from the same registry as those for files. Going
// live sets the title "Live" with a fade, where the other two kinds make their source the active
// one.
const decode::liveKind decode::captureLive{
    sourceKind::capture, nullptr, "wav", "No capture decoder", nullptr, nullptr, nullptr, &decode::captureDecoder,
    &abstractDecoder::captureDecode, &abstractDecoder::captureFinalize, dspManager::captureChain, &gCaptureRing,
    &captureChainEntry, &decode::m_captureFailures, [](decodeSurface& surface, const uniString::utf8&) {
        titleRecord live;
        live.title = "Live";
        surface.setTitle(live, sourceId::capture(), true);
    }};

// No typeServed test here: a relay may use whatever type the registry has a decoder for.
const decode::liveKind decode::relayLive{
    sourceKind::relay, &decodeSurface::relay, nullptr, "No relay decoder for type ", nullptr,
    [] { return gOptions.sourcerelaydebug(); }, "Decoding relay stream. Type is [", &decode::relayDecoder,
    &abstractDecoder::relayDecode, &abstractDecoder::relayFinalize, dspManager::relayChain, &gRelayRing,
    &relayChainEntry, &decode::m_relayFailures,
    [](decodeSurface& surface, const uniString::utf8&) { surface.setActiveSource(sourceId::relay(), true, false); }};

// ---- ownership ----

void decode::releaseFileDecoder() { fileDecoder.reset(); }
void decode::releaseDJDecoder() { djDecoder.reset(); }
void decode::releaseCaptureDecoder() { captureDecoder.reset(); }
void decode::releaseRelayDecoder() { relayDecoder.reset(); }

void decode::closeFile()
{
    // A decoder that owns the file closes it itself. The pointer is cleared either way, so a
    // second call does nothing.
    if (currentFile && !decoderOwnsFile)
        std::fclose(currentFile);
    currentFile = nullptr;
}

void decode::releaseAll()
{
    // the decoder goes before the file it reads; one that owns the file closes it itself
    releaseFileDecoder();
    closeFile();
    releaseDJDecoder();
    releaseCaptureDecoder();
    releaseRelayDecoder();
}

void decode::logStepFailure(repeatedFailureLog& log, const std::string& line)
{
    // linesFor decides what is written now; repeats it holds back come out later through
    // logStepSuccess.
    for (const std::string& text : log.linesFor(line))
        error(text);
}

void decode::logStepSuccess(repeatedFailureLog& log)
{
    for (const std::string& text : log.flush())
        error(text);
}
