#include "audio/decodethread/decode.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "audio/decoders/live/handedAudio.h"
#include "audio/decodethread/crossfadeDecision.h"
#include "audio/dsp/dspManager.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/sources/titleRecord.h"
#include "base/files/regularFile.h"
#include "base/logging/logger.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "base/util/pathHelpers.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "config/djInfo.h"
#include "inputs/relay/sourceRelay.h"
#include "metadata/core/metadata.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "programming/dj/djMgr.h"

std::atomic<int32_t> nextTrackRequested{0};

namespace {

const std::string tag = "[DECODE] ";

void info(const uniString::utf8& text) { gLogger->post(Wexo_logger::infoMessage(text)); }
void warning(const uniString::utf8& text) { gLogger->post(Wexo_logger::warningMessage(text)); }
void error(const uniString::utf8& text) { gLogger->post(Wexo_logger::errorMessage(text)); }
void debug(const uniString::utf8& text) { gLogger->post(Wexo_logger::debugMessage(text)); }

sourceKind currentKind() { return gSourceAndEndpointManager.currentSource().kind(); }

decodedDataDistributor& distributor()
{
    decodedDataDistributor* d = gDecodedDataDistributor;
    if (!d)
        throw std::runtime_error("No decoded data distributor");
    return *d;
}

void setTimedContent(bool timed)
{
    if (broadcastStallManager* stalls = gBroadcastStallManager)
        stalls->setTimedContent(timed);
}

void dropCarry(dspManager::chainId chain)
{
    if (dspManager* dsp = gDspManager)
        dsp->dropCarry(chain);
}

} // namespace

decode::decode() : decode(playlistManagerAccess()) {}

decode::decode(playlistAccess playlist, failureBackoff::schedule retries)
    : m_playlist(std::move(playlist)), m_retries(retries)
{
}

decode::~decode()
{
    releaseAll();
}

