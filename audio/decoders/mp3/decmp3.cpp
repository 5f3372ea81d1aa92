#include "audio/decoders/mp3/decmp3.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

#include "audio/decoders/live/inputRings.h"
#include "audio/decoders/live/liveChains.h"
#include "audio/decoders/mp3/mp3Duration.h"
#include "audio/decoders/log/decodeLog.h"
#include "base/text/outside/outsideText.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "metadata/id3v2/tagReader.h"

namespace {

// tells the log lines of concurrent decoders apart
uint32_t drawInstanceNumber()
{
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<uint32_t>(generator());
}

} // namespace

decmp3::decmp3()
    : abstractDecoder("mp3"),
      m_logPrefix("[MP3 DECODE] " + std::to_string(drawInstanceNumber())),
      m_input(new uint8_t[kitBufferSize]),
      m_output(new uint8_t[kitBufferSize])
{
    MP3DEC_HANDLE handle = nullptr;
    const MP3DEC_RESULT result = mp3decOpen(&handle, 0, 0, 0);
    if (MP3DEC_FAILED(result) || !handle) {
        if (handle)
            mp3decClose(handle);
        throw std::runtime_error("Error opening mp3 decoder instance");
    }
    m_kit.reset(handle);
}

decmp3::~decmp3() = default;

void decmp3::calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                                 double* seconds)
{
    m_path = path;
    m_readAhead.reset();
    m_readAhead.reset(new uint8_t[readAheadSize]);
    m_readPosition = 0;
    m_readHeld = 0;

    uint64_t fileSize = 0;
    if (file && fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ftello(file);
        fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
    }

    uint32_t tagSize = 0;
    uint32_t tagPosition = 0;
    const bool found = file && (tagsKnown() ? readTagExtent(path, file, tagSize, tagPosition)
                                            : readTags(path, file, tagSize, tagPosition, tags));
    if (!found) {
        tagSize = 0;
        tagPosition = 0;
        if (!tagsKnown())
            tags.clear();
    }

    // a tag that claims more than the file holds leaves no audio (and must not wrap around)
    const uint64_t audioLength = tagSize <= fileSize ? fileSize - tagSize : 0;
    const uint64_t audioStart = tagPosition != 0 ? 0 : std::min<uint64_t>(tagSize, fileSize);
    if (file)
        fseeko(file, static_cast<off_t>(audioStart), SEEK_SET);

    m_file = file;
    m_audioBytesLeft = audioLength;
    const uint64_t first = std::min<uint64_t>(readAheadSize, m_audioBytesLeft);
    m_readHeld = file && first ? std::fread(m_readAhead.get(), 1, first, file) : 0;
    if (m_readHeld == 0)
        m_audioBytesLeft = 0;

    const mp3Duration duration = mp3DurationOf(m_readAhead.get(), m_readHeld, audioLength);
    if (!duration.known)
        decodeLog().warning(m_logPrefix + " Could not calculate file length");
    else if (seconds)
        *seconds = duration.seconds;

    m_inputExhausted = false;
    m_fedWithoutAudio = 0;
    m_gaveAudio = false;
    if (length)
        *length = audioLength;
}

uint64_t decmp3::takeFileInput(uint8_t* destination, uint64_t want)
{
    uint64_t taken = 0;
    while (taken < want && m_audioBytesLeft > 0 && m_readAhead) {
        if (m_readPosition < m_readHeld) {
            const uint64_t n = std::min({m_readHeld - m_readPosition, want - taken, m_audioBytesLeft});
            std::memcpy(destination + taken, m_readAhead.get() + m_readPosition, n);
            m_readPosition += n;
            taken += n;
            m_audioBytesLeft -= n;
            continue;
        }
        const uint64_t n = std::min<uint64_t>(readAheadSize, m_audioBytesLeft);
        m_readHeld = m_file ? std::fread(m_readAhead.get(), 1, n, m_file) : 0;
        m_readPosition = 0;
        if (m_readHeld == 0)
            m_audioBytesLeft = 0; // a read that gives nothing ends the input
    }
    return taken;
}

