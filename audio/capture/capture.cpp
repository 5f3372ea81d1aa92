#include "audio/capture/capture.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "audio/capture/captureImpl.h"
#include "audio/capture/captureLog.h"
#include "audio/decoders/live/inputRings.h"
#include "base/buffers/lockedRingBuffer.h"
#include "base/text/outside/outsideText.h"

std::atomic<bool> captureActive{false};
capture* gCapture = nullptr;

namespace {

// the PCM path takes one or two channels only
void checkFormat(int32_t sampleRate, int32_t channels) {
    if ((channels != 1 && channels != 2) || sampleRate <= 0)
        throw std::runtime_error("Unsupported capture format: " + std::to_string(channels) + " channels at " +
                                 std::to_string(sampleRate) + " Hz");
}

} // namespace

capture::capture(captureDeviceFactory makeDevice, std::function<bool()> djOnAir)
    : m_makeDevice(std::move(makeDevice)), m_djOnAir(std::move(djOnAir)) {}

capture::~capture() { stop(); }

bool capture::sameValues(const uniString::utf8& device, const uniString::utf8& input, int32_t sampleRate,
                         int32_t channels) const {
    return device == m_device && input == m_input && sampleRate == m_sampleRate && channels == m_channels;
}

bool capture::start(const uniString::utf8& device, const uniString::utf8& input, int32_t sampleRate,
                    int32_t channels) {
    // a thread that ended on a read error is replaced by one on a freshly opened device
    if (m_impl && (!sameValues(device, input, sampleRate, channels) || m_impl->ended())) stop();
    m_device = device;
    m_input = input;
    m_sampleRate = sampleRate;
    m_channels = channels;
    if (m_impl) return true;

    try {
        checkFormat(sampleRate, channels);
        m_impl = std::make_unique<impl>(m_makeDevice ? m_makeDevice() : nullptr, device.toStdString(),
                                        input.toStdString(), sampleRate, channels, m_djOnAir);
        // no bytes of an earlier format are read as this one's
        if (gCaptureRing != nullptr) gCaptureRing->clear();
        // set only once the device is set up, so a failed start never takes the air from the playlist
        captureActive = true;
        m_impl->start("capture");
        return true;
    } catch (const std::exception& failure) {
        captureLog().error("[captureUnix] " + logEscape(failure.what()));
    } catch (...) {
        captureLog().error("[captureUnix] Unknown exception");
    }
    captureActive = false;
    m_impl.reset();
    return false;
}

void capture::stop() {
    if (!m_impl) return;
    captureActive = false;
    m_impl->clearRunFlag();
    m_impl->join();
    m_impl.reset();
}
