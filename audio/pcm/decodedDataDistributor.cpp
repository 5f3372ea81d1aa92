/*
 * Gives every registered encoder each decoded block in that encoder's own format. setDecodedData
 * applies a pending time shift and passes the audio on to _setDecodedData, which refills each feed
 * and wakes the encoder threads; these wait in waitForEncoderData, read through encoderDataPtr and
 * report with encoderDataConsumed. A new block replaces the old one, so the producer has to wait
 * in waitAllConsumed before it hands in more. m_lock guards the feeds, m_blockReady wakes encoders
 * and m_drained wakes the producer.
 */
#include "audio/pcm/decodedDataDistributor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/pcm/pcmLog.h"
#include "audio/pcm/pcmOptions.h"
#include "audio/pcm/pendingTimeShift.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "base/util/stopFlag.h"

decodedDataDistributor* gDecodedDataDistributor = nullptr;

namespace {

std::string u64Text(uint64_t v) { return toString(static_cast<unsigned long long>(v)); }

// whole samples per channel of a shift, kept far inside 64 bits however large the shift is
int64_t shiftSamples(double seconds, int sampleRate)
{
    // Part of a sample is dropped. The cap of 1e15 samples leaves room for the later
    // multiplication by at most 4 bytes.
    const double samples = std::floor(seconds * sampleRate);
    if (!(samples > 0)) return 0; // also NaN, which no integer can hold
    return static_cast<int64_t>(std::min(samples, 1e15));
}

// Only mono needs this, as stereo counts are multiples of four already: 3 mono samples are 6 bytes
// and become 4.
uint64_t toMultipleOfFour(uint64_t n) { return n % 4 == 2 ? n - 2 : n; }

} // namespace

// One set of work areas serves all feeds, because they are filled one after another under m_lock.
// The sizes are in bytes, hence the halving.
decodedDataDistributor::decodedDataDistributor()
    : m_resampleArea(new int16_t[resampleAreaSize / 2]),
      m_fadeArea(new int16_t[fadeAreaSize / 2]),
      m_silenceArea(silenceAreaSize / 2)
{
}

decodedDataDistributor::~decodedDataDistributor() = default;

void decodedDataDistributor::setCrossfade(bool on)
{
    const int64_t seconds = pcmOptions::xfadeSeconds();
    if (on && seconds < 0) {
        pcmLog().warning("[CROSSFADER] xfade=" + toString(static_cast<long long>(seconds)) +
                        " is negative, no cross-fade");
        on = false;
    }
    m_crossfadeOn = on;
}

void decodedDataDistributor::registerEncoder(const encoderBase* encoder, int sampleRate, int channels)
{
    if (!encoder) throw std::logic_error("registerEncoder Attempt to register null encoder");
    stackLock lock(m_lock);
    if (m_feeds.count(encoder)) throw std::logic_error("registerEncoder Encoder is already registered");
    // a negative setting makes a fader without a delay line (setCrossfade keeps the switch off for it)
    const int64_t seconds = std::max<int64_t>(pcmOptions::xfadeSeconds(), 0);
    m_feeds.emplace(encoder, std::make_unique<encoderFeed>(seconds, sampleRate, channels));
}

void decodedDataDistributor::unregisterEncoder(const encoderBase* encoder)
{
    if (!encoder) throw std::logic_error("unregisterEncoder Attempt to unregister null encoder");
    stackLock lock(m_lock);
    auto it = m_feeds.find(encoder);
    if (it == m_feeds.end()) throw std::logic_error("unregisterEncoder Encoder is not registered");
    m_feeds.erase(it);
    // The erased feed may have been the last one with unread data, so the producer must test
    // again. An encoder still waiting on it wakes as well and gets the logic_error from feedOf.
    m_drained.broadcast();
    m_blockReady.broadcast();
}

// The caller must hold m_lock, and the reference is good only until the encoder is unregistered.
encoderFeed& decodedDataDistributor::feedOf(const encoderBase* encoder, const char* operation)
{
    auto it = m_feeds.find(encoder);
    if (it == m_feeds.end()) throw std::logic_error(std::string(operation) + " could not find encoder");
    return *it->second;
}

uint64_t decodedDataDistributor::encoderDataAvailable(const encoderBase* encoder)
{
    stackLock lock(m_lock);
    return feedOf(encoder, "encoderDataAvailable").available;
}

