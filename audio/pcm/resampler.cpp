/*
 * Converts blocks by stepping from output frame to output frame along a time line counted in input
 * frames. configure selects a plain copy or the filter through m_convert and resets the filter
 * state; process runs the selected routine and adds to the totals that the destructor logs. The
 * filter pulls input into a four-sample history until the next output position is reached, then
 * interpolates there. History and position live in members without a lock, so the blocks of one
 * signal must come in order, from one caller at a time.
 */
#include "audio/pcm/resampler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "audio/pcm/interpolationTable.h"
#include "audio/pcm/pcmLog.h"
#include "audio/pcm/pcmOptions.h"
#include "base/util/numberText.h"

namespace {

std::string formatText(int rate, int channels) { return toString(rate) + "/" + toString(channels); }

bool supported(int rate, int channels) { return resampler::supportsFormat(rate, channels); }

} // namespace

resampler::resampler(int inputRate, int inputChannels, int outputRate, int outputChannels)
{
    configure(inputRate, inputChannels, outputRate, outputChannels);
}

resampler::~resampler()
{
    pcmLog().info("[RESAMPLER] tIn=" + toString(m_secondsIn) + " tOut=" + toString(m_secondsOut) +
                 " bIn=" + toString(static_cast<unsigned long long>(m_bytesIn)) +
                 " bOut=" + toString(static_cast<unsigned long long>(m_bytesOut)));
}

void resampler::setInput(int inputRate, int inputChannels)
{
    // Returning early keeps the history and position; a reset here would break the signal at the
    // start of the block.
    if (inputRate == m_inputRate && inputChannels == m_inputChannels) return;
    configure(inputRate, inputChannels, m_outputRate, m_outputChannels);
}

// The format check comes before any member changes, so a throw leaves the previous setup in force.
void resampler::configure(int inputRate, int inputChannels, int outputRate, int outputChannels)
{
    // the time line divides by both rates and the frame loop knows one or two channels only
    if (!supported(inputRate, inputChannels) || !supported(outputRate, outputChannels))
        throw std::runtime_error("_resampler unsupported format " + formatText(inputRate, inputChannels) + " -> " +
                                 formatText(outputRate, outputChannels));

    if (inputRate == outputRate && inputChannels == outputChannels) {
        pcmLog().info("[RESAMPLER] Deactivated " + formatText(inputRate, inputChannels) + " == " +
                     formatText(outputRate, outputChannels));
        m_convert = &resampler::_nullFunc;
    } else {
        pcmLog().info("[RESAMPLER] Resampling " + formatText(inputRate, inputChannels) + " == " +
                     formatText(outputRate, outputChannels));
        m_convert = &resampler::_resampler;
    }
    m_inputRate = inputRate;
    m_inputChannels = inputChannels;
    m_outputRate = outputRate;
    m_outputChannels = outputChannels;
    // Input frames per output frame: 44100 to 48000 gives 44100/48000, so the position advances by
    // 0.91875 for one output frame.
    m_step = rational(inputRate) / outputRate;
    reset();
}

// Restarts the filter from silence but leaves the byte and second totals running, so they span
// format changes.
void resampler::reset()
{
    m_target = 0;
    m_consumed = 0;
    m_pending = false;
    m_position = rational();
    m_fraction = rational();
    std::memset(m_history, 0, sizeof(m_history));
}

uint64_t resampler::process(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity)
{
    const uint64_t written = (this->*m_convert)(input, inputBytes, output, outputCapacity);
    m_bytesIn += inputBytes;
    // Two bytes make a sample, hence the 0.5: 176400 bytes of 44100 Hz stereo count as one second.
    // Using the current format keeps the sum right after a change of input.
    m_secondsIn += static_cast<double>(inputBytes) / m_inputChannels * 0.5 / m_inputRate;
    m_bytesOut += written;
    m_secondsOut += static_cast<double>(written) / m_outputChannels * 0.5 / m_outputRate;
    return written;
}

// For 44100 stereo to 48000 stereo and 4096 bytes of room: 1024 output frames less a margin of 4
// leave 1020, which allow 937 input frames, or 3748 bytes.
uint64_t resampler::inputBytesFitting(uint64_t outputCapacity) const
{
    const uint64_t inFrame = 2 * static_cast<uint64_t>(m_inputChannels);
    if (!active()) return outputCapacity / inFrame * inFrame;
    // F input frames give at most F * out / in + 1 output frames, plus those of positions already
    // reached by the previous call (up to out / in + 1 of them when upsampling)
    const uint64_t in = static_cast<uint64_t>(m_inputRate);
    const uint64_t out = static_cast<uint64_t>(m_outputRate);
    const uint64_t outFrames = outputCapacity / (2 * static_cast<uint64_t>(m_outputChannels));
    const uint64_t margin = out / in + 3;
    // The subtraction below is unsigned and would wrap to a huge count if the margin were larger
    // than the room.
    if (outFrames <= margin) return 0;
    const uint64_t inFrames = (outFrames - margin) * in / out;
    return inFrames * inFrame;
}

