#pragma once
// A test with its own distributor installed as the process's one, the stop flag down, no time shift
// pending and the PCM path's lines captured.

#include <gtest/gtest.h>

#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pendingTimeShift.h"
#include "base/util/stopFlag.h"
#include "tests/audio/pcm/pcmTestSupport.h"

namespace pcmTest {

class distributorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setStopRequested(false);
        pendingTimeShift = 0;
        gDecodedDataDistributor = &distributor;
    }
    void TearDown() override { gDecodedDataDistributor = nullptr; }

    logCapture log;
    decodedDataDistributor distributor;
};

} // namespace pcmTest
