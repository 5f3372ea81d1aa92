#pragma once
// A test with its own distributor installed as the process's one, the stop flag down, no time shift
// pending and the PCM path's lines captured.

#include <gtest/gtest.h>

#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pendingTimeShift.h"
#include "base/util/stopFlag.h"
#include "tests/audio/pcm/pcmTestSupport.h"
#include "tests/support/scopedGlobal.h"

namespace pcmTest {

class distributorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setStopRequested(false);
        pendingTimeShift = 0;
    }

    logCapture log;
    decodedDataDistributor distributor;
    testSupport::scopedGlobal<decodedDataDistributor> installed{gDecodedDataDistributor, &distributor};
};

} // namespace pcmTest