uint64_t decodedDataDistributor::waitForEncoderData(const encoderBase* encoder, uint64_t& waits)
{
    stackLock lock(m_lock);
    for (;;) {
        // Looked up anew after each sleep, because the feed may have been erased meanwhile. Data
        // is tested before the stop flag, so PCM already there is still returned after a stop.
        const uint64_t available = feedOf(encoder, "waitForEncoderData").available;
        if (available) return available;
        if (stopRequested()) return 0;
        ++waits;
        m_blockReady.wait(m_lock);
    }
}

// The pointer is used after the lock is gone. It stays valid because the producer refills the
// block only once everything is consumed.
const uint8_t* decodedDataDistributor::encoderDataPtr(const encoderBase* encoder)
{
    stackLock lock(m_lock);
    return feedOf(encoder, "encoderDataPtr").readPtr;
}

void decodedDataDistributor::encoderDataConsumed(const encoderBase* encoder, uint64_t n)
{
    stackLock lock(m_lock);
    encoderFeed& feed = feedOf(encoder, "encoderDataConsumed");
    if (n > feed.available)
        throw std::logic_error("encoderDataConsumed attempt to consume more data than exists [" + u64Text(n) + " " +
                               u64Text(feed.available) + "]");
    feed.available -= n;
    feed.readPtr += n;
    // Only the encoder that empties the last feed wakes the producer; an earlier wake would find
    // data left and sleep again.
    if (n && feed.available == 0 && allConsumedLocked()) m_drained.broadcast();
}

bool decodedDataDistributor::allConsumedLocked() const
{
    for (const auto& entry : m_feeds)
        if (entry.second->available) return false;
    // With no feeds this is true, so a producer without encoders never blocks.
    return true;
}

bool decodedDataDistributor::allConsumed()
{
    stackLock lock(m_lock);
    return allConsumedLocked();
}

bool decodedDataDistributor::hasFeeds()
{
    stackLock lock(m_lock);
    return !m_feeds.empty();
}

void decodedDataDistributor::waitAllConsumed()
{
    stackLock lock(m_lock);
    while (!allConsumedLocked() && !stopRequested()) m_drained.wait(m_lock);
}

void decodedDataDistributor::wakeWaiters()
{
    // Changes no state itself, so the stop flag must be set before the call. Taking the lock keeps
    // the wake from falling between a waiter's test of the flag and its sleep.
    stackLock lock(m_lock);
    m_drained.broadcast();
    m_blockReady.broadcast();
}

void decodedDataDistributor::startFades()
{
    if (!m_crossfadeOn) return;
    stackLock lock(m_lock);
    for (auto& entry : m_feeds) entry.second->fader.startFade();
}

void decodedDataDistributor::setDecodedData(int sampleRate, int channels, const int16_t* data, uint64_t bytes)
{
    if (sampleRate <= 0 || (channels != 1 && channels != 2))
        throw std::runtime_error("setDecodedData unsupported format " + toString(sampleRate) + "/" +
                                 toString(channels));

    // A positive shift skips audio and a negative one adds silence after the block.
    double shift = pendingTimeShift.load();
    if (shift == 0) {
        _setDecodedData(sampleRate, channels, data, bytes);
        return;
    }

    const uint64_t c = static_cast<uint64_t>(channels);
    uint64_t silence = 0;
    if (shift > 0) {
        // Half a second at 48 kHz stereo is 24000 samples per channel, or 96000 bytes.
        uint64_t n = 2 * c * static_cast<uint64_t>(shiftSamples(shift, sampleRate));
        n = toMultipleOfFour(n);
        if (n == 0) {
            // A rest too small to skip is cleared; otherwise it would stay pending and be looked
            // at again with each block.
            shift = 0;
        } else {
            // A shift longer than the block swallows it whole and the rest stays pending: 2.5
            // seconds against a block of one second leaves 1.5.
            n = std::min(n, bytes);
            data += n / 2;
            bytes -= n;
            shift -= static_cast<double>(n / 2 / c) / sampleRate;
        }
    } else {
        const int64_t samples = shiftSamples(-shift, sampleRate);
        if (samples > 0) silence = toMultipleOfFour(2 * c * static_cast<uint64_t>(samples));
        shift = 0;
    }
    pendingTimeShift.store(shift);
    handInChunks(sampleRate, channels, data, bytes, silence, shift);
}

