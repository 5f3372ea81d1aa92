#pragma once
// A capture device opened on a path, closed again when this goes, whatever failed after the open.

#include <memory>
#include <string>

#include "audio/capture/captureDevice.h"

class openCaptureDevice {
public:
    // throws std::runtime_error with the open failure's text
    openCaptureDevice(std::unique_ptr<captureDevice> device, const std::string& path);
    ~openCaptureDevice() { close(); }
    openCaptureDevice(const openCaptureDevice&) = delete;
    openCaptureDevice& operator=(const openCaptureDevice&) = delete;

    captureDevice& operator*() const { return *m_device; }
    captureDevice* operator->() const { return m_device.get(); }
    // closes the device now; later calls do nothing
    void close();

private:
    std::unique_ptr<captureDevice> m_device;
    bool m_open = false;
};
