#pragma once
// Sound-card capture as a live source: while it runs, a thread of its own reads 16-bit PCM from the
// sound device into the capture ring, and capture is the live source before any DJ, relay or playlist.
// start and stop run on the main thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/capture/captureDevice.h"
#include "base/text/unicode/uniString.h"

// set while capture runs and its data are wanted
extern std::atomic<bool> captureActive;

class capture {
public:
    // the device comes from the factory at every start; djOnAir tells whether lost audio goes unreported
    capture(captureDeviceFactory makeDevice, std::function<bool()> djOnAir);
    ~capture();
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;

    // true when capture runs with these values (already, or now); false when the start failed (one
    // error line says why)
    bool start(const uniString::utf8& device, const uniString::utf8& input, int32_t sampleRate, int32_t channels);
    // returns within about 100 ms whatever the device does
    void stop();

private:
    class impl;

    bool sameValues(const uniString::utf8& device, const uniString::utf8& input, int32_t sampleRate,
                    int32_t channels) const;

    const captureDeviceFactory m_makeDevice;
    const std::function<bool()> m_djOnAir;
    std::unique_ptr<impl> m_impl;
    uniString::utf8 m_device;
    uniString::utf8 m_input;
    int32_t m_sampleRate = 44100;
    int32_t m_channels = 2;
};

// the capture of a run; null while none exists
extern capture* gCapture;
