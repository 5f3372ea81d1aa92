#pragma once
// Sound-card capture as a live source. This build has no capture device support yet: a start
// request is refused with a warning and capture never becomes active.

#include <atomic>
#include <cstdint>

#include "base/text/unicode/uniString.h"

// set while capture runs and its data are wanted
extern std::atomic<bool> captureActive;

class capture {
public:
    capture() = default;
    ~capture() { stop(); }
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;

    // false: capture did not start (one warning says why)
    bool start(const uniString::utf8& device, const uniString::utf8& input, int32_t sampleRate, int32_t channels);
    void stop();

private:
    uniString::utf8 m_device;
    uniString::utf8 m_input;
    int32_t m_sampleRate = 44100;
    int32_t m_channels = 2;
};

// the capture of a run; null while none exists
extern capture* gCapture;
