/*
 * Keeps PCM back in a circular delay line so that the end of the old material is still at hand
 * when the new begins. process passes each block to mix, which first works off a running fade and
 * then keeps the line full, giving out the oldest bytes as new ones arrive. startFade only sets
 * m_remaining, the bytes of fade still to come, which carries a fade across calls.
 */
#include "audio/pcm/crossfader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "audio/pcm/pcmLog.h"
#include "base/util/numberText.h"

namespace {

uint64_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // An unknown memory size becomes the largest value, so the check in setLength then refuses
    // nothing.
    if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

} // namespace

crossfader::crossfader(int64_t seconds, int64_t sampleRate, int64_t channels)
{
    setLength(seconds, sampleRate, channels);
}

crossfader::~crossfader()
{
    // The max keeps a format of 0 from dividing by zero. The factor 0.5 stands for two bytes per
    // sample: 192000 bytes at 48 kHz stereo give 1 second.
    const double perSecond = static_cast<double>(std::max<int64_t>(m_sampleRate, 1)) *
                             static_cast<double>(std::max<int64_t>(m_channels, 1));
    pcmLog().info("[CROSSFADER] in=" + toString(static_cast<double>(m_bytesIn) / perSecond * 0.5) +
                 " out=" + toString(static_cast<double>(m_bytesOut) / perSecond * 0.5));
}

void crossfader::setLength(int64_t seconds, int64_t sampleRate, int64_t channels)
{
    m_fadeSeconds = seconds;
    m_sampleRate = sampleRate;
    m_channels = channels;
    // 64-bit throughout: an hour of 48 kHz stereo is already 691 MB
    m_fadeLength = (seconds > 0 && sampleRate > 0 && channels > 0) ? seconds * 2 * sampleRate * channels : 0;
    // A running fade is dropped, since its count belongs to the old line.
    m_remaining = 0;
    const int64_t wanted = m_fadeLength;
    if (wanted > maxFadeLength) {
        // refused before anything is allocated: a setting must not make the line grow with it
        m_fadeLength = 0;
        m_delayLine.release();
        throw std::runtime_error("crossfader cannot allocate a delay line of " +
                                 toString(static_cast<long long>(wanted)) + " bytes (at most " +
                                 toString(static_cast<long long>(maxFadeLength)) + ")");
    }
    try {
        // a line larger than the machine's memory is refused before asking the allocator, which may
        // otherwise end the process instead of failing
        if (static_cast<uint64_t>(wanted) > physicalMemory()) throw std::bad_alloc();
        m_delayLine.resize(static_cast<uint64_t>(wanted));
    } catch (const std::bad_alloc&) {
        m_fadeLength = 0;
        m_delayLine.release();
        throw std::runtime_error("crossfader cannot allocate a delay line of " +
                                 toString(static_cast<long long>(wanted)) + " bytes");
    }
}

void crossfader::startFade()
{
    // Only audio already held can be faded out, so a partly filled line gives a shorter fade and
    // an empty one gives none.
    m_remaining = std::min<uint64_t>(m_delayLine.size(), static_cast<uint64_t>(m_fadeLength));
}

uint64_t crossfader::process(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity)
{
    const uint64_t written = mix(input, inputBytes, output, outputCapacity);
    m_bytesIn += inputBytes;
    m_bytesOut += written;
    return written;
}

uint64_t crossfader::mix(const int16_t* input, uint64_t n, int16_t* output, uint64_t c)
{
    if (m_fadeLength <= 0) {
        const uint64_t k = std::min(n, c);
        if (k) std::memcpy(output, input, k);
        return k;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
    uint8_t* out = reinterpret_cast<uint8_t*>(output);
    uint64_t written = 0;

    m_remaining = std::min(m_remaining, m_delayLine.size());
    if (m_remaining > 0) {
        const uint64_t k = std::min({c, m_remaining, m_delayLine.size(), n});
        m_delayLine.readTHROW(out, k);
        const double halfLength = static_cast<double>(m_fadeLength / 2);
        const uint64_t halfRemaining = m_remaining / 2;
        int16_t* mixed = reinterpret_cast<int16_t*>(out);
        const int16_t* fresh = reinterpret_cast<const int16_t*>(in);
        for (uint64_t i = 0; i < k / 2; ++i) {
            // The old material's weight falls with the bytes remaining, so it continues smoothly
            // in the next call. A full line of 8 bytes gives the weights 1, 0.75, 0.5 and 0.25.
            const double w = static_cast<double>(halfRemaining - i) / halfLength;
            const double v = std::trunc(mixed[i] * w + fresh[i] * (1.0 - w));
            mixed[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
        m_remaining -= k;
        c -= k;
        n -= k;
        // The fade goes on in the next call. Until it ends nothing is stored, so the line only
        // empties.
        if (m_remaining > 0) return k;
        in += k;
        out += k;
        written += k;
    }

    while (n > 0 && c > 0) {
        // Output comes only from a full line; until then input is stored and nothing is written.
        // Reading first frees the room for the write below: with a full line of 8 bytes and 12
        // coming in, the passes move 8 and then 4.
        if (m_delayLine.isFull()) {
            const uint64_t k = std::min({c, m_delayLine.size(), n});
            m_delayLine.readTHROW(out, k);
            c -= k;
            out += k;
            written += k;
        }
        const uint64_t stored = std::min(n, m_delayLine.freeSpace());
        m_delayLine.writeTHROW(in, stored);
        n -= stored;
        in += stored;
    }
    return written;
}
