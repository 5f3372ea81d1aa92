/*
 * Cuts a source's blocks to whole frames, sends them through the enabled stages of its chain and
 * passes the result on. pcmBlockThroughDsp joins the leftover bytes with the new block, and
 * applyChain moves the audio between two leased scratch buffers. The gain setters take the same
 * lock, so a new gain takes effect between blocks, and a slow continuation holds up the other
 * chains and the setters too. addGainStages has to run before a gain is set, or the setters throw.
 */
#include "audio/dsp/dspManager.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "audio/dsp/dsp_gain.h"
#include "audio/pcm/pcmLog.h"
#include "audio/pcm/pcmOptions.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"

dspManager* gDspManager = nullptr;

// A scratch buffer on loan from the pool; goes back when the lease ends, also on an exception.
class dspManager::scratchLease {
public:
    scratchLease(dspManager& owner, uint64_t n) : m_owner(owner), m_buffer(owner.takeScratch(n)) {}
    ~scratchLease()
    {
        // The data is null when a larger buffer was being fetched and that allocation threw; the
        // old buffer is back in the pool by then.
        if (m_buffer.data) m_owner.returnScratch(std::move(m_buffer));
    }
    scratchLease(const scratchLease&) = delete;
    scratchLease& operator=(const scratchLease&) = delete;

    scratchBuffer& buffer() { return m_buffer; }
    int16_t* samples() { return reinterpret_cast<int16_t*>(m_buffer.data.get()); }
    uint8_t* bytes() { return m_buffer.data.get(); }

private:
    dspManager& m_owner;
    scratchBuffer m_buffer;
};

namespace {

dsp_gain& firstGain(dspManager::dspChain& chain, const std::string& missing, const std::string& castFailed)
{
    if (chain.empty()) throw std::logic_error(missing);
    dsp_gain* gain = dynamic_cast<dsp_gain*>(chain.front().get());
    if (!gain) throw std::logic_error(castFailed);
    return *gain;
}

} // namespace

// Takes no lock itself; decideReplayGain calls it with the mutex held. A file gain of 0 dB leaves
// the stage enabled, while a default of 0 disables it.
void replayGain(dspManager::dspChain& chain, bool useFileGain, double fileGainDb, double defaultGainDb)
{
    dsp_gain& gain = firstGain(chain, "replayGain gain dsp does not exist",
                               "replayGain gain dsp does not exist. cast failed");
    const bool debug = pcmOptions::gainDebug();
    if (useFileGain) {
        if (debug) pcmLog().debug("[REPLAYGAIN] found in file. Set to " + toString(fileGainDb));
        gain.set(true, fileGainDb);
    } else if (defaultGainDb == 0) {
        if (debug) pcmLog().debug("[REPLAYGAIN] no gain adjust");
        gain.set(false, 0);
    } else {
        if (debug) pcmLog().debug("[REPLAYGAIN] using default value of " + toString(defaultGainDb));
        gain.set(true, defaultGainDb);
    }
}

dspManager::dspManager()
{
    // Two buffers serve applyChain's current and spare leases. A block joined to a carry holds a
    // third meanwhile, which is allocated when the pool has run out and stays in the pool
    // afterwards.
    for (int i = 0; i < 2; ++i)
        m_scratchPool.emplace(initialScratchSize, std::make_unique<uint8_t[]>(initialScratchSize));
}

dspManager::~dspManager()
{
    stackLock lock(m_lock);
    for (dspChain& chain : m_chains) chain.clear();
    m_scratchPool.clear();
}

void dspManager::addGainStages()
{
    stackLock lock(m_lock);
    for (dspChain& chain : m_chains) chain.push_back(std::make_unique<dsp_gain>());
}

// The caller holds the mutex. Picks the smallest free buffer that fits, so 4096 bytes may get one
// of 100000; the returned size is the real one, which keeps the pool's keys right.
scratchBuffer dspManager::takeScratch(uint64_t n)
{
    auto it = m_scratchPool.lower_bound(n);
    if (it == m_scratchPool.end()) return scratchBuffer{n, std::make_unique<uint8_t[]>(n)};
    scratchBuffer taken{it->first, std::move(it->second)};
    m_scratchPool.erase(it);
    return taken;
}

void dspManager::returnScratch(scratchBuffer buffer)
{
    m_scratchPool.emplace(buffer.size, std::move(buffer.data));
}

// The smallest go first, as a larger buffer can serve whatever a smaller one could. Leased buffers
// are not counted.
void dspManager::trimScratch()
{
    while (m_scratchPool.size() > scratchPoolLimit) m_scratchPool.erase(m_scratchPool.begin());
}

std::vector<uint64_t> dspManager::pooledSizes() const
{
    stackLock lock(m_lock);
    std::vector<uint64_t> sizes;
    for (const auto& entry : m_scratchPool) sizes.push_back(entry.first);
    return sizes;
}

