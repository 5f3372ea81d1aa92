#pragma once
// What a running capture needs around it in a test: a capture ring of the given size installed as
// the run's, the capture's log lines, a scripted device, and capture off again at the end.

#include <atomic>
#include <cstdint>

#include "audio/capture/capture.h"
#include "audio/capture/captureLog.h"
#include "audio/decoders/live/inputRings.h"
#include "base/buffers/lockedRingBuffer.h"
#include "tests/audio/capture/fakeCaptureDevice.h"
#include "tests/support/channelCapture.h"
#include "tests/support/scopedGlobal.h"

namespace captureTest {

struct captureWorld {
    explicit captureWorld(uint32_t ringSize = inputRingSize, fakeScript answers = {})
        : ring(ringSize), device(answers) {
        captureActive = false;
    }
    ~captureWorld() { captureActive = false; }

    lockedRingBuffer ring;
    testSupport::scopedGlobal<lockedRingBuffer> installed{gCaptureRing, &ring};
    testSupport::channelCapture log{captureLog()};
    fakeDeviceState device;
    std::atomic<bool> djOnAir{false};
    // made last, so that it stops before what it uses goes
    capture soundCapture{device.factory(), [this] { return djOnAir.load(); }};
};

} // namespace captureTest
