#pragma once
// The sound device that capture reads, as one seam: the product reads an OSS device
// (ossCaptureDevice), tests put a scripted device in its place.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class captureDevice {
public:
    // a set-up's answer: errno of a refused request, else the value the device granted
    struct setupAnswer {
        int error = 0;
        int granted = 0;
    };
    // a read's answer: bytes read; errno of a failed read; or nothing within the time allowed
    struct readAnswer {
        std::size_t bytes = 0;
        int error = 0;
        bool timedOut = false;
    };

    virtual ~captureDevice() = default;

    // 0, or errno
    virtual int open(const std::string& path) = 0;
    virtual setupAnswer setFormat(int format) = 0;
    virtual setupAnswer setChannels(int channels) = 0;
    virtual setupAnswer setSampleRate(int sampleRate) = 0;
    // waits at most waitMs milliseconds for data, then reads at most n bytes
    virtual readAnswer read(void* into, std::size_t n, int waitMs) = 0;
    virtual void close() = 0;
};

using captureDeviceFactory = std::function<std::unique_ptr<captureDevice>()>;

// The device of this executable; chosen at link time (the product links the OSS device).
std::unique_ptr<captureDevice> makeCaptureDevice();
