#pragma once
// Converts interleaved 16-bit PCM between sample rates and between mono and stereo with a 4-tap
// interpolating filter on an exact fractional time line. Equal formats are copied. The filter state
// carries over from block to block, so consecutive blocks form one signal however they are cut;
// any change of the input format restarts it from silence.

#include <cstdint>

#include "audio/pcm/rational.h"

class resampler {
public:
    // fails with "_resampler unsupported format ..." for a rate below 1 or a channel count other than 1 or 2
    resampler(int inputRate, int inputChannels, int outputRate, int outputChannels);
    // whether a rate and channel count can be either side of a conversion
    static bool supportsFormat(int rate, int channels) { return rate > 0 && (channels == 1 || channels == 2); }
    ~resampler();
    resampler(const resampler&) = delete;
    resampler& operator=(const resampler&) = delete;

    // reconfigures only when the input format differs from the current one
    void setInput(int inputRate, int inputChannels);
    void configure(int inputRate, int inputChannels, int outputRate, int outputChannels);
    void reset();

    // bytes written; "_resampler output limit exceeded" / "_nullFunc output limit exceeded" when the
    // output room runs out (nothing is written beyond it)
    uint64_t process(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity);

    // the most input bytes (whole input frames) whose output surely fits into outputCapacity bytes; 0 when
    // not even one frame does
    uint64_t inputBytesFitting(uint64_t outputCapacity) const;

    int inputRate() const { return m_inputRate; }
    int inputChannels() const { return m_inputChannels; }
    int outputRate() const { return m_outputRate; }
    int outputChannels() const { return m_outputChannels; }
    bool active() const { return m_convert == &resampler::_resampler; }

private:
    uint64_t _nullFunc(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity);
    uint64_t _resampler(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity);
    int16_t interpolate4Tap(const int32_t* group, float f) const;

    int32_t m_history[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    int32_t m_inputRate = 0;
    int32_t m_outputRate = 0;
    int32_t m_inputChannels = 0;
    int32_t m_outputChannels = 0;
    double m_secondsIn = 0;
    double m_secondsOut = 0;
    uint64_t m_bytesIn = 0;
    uint64_t m_bytesOut = 0;
    rational m_step;
    int64_t m_target = 0;
    int64_t m_consumed = 0;
    rational m_position;
    rational m_fraction;
    bool m_pending = false;
    uint64_t (resampler::*m_convert)(const int16_t*, uint64_t, int16_t*, uint64_t) = &resampler::_nullFunc;
};
