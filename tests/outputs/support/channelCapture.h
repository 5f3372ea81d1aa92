#pragma once
// The log lines of the output channels (stream and titles) for one test.

#include "outputs/log/streamLog.h"
#include "outputs/log/titlesLog.h"
#include "tests/support/channelCapture.h"

namespace outputsTest {

class channelCapture : public testSupport::channelCapture {
public:
    channelCapture() : testSupport::channelCapture({&streamLog(), &titlesLog()}) {}
};

} // namespace outputsTest
