#include "audio/capture/captureDevice.h"
#include "audio/capture/ossCaptureDevice.h"

std::unique_ptr<captureDevice> makeCaptureDevice() { return std::make_unique<ossCaptureDevice>(); }