void dspManager::pcmBlockThroughDsp(chainId chain, int sampleRate, int channels, const int16_t* data,
                                    uint64_t bytes, const continuation& next)
{
    stackLock lock(m_lock);
    frameCarry& carry = m_carries[chain];
    if (channels < 1) {
        // no frame size to keep: the continuation refuses the format
        carry.bytes.clear();
        next(sampleRate, channels, data, bytes);
        return;
    }
    if (carry.sampleRate != sampleRate || carry.channels != channels) {
        // Leftover bytes of the old format would shift or garble the samples of the new one.
        carry.bytes.clear();
        carry.sampleRate = sampleRate;
        carry.channels = channels;
    }

    const uint64_t frame = 2 * static_cast<uint64_t>(channels);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data);
    uint64_t length = bytes;
    std::optional<scratchLease> joined;
    if (!carry.bytes.empty()) {
        length = carry.bytes.size() + bytes;
        joined.emplace(*this, length);
        std::memcpy(joined->bytes(), carry.bytes.data(), carry.bytes.size());
        // An empty block may come with a null pointer, which memcpy must not get even for zero
        // bytes.
        if (bytes) std::memcpy(joined->bytes() + carry.bytes.size(), data, bytes);
        in = joined->bytes();
    }
    // Stereo has 4-byte frames: 3 carried bytes and a block of 10 make 13, of which 12 go on now
    // and 1 is carried.
    const uint64_t whole = length - length % frame;
    // Stored before the chain runs, so when a stage or the continuation throws, this block is lost
    // but the next one still starts on a frame boundary. The source range is the caller's data or
    // the joined copy, never the carry itself.
    carry.bytes.assign(in + whole, in + length);

    if (whole) applyChain(m_chains[chain], sampleRate, channels, reinterpret_cast<const int16_t*>(in), whole, next);
    // Gives the joined buffer back first, so that trimming counts it.
    joined.reset();
    trimScratch();
}

void dspManager::dropCarry(chainId chain)
{
    stackLock lock(m_lock);
    m_carries[chain].bytes.clear();
}

void dspManager::applyChain(dspChain& chain, int sampleRate, int channels, const int16_t* data, uint64_t bytes,
                            const continuation& next)
{
    const bool anyEnabled =
        std::any_of(chain.begin(), chain.end(), [](const std::unique_ptr<dspInterface>& s) { return s->isEnabled(); });
    // With no stage enabled, the continuation reads the input directly and no scratch buffer or
    // copy is needed.
    if (!anyEnabled) {
        next(sampleRate, channels, data, bytes);
        return;
    }

    {
        scratchLease current(*this, bytes);
        scratchLease spare(*this, bytes);
        std::memcpy(current.bytes(), data, bytes);
        int rate = sampleRate;
        int count = channels;
        uint64_t length = bytes;
        for (const std::unique_ptr<dspInterface>& stage : chain) {
            // Each stage sees the rate, channel count and length the previous one left, not those
            // of the source.
            if (!stage->isEnabled()) continue;
            if (stage->canConvertInPlace(rate, count, length)) {
                length = stage->convertInPlace(rate, count, current.samples(), length);
                continue;
            }
            int outRate = rate;
            int outChannels = count;
            uint64_t outLength = 0;
            const uint64_t needed =
                stage->convert(rate, count, current.samples(), length, outRate, outChannels, nullptr, outLength);
            // Checked for every stage, since the swap below changes which buffer is the spare and
            // a stage may enlarge the block.
            if (spare.buffer().size < needed) {
                returnScratch(std::move(spare.buffer()));
                spare.buffer() = takeScratch(needed);
            }
            stage->convert(rate, count, current.samples(), length, outRate, outChannels, spare.samples(), outLength);
            rate = outRate;
            count = outChannels;
            length = outLength;
            // The output becomes the next stage's input without a copy. Each lease returns
            // whichever buffer it holds at the end.
            std::swap(current.buffer(), spare.buffer());
        }
        // The samples are valid only during this call: the buffer then goes back to the pool and
        // the next block overwrites it.
        next(rate, count, current.samples(), length);
    }
    trimScratch();
}

void dspManager::decideReplayGain(chainId chain, bool fileHasGain, double gainDb)
{
    stackLock lock(m_lock);
    const double defaultGain = pcmOptions::defaultReplayGain();
    // A file gain of -6 dB with an enhancement of 2 sets -4 dB. With the apply option off, the
    // file's gain is ignored and the default is used, just as for a file without one.
    if (fileHasGain)
        replayGain(m_chains[chain], pcmOptions::applyReplayGain(), gainDb + pcmOptions::enhanceReplayGain(),
                   defaultGain);
    else
        replayGain(m_chains[chain], false, 0, defaultGain);
}

void dspManager::setFileReplayGain(bool fileHasGain, double gainDb)
{
    decideReplayGain(playlistChain, fileHasGain, gainDb);
}

void dspManager::setConverterReplayGain(bool fileHasGain, double gainDb)
{
    decideReplayGain(specialFileChain, fileHasGain, gainDb);
}

void dspManager::setLiveGain(chainId chain, double gainDb, const char* missing, const char* castFailed)
{
    stackLock lock(m_lock);
    // The texts name the calling setter, so the exception tells which live chain has no gain stage
    // in front.
    dsp_gain& gain = firstGain(m_chains[chain], missing, castFailed);
    if (gainDb == 0)
        gain.set(false, 0);
    else
        gain.set(true, gainDb);
}

void dspManager::djReplayGain(double gainDb)
{
    setLiveGain(djChain, gainDb, "djReplayGain dj gain dsp does not exist",
                "djReplayGain dj gain dsp does not exist. cast failed");
}

void dspManager::captureReplayGain(double gainDb)
{
    setLiveGain(captureChain, gainDb, "captureReplayGain capture gain dsp does not exist",
                "captureReplayGain capture gain dsp does not exist. cast failed");
}

void dspManager::relayReplayGain(double gainDb)
{
    setLiveGain(relayChain, gainDb, "relayReplayGain relay gain dsp does not exist",
                "relayReplayGain relay gain dsp does not exist. cast failed");
}