bool decmp3::diskDecode()
{
    uint32_t space = 0;
    if (MP3DEC_FAILED(mp3decInputSpace(m_kit.get(), &space)))
        throw std::runtime_error("Error getting free input space in mp3 decoder");

    const uint64_t want = std::min<uint64_t>(space, kitBufferSize);
    const uint64_t loaded = takeFileInput(m_input.get(), want);
    const bool justRanOut = !m_inputExhausted && loaded < want;
    m_inputExhausted = loaded < want;

    if (loaded != 0) {
        uint32_t used = 0;
        if (MP3DEC_FAILED(mp3decFill(m_kit.get(), m_input.get(), static_cast<uint32_t>(loaded), &used)))
            throw std::runtime_error("Error calling mp3decFill()");
        if (used != loaded)
            throw std::runtime_error("Unexpected result in mp3decFill. amt_used (" + std::to_string(used) +
                                     " != amt_loaded(" + std::to_string(loaded) +
                                     ")  mp3FeedAmt=" + std::to_string(space));
    }
    if (justRanOut) {
        decodeLog().info(m_logPrefix + " eof");
        if (MP3DEC_FAILED(mp3decSetInputEof(m_kit.get())))
            throw std::runtime_error("Error calling mp3decSetInputEof()");
    }

    uint32_t produced = 0;
    if (MP3DEC_FAILED(mp3decDecode(m_kit.get(), m_output.get(), kitBufferSize, &produced)))
        throw std::runtime_error("Error calling mp3decDecode()");
    if (produced > 0) {
        if (gOptions.mp3decdebug())
            decodeLog().debug(m_logPrefix + " decoded bytes=" + std::to_string(produced));
        const MP3DEC_STREAMINFO* info = mp3decStreamInfo(m_kit.get());
        if (!info)
            throw std::runtime_error(std::string("diskDecode") + "Error getting decoded stream information");
        if (sink())
            sink()(info->sampleRate, info->channels, reinterpret_cast<const int16_t*>(m_output.get()), produced);
        m_fedWithoutAudio = 0;
        m_gaveAudio = true;
        return true;
    }
    m_fedWithoutAudio += loaded;
    if (m_fedWithoutAudio > (m_gaveAudio ? junkAfterAudio : junkBeforeAudio)) {
        decodeLog().warning(m_logPrefix + " No MPEG audio in " + std::to_string(m_fedWithoutAudio) + " bytes of " +
                            logEscape(m_path.toStdString()) + ", the rest of the file is skipped");
        m_audioBytesLeft = 0;
        m_inputExhausted = true;
        return false;
    }
    // the kit took no byte and gave nothing while the file still holds some: calling again cannot help
    if (loaded == 0 && !m_inputExhausted)
        throw std::runtime_error("mp3 decoder makes no progress through the file");
    return !m_inputExhausted;
}

bool decmp3::liveDecode(liveSource source)
{
    uint32_t space = 0;
    if (MP3DEC_FAILED(mp3decInputSpace(m_kit.get(), &space)))
        throw std::runtime_error("Error getting free input space in feed mp3 decoder");

    // all the ring holds, as far as the kit takes it: the fewer the calls, the less each frame costs; the
    // caller waits for the ring when a call hands nothing on
    lockedRingBuffer* ring = source == liveSource::dj ? gDjRing : gRelayRing;
    const uint32_t held = ring ? ring->fill() : 0;
    const uint32_t amount = std::min({space, held, kitBufferSize});
    if (amount != 0) {
        const uint32_t got = ring->read(m_input.get(), amount);
        uint32_t used = 0;
        if (MP3DEC_FAILED(mp3decFill(m_kit.get(), m_input.get(), got, &used)))
            throw std::runtime_error("Error calling mp3decFill() in feed decoder");
        if (used != got)
            throw std::runtime_error("Unexpected result in live mp3decFill. amt_used (" + std::to_string(used) +
                                     " != amt(" + std::to_string(got) + ")  mp3FeedAmt=" + std::to_string(space));
    }

    uint32_t produced = 0;
    if (MP3DEC_FAILED(mp3decDecode(m_kit.get(), m_output.get(), kitBufferSize, &produced)))
        throw std::runtime_error("Error calling mp3decDecode()");
    if (produced > 0) {
        const MP3DEC_STREAMINFO* info = mp3decStreamInfo(m_kit.get());
        if (!info)
            throw std::runtime_error(std::string("feedDecode") + "Error getting live decoded stream information");
        deliverLive(source, info->sampleRate, info->channels, reinterpret_cast<const int16_t*>(m_output.get()),
                    produced);
    }
    return true;
}

bool decmp3::liveFinalize(liveSource source)
{
    if (MP3DEC_FAILED(mp3decSetInputEof(m_kit.get())))
        throw std::runtime_error("Error calling mp3decSetInputEof()");
    uint32_t produced = 0;
    if (MP3DEC_FAILED(mp3decDecode(m_kit.get(), m_output.get(), kitBufferSize, &produced)))
        throw std::runtime_error("Error calling mp3decDecode()");
    if (produced == 0)
        return false;
    const MP3DEC_STREAMINFO* info = mp3decStreamInfo(m_kit.get());
    if (!info)
        throw std::runtime_error(std::string("feedFinalize") + "Error getting live decoded stream information");
    deliverLive(source, info->sampleRate, info->channels, reinterpret_cast<const int16_t*>(m_output.get()),
                produced);
    // the kit may hold more than one call's worth: the caller comes back until nothing is left
    return true;
}

void decmp3::deliverLive(liveSource source, uint32_t sampleRate, uint32_t channels, const int16_t* data,
                         int64_t bytes)
{
    if (source == liveSource::dj)
        djChainEntry(sampleRate, channels, data, bytes);
    else
        relayChainEntry(sampleRate, channels, data, bytes);
}
