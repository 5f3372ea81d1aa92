#pragma once
// The OSS sound device: the only capture device of the product.

#include "audio/capture/captureDevice.h"

class ossCaptureDevice : public captureDevice {
public:
    ossCaptureDevice() = default;
    ~ossCaptureDevice() override;
    ossCaptureDevice(const ossCaptureDevice&) = delete;
    ossCaptureDevice& operator=(const ossCaptureDevice&) = delete;

    int open(const std::string& path) override;
    setupAnswer setFormat(int format) override;
    setupAnswer setChannels(int channels) override;
    setupAnswer setSampleRate(int sampleRate) override;
    readAnswer read(void* into, std::size_t n, int waitMs) override;
    void close() override;

private:
    setupAnswer request(unsigned long command, int value);

    int m_fd = -1;
};
