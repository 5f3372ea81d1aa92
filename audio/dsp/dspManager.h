#pragma once
// Owns the five DSP chains (playlist, DJ, relay, capture, special files), each headed by a gain stage,
// and runs every block of a source through its chain under one mutex. Scratch buffers come from a
// small pool, so a block costs no allocation once the pool has grown to the block size.
//
// Encoders only ever see whole frames: each chain keeps the trailing partial frame of a block and puts
// it in front of the chain's next block. The carry is dropped when the chain's input format changes
// and when its source stops (dropCarry).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "audio/dsp/dspInterface.h"
#include "base/threads/mutex.h"

class dsp_gain;

struct scratchBuffer {
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> data;
};

class dspManager {
public:
    enum chainId { playlistChain = 0, djChain, relayChain, captureChain, specialFileChain, chainCount };
    // where a processed block goes; in the running system setDecodedData of the distributor
    using continuation = std::function<void(int sampleRate, int channels, const int16_t* data, uint64_t bytes)>;
    using dspChain = std::vector<std::unique_ptr<dspInterface>>;

    static constexpr uint64_t initialScratchSize = 100000;
    static constexpr std::size_t scratchPoolLimit = 10;

    dspManager();
    ~dspManager();
    dspManager(const dspManager&) = delete;
    dspManager& operator=(const dspManager&) = delete;

    // appends a disabled 0 dB gain stage to every chain
    void addGainStages();

    // The locked entry of every chain: runs the block's whole frames through the chain's enabled stages
    // and hands the result to next, which runs while the mutex is held. A stage's failure propagates.
    void pcmBlockThroughDsp(chainId chain, int sampleRate, int channels, const int16_t* data, uint64_t bytes,
                            const continuation& next);
    // forgets the partial frame the chain holds; called when the chain's source stops (end of a file,
    // a live source that leaves the air)
    void dropCarry(chainId chain);

    // the replay-gain decision for the playlist chain and for the special-file chain; read the options
    // applyreplaygain, enhancereplaygain and defaultreplaygain at every call
    void setFileReplayGain(bool fileHasGain, double gainDb);
    void setConverterReplayGain(bool fileHasGain, double gainDb);
    // a gain of exactly 0 disables the stage, any other value enables it
    void djReplayGain(double gainDb);
    void captureReplayGain(double gainDb);
    void relayReplayGain(double gainDb);

    // sizes of the free scratch buffers, smallest first
    std::vector<uint64_t> pooledSizes() const;

private:
    struct frameCarry {
        int sampleRate = 0;
        int channels = 0;
        std::vector<uint8_t> bytes;
    };
    class scratchLease;

    scratchBuffer takeScratch(uint64_t n);
    void returnScratch(scratchBuffer buffer);
    void trimScratch();
    void applyChain(dspChain& chain, int sampleRate, int channels, const int16_t* data, uint64_t bytes,
                    const continuation& next);
    void decideReplayGain(chainId chain, bool fileHasGain, double gainDb);
    void setLiveGain(chainId chain, double gainDb, const char* missing, const char* castFailed);

    mutable Wexo_namespace::mutex m_lock;
    std::array<dspChain, chainCount> m_chains;
    std::multimap<uint64_t, std::unique_ptr<uint8_t[]>> m_scratchPool;
    std::array<frameCarry, chainCount> m_carries;
};

// Sets the chain's first stage from a replay-gain decision: the file's gain when useFileGain, else the
// default gain (0 disables the stage). std::logic_error when the chain has no gain stage first.
void replayGain(dspManager::dspChain& chain, bool useFileGain, double fileGainDb, double defaultGainDb);

// the one DSP manager of a run; null outside it
extern dspManager* gDspManager;
