#pragma once
// A test of framed senders, each with its own framed test server: the senders stop and are
// joined after each test, and a stall manager of the test's own is installed meanwhile.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "tests/outputs/support/outputsTestSupport.h"
#include "tests/outputs/zint/zintRig.h"
#include "tests/support/scopedGlobal.h"

namespace outputsTest {

class framedRigsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setStopRequested(false);
        setTimeMultiplier(1);
        signalReplayGainEvent();
    }
    void TearDown() override
    {
        setStopRequested(true);
        for (auto& r : rigs)
            r->sender.join();
        rigs.clear();
        setStopRequested(false);
        gOptions.resetAll();
    }
    // a sender and its server, not started yet
    framedRig& add(const std::vector<std::string>& modes, zint2Broadcaster::settings s, const std::string& user = "",
                   const std::string& password = "")
    {
        rigs.push_back(std::make_unique<framedRig>(dir.file("server" + std::to_string(rigs.size())), modes, s, user,
                                                   password));
        return *rigs.back();
    }

    tempFolder dir;
    broadcastStallManager stalls;
    testSupport::scopedGlobal<broadcastStallManager> stallsInstalled{gBroadcastStallManager, &stalls};
    std::vector<std::unique_ptr<framedRig>> rigs;
};

} // namespace outputsTest
