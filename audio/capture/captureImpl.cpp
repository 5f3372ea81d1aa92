#include "audio/capture/captureImpl.h"

#include <linux/soundcard.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "audio/capture/captureLog.h"
#include "audio/capture/systemErrorText.h"
#include "audio/decoders/live/inputRings.h"
#include "base/buffers/lockedRingBuffer.h"
#include "base/text/outside/outsideText.h"
#include "base/util/stopFlag.h"

namespace {

constexpr auto lostAudioSpacing = std::chrono::seconds(10);

bool nothingRead(const captureDevice::readAnswer& answer) {
    return answer.error == 0 ? answer.bytes == 0
                             : answer.error == EAGAIN || answer.error == EWOULDBLOCK || answer.error == EINTR;
}

void postLoss(uint64_t bytes) {
    captureLog().warning("[captureUnix] Processing delay. Audio lost " + std::to_string(bytes) + " bytes");
}

std::unique_ptr<captureDevice> announced(std::unique_ptr<captureDevice> device, const std::string& path) {
    captureLog().info("[captureUnix] Opening audio device " + logEscape(path));
    return device;
}

} // namespace

capture::impl::impl(std::unique_ptr<captureDevice> device, const std::string& path, const std::string& input,
                    int32_t sampleRate, int32_t channels, std::function<bool()> djOnAir)
    : m_path(path),
      m_input(input),
      m_sampleRate(sampleRate),
      m_channels(channels),
      m_frameBytes(static_cast<std::size_t>(channels) * 2),
      m_djOnAir(std::move(djOnAir)),
      m_device(announced(std::move(device), path), path),
      m_lost(lostAudioSpacing) {
    setUp();
    m_running = true;
}

capture::impl::~impl() {
    clearRunFlag();
    join();
}

void capture::impl::setUp() {
    const captureDevice::setupAnswer format = m_device->setFormat(AFMT_S16_LE);
    if (format.error != 0)
        throw std::runtime_error("Error setting format to 16 bit little endian " + systemErrorText(format.error));
    if (format.granted != AFMT_S16_LE)
        throw std::runtime_error("Audio card does not support 16 bit little endian data");

    const std::string channels = std::to_string(m_channels);
    const captureDevice::setupAnswer granted = m_device->setChannels(m_channels);
    if (granted.error != 0)
        throw std::runtime_error("Error setting audio card to " + channels + " channels " +
                                 systemErrorText(granted.error));
    if (granted.granted != m_channels)
        throw std::runtime_error("Audio device does not support " + channels + " channels ");

    const captureDevice::setupAnswer rate = m_device->setSampleRate(m_sampleRate);
    if (rate.error != 0) throw std::runtime_error("Error setting sample rate " + systemErrorText(rate.error));
    if (rate.granted != m_sampleRate)
        throw std::runtime_error("Audio device does not support sample rate " + std::to_string(m_sampleRate));
}

int capture::impl::operator()() {
    std::vector<uint8_t> buffer(maxReadBytes);
    std::size_t carried = 0;
    // the first of the reads in a row that gave nothing
    std::chrono::steady_clock::time_point emptySince{};
    bool empty = false;
    while (m_running) {
        const captureDevice::readAnswer answer =
            m_device->read(buffer.data() + carried, buffer.size() - carried, readWaitMs);
        if (answer.timedOut) continue;
        if (nothingRead(answer)) {
            const auto now = std::chrono::steady_clock::now();
            if (!empty) {
                empty = true;
                emptySince = now;
            } else if (now - emptySince >= longestEmptyReads) {
                endOnError("The audio device gave no data for 2 s");
                break;
            }
            // a device that gives nothing cannot signal when it will give more; a stop of the process ends it early
            waitForStop(emptyReadPauseMs);
            continue;
        }
        if (answer.error != 0) {
            endOnError(systemErrorText(answer.error));
            break;
        }
        empty = false;
        const std::size_t held = carried + answer.bytes;
        const std::size_t whole = held - held % m_frameBytes;
        if (captureActive) store(buffer.data(), whole);
        carried = held - whole;
        std::memmove(buffer.data(), buffer.data() + whole, carried);
    }
    // what was lost since the last warning is told before the thread goes
    if (const uint64_t unreported = m_lost.takeUnreported()) postLoss(unreported);
    m_ended = true;
    return 0;
}

void capture::impl::endOnError(const std::string& text) {
    captureLog().error("[captureUnix] " + text);
    // the playlist, DJ or relay takes the air again; a later start opens the device afresh
    captureActive = false;
    m_device.close();
}

void capture::impl::store(const uint8_t* bytes, std::size_t count) {
    lockedRingBuffer* ring = gCaptureRing;
    std::size_t fits = 0;
    if (ring != nullptr) {
        // this thread is the ring's only writer, so the room it sees stays there for the write
        const std::size_t space = ring->space();
        fits = std::min(count, space - space % m_frameBytes);
        if (fits > 0) ring->write(bytes, static_cast<uint32_t>(fits));
    }
    if (fits < count) reportLoss(count - fits);
}

void capture::impl::reportLoss(uint64_t bytes) {
    if (m_djOnAir && m_djOnAir()) return;
    if (const uint64_t due = m_lost.add(bytes, lostAudioReport::clock::now())) postLoss(due);
}
