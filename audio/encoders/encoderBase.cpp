/*
 * Ties an encoder's lifetime to its place at the distributor. The constructor registers and sets
 * m_registered only on success; the destructor or an earlier explicit call takes the encoder out
 * again. The held-audio count is atomic, so other threads can read it while the encoder thread
 * updates it.
 */
#include "audio/encoders/encoderBase.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "audio/encoders/encoderRegistrationError.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pcmLog.h"
#include "audio/pcm/pcmOptions.h"
#include "audio/pcm/resampler.h"

encoderBase::encoderBase(bool registerWithDistributor, int sampleRate, int channels)
    : m_sampleRate(sampleRate > 0 ? static_cast<uint64_t>(sampleRate) : 0)
{
    if (!registerWithDistributor) return;
    if (!gDecodedDataDistributor) throw std::logic_error("encoderBase no decoded-data distributor to register with");
    try {
        gDecodedDataDistributor->registerEncoder(this, sampleRate, channels);
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::exception& e) {
        // the feed is a converter to the encoder's format and a cross-fade delay line
        if (!resampler::supportsFormat(sampleRate, 1))
            throw encoderRegistrationError("samplerate", sampleRate, e.what());
        // The rate was probed with one channel first, so a failure here is down to the channel
        // count. If both are supported, the delay line is left as the cause.
        if (!resampler::supportsFormat(sampleRate, channels))
            throw encoderRegistrationError("channels", channels, e.what());
        throw encoderRegistrationError("xfade", static_cast<int>(pcmOptions::xfadeSeconds()), e.what());
    }
    m_registered = true;
}

encoderBase::~encoderBase()
{
    try {
        unregisterFromDistributor();
    } catch (const std::exception& e) {
        pcmLog().error(std::string("[ENCODER] ") + e.what());
    } catch (...) {
    }
}

void encoderBase::unregisterFromDistributor()
{
    // The exchange lets just one of several concurrent callers through to the distributor.
    if (!m_registered.exchange(false)) return;
    if (gDecodedDataDistributor) gDecodedDataDistributor->unregisterEncoder(this);
}

std::chrono::microseconds encoderBase::heldAudio() const
{
    if (m_sampleRate == 0) return std::chrono::microseconds(0);
    // Multiplied before dividing to keep the fraction: 480 frames at 48000 Hz give 10000
    // microseconds.
    return std::chrono::microseconds(m_heldFrames.load() * 1000000u / m_sampleRate);
}
