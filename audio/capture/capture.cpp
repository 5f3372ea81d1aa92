#include "audio/capture/capture.h"

#include "base/logging/logger.h"

std::atomic<bool> captureActive{false};
capture* gCapture = nullptr;

bool capture::start(const uniString::utf8& device, const uniString::utf8& input, int32_t sampleRate,
                    int32_t channels) {
    m_device = device;
    m_input = input;
    m_sampleRate = sampleRate;
    m_channels = channels;
    captureActive = false;
    gLogger->post(Wexo_logger::warningMessage("[captureUnix] Sound capture is not supported by this build; " +
                                              (device.empty() ? uniString::utf8("(no device)") : device) +
                                              " is not opened"));
    return false;
}

void capture::stop() { captureActive = false; }
