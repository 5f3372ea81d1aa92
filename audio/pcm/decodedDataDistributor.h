#pragma once
// The one hand-off between the decode thread and the encoders. Every decoded block is converted to each
// registered encoder's format, run through that encoder's cross-fader and left as the encoder's current
// block; the decode thread produces the next block only once every encoder has taken all of its block.
// The distributor also applies the operator's time shift and shows every block to a levels observer
// (the VU meters).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "audio/pcm/encoderFeed.h"
#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "base/util/stopFlag.h"

class encoderBase;

class decodedDataDistributor {
public:
    static constexpr uint64_t resampleAreaSize = 6291456; // 6 MiB
    static constexpr uint64_t fadeAreaSize = 1048576;     // 1 MiB
    // one second of 96 kHz stereo: the chunks of a time shift's silence are made here
    static constexpr uint64_t silenceAreaSize = 384000;

    decodedDataDistributor();
    ~decodedDataDistributor();
    decodedDataDistributor(const decodedDataDistributor&) = delete;
    decodedDataDistributor& operator=(const decodedDataDistributor&) = delete;

    // sees every decoded block before it is handed on (samples: interleaved values); set before decoding starts
    using levelsObserver = std::function<void(int sampleRate, int channels, const int16_t* samples,
                                              uint64_t sampleCount)>;
    void setLevelsObserver(levelsObserver observer) { m_levelsObserver = std::move(observer); }

    // a negative xfade keeps cross-fading off, with a warning
    void setCrossfade(bool on);
    bool crossfadeEnabled() const { return m_crossfadeOn; }

    // std::logic_error for a null or an already registered encoder; std::runtime_error when the feed
    // cannot be built (unsupported format, delay line too large)
    void registerEncoder(const encoderBase* encoder, int sampleRate, int channels);
    // std::logic_error for a null or an unknown encoder
    void unregisterEncoder(const encoderBase* encoder);

    uint64_t encoderDataAvailable(const encoderBase* encoder);
    // sleeps until the encoder's block holds data, or a stop; returns the bytes available (0 at stop);
    // waits counts the sleeps
    uint64_t waitForEncoderData(const encoderBase* encoder, uint64_t& waits);
    const uint8_t* encoderDataPtr(const encoderBase* encoder);
    void encoderDataConsumed(const encoderBase* encoder, uint64_t n);

    bool allConsumed();
    // true while at least one encoder is registered, so something sets the pace of the blocks
    bool hasFeeds();
    // returns once every encoder has taken its block, or at stop; sleeps until the last feed empties
    void waitAllConsumed();
    void startFades();

    // the entry for decoded audio: applies pendingTimeShift, then hands the block to every encoder.
    // One caller at a time (the DSP manager's lock is held around every call).
    // "setDecodedData unsupported format R/C" for a rate of 0 or a channel count other than 1 or 2
    void setDecodedData(int sampleRate, int channels, const int16_t* data, uint64_t bytes);

private:
    void _setDecodedData(int sampleRate, int channels, const int16_t* data, uint64_t bytes);
    void fillFeed(encoderFeed& feed, int sampleRate, int channels, const int16_t* data, uint64_t bytes);
    void handInChunks(int sampleRate, int channels, const int16_t* data, uint64_t bytes, uint64_t silence,
                      double shiftNow);
    encoderFeed& feedOf(const encoderBase* encoder, const char* operation);
    bool allConsumedLocked() const;
    void wakeWaiters();

    std::unique_ptr<int16_t[]> m_resampleArea;
    std::unique_ptr<int16_t[]> m_fadeArea;
    std::vector<int16_t> m_silenceArea;
    Wexo_namespace::mutex m_lock;
    std::map<const encoderBase*, std::unique_ptr<encoderFeed>> m_feeds;
    std::atomic<bool> m_crossfadeOn{false};
    levelsObserver m_levelsObserver;
    // with m_lock. Encoders wait for a block, the decode thread for the last feed to drain (or a feed
    // to go): apart, so that a drain does not wake the encoders that wait for the next block
    conditionVariable m_blockReady;
    conditionVariable m_drained;
    stopWakeRegistration m_stopWake{[this] { wakeWaiters(); }};
};

// the one distributor of a run; null outside it
extern decodedDataDistributor* gDecodedDataDistributor;