void decodedDataDistributor::handInChunks(int sampleRate, int channels, const int16_t* data, uint64_t bytes,
                                          uint64_t silence, double shiftNow)
{
    const uint64_t second = static_cast<uint64_t>(sampleRate) * 2 * static_cast<uint64_t>(channels);
    const uint64_t total = bytes + silence;

    uint64_t position = 0;
    while (position < total && !stopRequested()) {
        pcmLog().debug("setDecodedData = " + toString(shiftNow) + " amt=" + u64Text(total - position));
        // At 48 kHz stereo a second is 192000 bytes. A block of 300000 with 192000 of silence goes
        // out as 192000 of audio, then 108000 of audio with 84000 of silence, then 108000 of
        // silence.
        uint64_t chunk = std::min(total - position, second);
        if (position + chunk <= bytes) {
            _setDecodedData(sampleRate, channels, data + position / 2, chunk);
        } else {
            // the silence comes from the one area, however long it is; above 96 kHz stereo a chunk is
            // less than a second
            chunk = std::min(chunk, static_cast<uint64_t>(silenceAreaSize));
            const uint64_t fromBlock = position < bytes ? bytes - position : 0;
            uint8_t* area = reinterpret_cast<uint8_t*>(m_silenceArea.data());
            if (fromBlock) std::memcpy(area, reinterpret_cast<const uint8_t*>(data) + position, fromBlock);
            std::memset(area + fromBlock, 0, chunk - fromBlock);
            _setDecodedData(sampleRate, channels, m_silenceArea.data(), chunk);
        }
        position += chunk;
        // The next chunk would overwrite the feeds, so this one must be used up first. After the
        // last chunk there is no wait here; that is left to the caller.
        if (position < total) waitAllConsumed();
    }
}

void decodedDataDistributor::_setDecodedData(int sampleRate, int channels, const int16_t* data, uint64_t bytes)
{
    // Called before the lock is taken, so a slow observer does not hold up encoders reading the
    // feeds.
    if (m_levelsObserver) m_levelsObserver(sampleRate, channels, data, bytes / 2);

    stackLock lock(m_lock);
    for (auto& entry : m_feeds) fillFeed(*entry.second, sampleRate, channels, data, bytes);
    m_blockReady.broadcast();
}

// The block goes through in slices whose output fits the work areas (8 kHz mono to 48 kHz stereo grows
// twelvefold), so nothing is cut off; the slices make up the feed's new block, which replaces the old one.
void decodedDataDistributor::fillFeed(encoderFeed& feed, int sampleRate, int channels, const int16_t* data,
                                      uint64_t bytes)
{
    feed.converter.setInput(sampleRate, channels);
    // Read once, so the slice size and the path taken agree for the whole block even if the switch
    // changes meanwhile.
    const bool fading = m_crossfadeOn;
    const uint64_t slice = feed.converter.inputBytesFitting(fading ? fadeAreaSize : resampleAreaSize);
    // Emptied before the work starts, so an exception below leaves a feed without data, not one
    // with half a block.
    feed.available = 0;
    feed.readPtr = feed.block.get();
    // A slice of 0 would never reduce what is left, and the loop would not end.
    if (slice == 0 && bytes) throw std::runtime_error("_setDecodedData data overrun");

    const uint8_t* in = reinterpret_cast<const uint8_t*>(data);
    uint64_t left = bytes;
    uint64_t produced = 0;
    while (left > 0) {
        const uint64_t take = std::min(left, slice);
        uint64_t n = feed.converter.process(reinterpret_cast<const int16_t*>(in), take, m_resampleArea.get(),
                                            resampleAreaSize);
        const int16_t* source = m_resampleArea.get();
        if (fading) {
            // The fader may return fewer bytes than it gets, even none, while its delay line
            // fills.
            n = feed.fader.process(source, n, m_fadeArea.get(), fadeAreaSize);
            source = m_fadeArea.get();
        }
        // Tested before the copy, since the slices add up in a block of fixed size.
        if (produced + n > encoderFeed::blockCapacity) throw std::runtime_error("_setDecodedData data overrun");
        std::memcpy(feed.block.get() + produced, source, n);
        produced += n;
        in += take;
        left -= take;
    }
    // Set only when the whole block is in place. It may be 0 while the fader fills; the encoder
    // then goes on waiting and the feed counts as consumed.
    feed.available = produced;
}