uint64_t resampler::_nullFunc(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity)
{
    if (inputBytes > outputCapacity) throw std::runtime_error("_nullFunc output limit exceeded");
    if (inputBytes) std::memcpy(output, input, inputBytes);
    return inputBytes;
}

// Picks the table row by cutting the fraction to 1/128 steps, so 0.91875 uses row 117. The min
// covers a fraction that rounds up to 1.0 as a float and would index past the table. The scaling
// lowers the level: a steady 10000 at phase 0 comes out as 8999, whereas _nullFunc copies samples
// unchanged.
int16_t resampler::interpolate4Tap(const int32_t* s, float f) const
{
    const int p = std::min(static_cast<int>(f * 128.0f), interpolationPhases - 1);
    const interpolationRow& c = interpolationTable[p];
    const int64_t acc = static_cast<int64_t>(s[0]) * c[0] + static_cast<int64_t>(s[1]) * c[1] +
                        static_cast<int64_t>(s[2]) * c[2] + static_cast<int64_t>(s[3]) * c[3];
    // the 0.9 keeps every result within 16 bits, so nothing needs clamping
    return static_cast<int16_t>(static_cast<int64_t>(static_cast<double>(acc) * 0.9) >> 15);
}

uint64_t resampler::_resampler(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity)
{
    if (inputBytes == 0) return 0;
    const uint64_t inChannels = static_cast<uint64_t>(m_inputChannels);
    const uint64_t outChannels = static_cast<uint64_t>(m_outputChannels);
    // whole frames only: a trailing partial frame is ignored
    uint64_t samplesLeft = inputBytes / 2 / inChannels * inChannels;
    const int16_t* in = input;
    uint64_t written = 0;
    const uint64_t room = outputCapacity / 2;

    while (samplesLeft > 0) {
        // A pending frame had its position computed when the last block ran out; stepping again
        // would skip that output frame.
        if (!m_pending) {
            m_position += m_step;
            m_target = m_position.wholePart();
            m_fraction = m_position - m_target;
        }
        m_pending = false;
        // Upsampling may need no new input for an output frame, while 96000 to 48000 takes two
        // input frames for it.
        while (m_consumed < m_target) {
            // Frames already taken stay in the history and in m_consumed, so the next block
            // resumes this same output frame.
            if (samplesLeft == 0) {
                m_pending = true;
                break;
            }
            ++m_consumed;
            for (int g = 0; g < 2; ++g) {
                m_history[g][0] = m_history[g][1];
                m_history[g][1] = m_history[g][2];
                m_history[g][2] = m_history[g][3];
            }
            m_history[0][3] = in[0];
            if (inChannels == 2) m_history[1][3] = in[1];
            in += inChannels;
            samplesLeft -= inChannels;
        }
        if (m_pending) break;
        // Checked before the write, so the output is never overrun. Input and position have
        // already advanced by then, so the block cannot simply be repeated after a throw.
        if (room < written + outChannels) throw std::runtime_error("_resampler output limit exceeded");
        const float f = m_fraction.toFloat();
        const int16_t left = interpolate4Tap(m_history[0], f);
        if (inChannels == 1) {
            output[written++] = left;
            if (outChannels == 2) output[written++] = left;
        } else {
            const int16_t right = interpolate4Tap(m_history[1], f);
            if (outChannels == 2) {
                output[written++] = left;
                output[written++] = right;
            } else {
                // The mean stays within 16 bits, where a plain sum such as 20000 + 20000 would
                // not.
                output[written++] = static_cast<int16_t>((static_cast<int32_t>(left) + right) / 2);
            }
        }
    }

    const uint64_t bytes = written * 2;
    if (pcmOptions::resamplerDebug())
        pcmLog().debug("[RESAMPLER] " + formatText(m_inputRate, m_inputChannels) + "->" +
                      formatText(m_outputRate, m_outputChannels) + " " +
                      toString(static_cast<unsigned long long>(inputBytes)) + "->" +
                      toString(static_cast<unsigned long long>(bytes)));
    return bytes;
}