int decode::operator()()
{
    try {
        info(tag + "Giving replay gain calculator a head start");
        if (m_playlist.waitHeadStart)
            m_playlist.waitHeadStart();
        info(tag + "Begin decoding");
        while (!stopRequested()) {
            m_worked = false;
            diskStep();
            djStep();
            captureStep();
            relayStep();
            if (!m_worked)
                sleepFor(0, idlePassMicroseconds);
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
    releaseAll();
    return 0;
}

int32_t decode::filePcmSink(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    dspManager* dsp = gDspManager;
    decodedDataDistributor* target = gDecodedDataDistributor;
    if (!dsp || !target)
        throw std::runtime_error("filePcmSink used outside a run");
    handedAudio::add(sampleRate, channels, bytes);
    dsp->pcmBlockThroughDsp(dspManager::playlistChain, static_cast<int>(sampleRate), static_cast<int>(channels),
                            data, bytes > 0 ? static_cast<uint64_t>(bytes) : 0,
                            [target](int rate, int count, const int16_t* block, uint64_t length) {
                                target->setDecodedData(rate, count, block, length);
                            });
    return 0;
}

// ---- the playlist ----

void decode::diskStep()
{
    if (currentKind() != sourceKind::playlist)
        return;
    try {
        const bool resuming = fileDecoder != nullptr;
        if (!resuming) {
            try {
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
            if (live == sourceKind::none)
                break;
            if (live != sourceKind::playlist)
                return;
            if (firstBlock) {
                firstBlock = false;
                setTimedContent(false);
                if (resuming) {
                    gSourceAndEndpointManager.setActiveSource(sourceId::playlist(), true, false);
                    distributor().startFades();
                }
            }
            if (nextTrackRequested.exchange(0) != 0)
                break;
            m_worked = true;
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
    const bool gaveNone = fileDecoder && !m_fileGaveAudio;
    closePlaylistFile();
    if (gaveNone)
        failedTry(line);
    else
        logStepFailure(m_diskFailures, line);
}

void decode::noteFileAudio()
{
    if (m_fileGaveAudio)
        return;
    m_fileGaveAudio = true;
    m_retries.reset();
    m_nextTryAt = {};
    logStepSuccess(m_diskFailures);
}

void decode::waitForEncoders()
{
    decodedDataDistributor& target = distributor();
    const bool fed = target.hasFeeds();
    if (fed)
        target.waitAllConsumed();
    m_pacer.pace(handedAudio::nanoseconds(), fed);
}

void decode::failedTry(const std::string& line)
{
    logStepFailure(m_diskFailures, line);
    const std::chrono::milliseconds wait = m_retries.failed();
    if (m_retries.overLimit()) {
        error(tag + "Too many consecutive file errors, bailing out.");
        setFatalStop("decode");
        return;
    }
    m_nextTryAt = std::chrono::steady_clock::now() + wait;
}

void decode::nextFile()
{
    while (!stopRequested()) {
        // a retry that is due later holds up nothing else: the live sources' steps run meanwhile
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextTryAt)
            return;

        songRecord record;
        try {
            record = m_playlist.nextSong();
        } catch (const std::exception& failure) {
            // a failing command entry or list costs one try, not the station
            failedTry(tag + logEscape(failure.what()));
            continue;
        }
        const uniString::utf8 path = record.current().fileEntryPath();
        if (path.empty()) {
            warning(tag + "Playlist is empty");
            if (stopRequested()) {
                // the stop came from elsewhere; nothing here ends the station
                error(tag + "Playlist has run dry");
                return;
            }
            m_nextTryAt = now + std::max<std::chrono::steady_clock::duration>(emptyPlaylistRetry,
                                                                              m_retries.nothingToPlay());
            return;
        }

        const std::string shownPath = logEscape(path.toStdString());
        info(tag + "Next file is " + shownPath);
        std::string why;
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
            length = decoder->fileLengthSeconds(file.get(), path, tags, &decode::filePcmSink);
            double gain = 0.0;
            const bool hasGain = tags.getReplayGain(gain);
            if (dspManager* dsp = gDspManager)
                dsp->setFileReplayGain(hasGain, gain);
        } catch (const std::exception& failure) {
            giveUpDecoder();
            failedTry(tag + logEscape(failure.what()));
            continue;
        } catch (...) {
            giveUpDecoder();
            throw;
        }

        const bool crossfading = crossfadeDecision(distributor().crossfadeEnabled(), previousLength, length.second,
                                                   gOptions.xfadethreshold());
        previousLength = length.second;

        closeFile();
        releaseFileDecoder();
        decoderOwnsFile = decoder->ownsFile();
        currentFile = file.release();
        currentPath = path;
        fileDecoder = std::move(decoder);
        m_fileGaveAudio = false;
        m_worked = true;

        info(tag + logEscape(fileNameOf(path).toStdString()) + "::" + toString(static_cast<unsigned long long>(length.first)) +
             "::" + toString(length.second));

        titleRecord title = titleRecord::fromFile(path, tags, 0);
        if (m_playlist.extensionXml)
            title.extensionXml = m_playlist.extensionXml(record);
        gSourceAndEndpointManager.setTitle(title, sourceId::playlist(), crossfading);
        if (crossfading)
            distributor().startFades();
        return;
    }
}

void decode::closePlaylistFile()
{
    const bool wasOpen = fileDecoder != nullptr || currentFile != nullptr;
    releaseFileDecoder();
    closeFile();
    if (wasOpen)
        dropCarry(dspManager::playlistChain);
}

// ---- the live sources ----

void decode::djStep()
{
    djMgr* djs = gDjMgr;
    if (!djs)
        return;
    djs->disallowTransition();
    djInfo account;
    uniString::utf8 type;
    uniString::utf8 clientAddress;
    uint32_t clientPort = 0;
    if (!djs->getActiveDJ(account, type, clientAddress, clientPort) || stopRequested() || type.empty()) {
        logStepSuccess(m_djFailures);
        djs->allowTransition();
        return;
    }
    try {
        if (gOptions.djdebug())
            debug(tag + "Decoding DJ stream. Type is [" + logEscape(type.toStdString()) + "]");
        djDecoder = registry.make(type);
        if (!djDecoder)
            throw std::runtime_error("No DJ decoder for type " + type.toStdString());
        bool firstBlock = true;
        while (currentKind() == sourceKind::dj) {
            if (firstBlock) {
                firstBlock = false;
                gSourceAndEndpointManager.setActiveSource(sourceId::dj(account.name), true, false);
                setTimedContent(true);
                distributor().startFades();
            }
            m_worked = true;
            djDecoder->djDecode();
            waitForEncoders();
        }
        while (djDecoder->djFinalize()) {
            m_worked = true;
            waitForEncoders();
        }
        waitForEncoders();
        releaseDJDecoder();
        logStepSuccess(m_djFailures);
    } catch (const std::exception& failure) {
        logStepFailure(m_djFailures, tag + logEscape(failure.what()));
        releaseDJDecoder();
    } catch (...) {
        logStepFailure(m_djFailures, tag + "Unknown exception");
        releaseDJDecoder();
    }
    dropCarry(dspManager::djChain);
    djs->allowTransition();
}

void decode::captureStep()
{
    if (currentKind() != sourceKind::capture)
        return;
    try {
        captureDecoder = registry.make("wav");
        if (!captureDecoder)
            throw std::runtime_error("No capture decoder");
        titleRecord live;
        live.title = "Live";
        bool firstBlock = true;
        while (currentKind() == sourceKind::capture) {
            if (firstBlock) {
                firstBlock = false;
                gSourceAndEndpointManager.setTitle(live, sourceId::capture(), true);
                setTimedContent(true);
                distributor().startFades();
            }
            m_worked = true;
            captureDecoder->captureDecode();
            waitForEncoders();
        }
        while (captureDecoder->captureFinalize()) {
            m_worked = true;
            waitForEncoders();
        }
        waitForEncoders();
        releaseCaptureDecoder();
        logStepSuccess(m_captureFailures);
    } catch (const std::exception& failure) {
        logStepFailure(m_captureFailures, tag + logEscape(failure.what()));
        releaseCaptureDecoder();
    } catch (...) {
        logStepFailure(m_captureFailures, tag + "Unknown exception");
        releaseCaptureDecoder();
    }
    dropCarry(dspManager::captureChain);
}

void decode::relayStep()
{
    gSourceRelay.clearDecoderReady();
    uniString::utf8 type;
    int64_t number = 0;
    uniString::utf8 text;
    if (!gSourceRelay.getInfo(type, number, text) || stopRequested() || type.empty()) {
        logStepSuccess(m_relayFailures);
        gSourceRelay.setDecoderReady();
        return;
    }
    try {
        if (gOptions.sourcerelaydebug())
            debug(tag + "Decoding relay stream. Type is [" + logEscape(type.toStdString()) + "]");
        relayDecoder = registry.make(type);
        if (!relayDecoder)
            throw std::runtime_error("No relay decoder for type " + type.toStdString());
        bool firstBlock = true;
        while (currentKind() == sourceKind::relay) {
            if (firstBlock) {
                firstBlock = false;
                gSourceAndEndpointManager.setActiveSource(sourceId::relay(), true, false);
                setTimedContent(true);
                distributor().startFades();
            }
            m_worked = true;
            relayDecoder->relayDecode();
            waitForEncoders();
        }
        while (relayDecoder->relayFinalize()) {
            m_worked = true;
            waitForEncoders();
        }
        waitForEncoders();
        releaseRelayDecoder();
        logStepSuccess(m_relayFailures);
    } catch (const std::exception& failure) {
        logStepFailure(m_relayFailures, tag + logEscape(failure.what()));
        releaseRelayDecoder();
    } catch (...) {
        logStepFailure(m_relayFailures, tag + "Unknown exception");
        releaseRelayDecoder();
    }
    dropCarry(dspManager::relayChain);
    gSourceRelay.setDecoderReady();
}

// ---- ownership ----

void decode::releaseFileDecoder() { fileDecoder.reset(); }
void decode::releaseDJDecoder() { djDecoder.reset(); }
void decode::releaseCaptureDecoder() { captureDecoder.reset(); }
void decode::releaseRelayDecoder() { relayDecoder.reset(); }

void decode::closeFile()
{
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
    for (const std::string& text : log.linesFor(line))
        error(text);
}

void decode::logStepSuccess(repeatedFailureLog& log)
{
    for (const std::string& text : log.flush())
        error(text);
}
