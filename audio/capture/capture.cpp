#include "audio/capture/capture.h"

#include "audio/capture/captureLog.h"
#include "base/text/outside/outsideText.h"

std::atomic<bool> captureActive{false};
capture* gCapture = nullptr;

bool capture::start(const uniString::utf8& device, const uniString::utf8& input, int32_t sampleRate,
                    int32_t channels) {
    m_device = device;
    m_input = input;
    m_sampleRate = sampleRate;
    m_channels = channels;
    captureActive = false;
    captureLog().warning("[captureUnix] Sound capture is not supported by this build; " +
                         (device.empty() ? std::string("(no device)") : logEscape(device.toStdString())) +
                         " is not opened");
    return false;
}

void capture::stop() { captureActive = false; }
