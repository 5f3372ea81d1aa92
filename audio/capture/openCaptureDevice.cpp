#include "audio/capture/openCaptureDevice.h"

#include <stdexcept>

#include "audio/capture/systemErrorText.h"

openCaptureDevice::openCaptureDevice(std::unique_ptr<captureDevice> device, const std::string& path)
    : m_device(std::move(device)) {
    if (!m_device) throw std::runtime_error("No audio device for " + path);
    const int error = m_device->open(path);
    if (error != 0)
        throw std::runtime_error("Error opening audio device " + path + " " + systemErrorText(error));
    m_open = true;
}

void openCaptureDevice::close() {
    if (!m_open) return;
    m_open = false;
    m_device->close();
}
