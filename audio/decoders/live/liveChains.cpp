/*
 * Gives each source a plain function that sends PCM through its own DSP chain and on to the
 * distributor. The four entries differ only in the chain they name; throughChain counts the block
 * for the calling thread, then runs it through the manager, whose callback passes the result on.
 * Without a manager and a distributor an entry throws.
 */
#include "audio/decoders/live/liveChains.h"

#include "audio/decoders/live/handedAudio.h"

#include <stdexcept>

#include "audio/dsp/dspManager.h"
#include "audio/pcm/decodedDataDistributor.h"

namespace {

int32_t throughChain(dspManager::chainId chain, uint32_t sampleRate, uint32_t channels, const int16_t* data,
                     int64_t bytes)
{
    // both exist for the whole life of the decode thread; outside it there is nowhere to go
    dspManager* manager = gDspManager;
    decodedDataDistributor* distributor = gDecodedDataDistributor;
    if (!manager || !distributor)
        throw std::runtime_error("chain entry used outside a run");
    // A negative size must not reach the unsigned cast below, where -1 would become
    // 18446744073709551615. An empty block still goes to the chain.
    if (bytes <= 0)
        bytes = 0;
    // Counted as it comes in, so the totals follow the source's format and size, not what the
    // chain makes of them.
    handedAudio::add(sampleRate, channels, bytes);
    manager->pcmBlockThroughDsp(chain, static_cast<int>(sampleRate), static_cast<int>(channels), data,
                                static_cast<uint64_t>(bytes),
                                [distributor](int rate, int count, const int16_t* block, uint64_t length) {
                                    distributor->setDecodedData(rate, count, block, length);
                                });
    return 0;
}

} // namespace

int32_t playlistChainEntry(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    return throughChain(dspManager::playlistChain, sampleRate, channels, data, bytes);
}

int32_t djChainEntry(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    return throughChain(dspManager::djChain, sampleRate, channels, data, bytes);
}

int32_t relayChainEntry(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    return throughChain(dspManager::relayChain, sampleRate, channels, data, bytes);
}

int32_t captureChainEntry(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    return throughChain(dspManager::captureChain, sampleRate, channels, data, bytes);
}
