/*
 * Drives the main loop one pass at a time and checks which entry of the wait list each pass takes
 * and what its handler changes and logs. The fixture builds that list from the global events, the
 * admin server's place and the main event queue, in this order. Tests set events, push codes or
 * change options, which post codes themselves, and then call pass(). The handlers work on globals
 * that a test installs for its own scope. Log lines are compared after stopLogging(), so that call
 * comes after the last pass.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/eventQueue.h"
#include "app/mainLoop.h"
#include "app/serverControl.h"
#include "audio/decodethread/decode.h"
#include "audio/dsp/dspManager.h"
#include "base/logging/logger.h"
#include "base/service/processEvents.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "config/onChange.h"
#include "app/stationCalendarEnvironment.h"
#include "audio/capture/capture.h"
#include "audio/decoders/live/inputRings.h"
#include "base/buffers/lockedRingBuffer.h"
#include "tests/audio/capture/fakeCaptureDevice.h"
#include "tests/support/scopedGlobal.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/base/logging/recordingOutput.h"

namespace {

// What run provides around the loop: the calendar, the main event queue and the wait list with
// the admin server's place held, plus a logger whose lines the test reads once it has stopped.
class MainLoop : public ::testing::Test {
protected:
    void SetUp() override {
        setMainQueue(&m_queue);
        onChange::setMainMessagePoster(&postToMainQueue);
        // The events are global, and one left set by an earlier test would be taken before
        // anything this test queues.
        for (event* e : {&gStopEvent, &gNextSongEvent, &gRotateLogEvent, &gReloadPlaylistEvent, &gToggleShuffleEvent})
            e->reset();
        waitList = {&gStopEvent, &gNextSongEvent, &gRotateLogEvent, &gReloadPlaylistEvent, &gToggleShuffleEvent};
        // Adds the admin server's entry itself, so it has to run between the five events and the
        // queue: the admin place becomes index 5 and the queue index 6.
        startAdminServer();
        waitList.push_back(&m_queue.queueEvent());
        setStopRequested(false);

        auto logger = std::make_unique<Wexo_logger::logger>();
        logger->addElement(std::make_unique<recordingOutput>(m_log));
        gLogger.exchange(std::move(logger));
        gLogger.get()->start();
    }

    void TearDown() override {
        stopLogging();
        shutdownAdminServer();
        waitList.clear();
        // The poster and the queue are unhooked before resetAll(), so that option changes made by
        // the reset no longer reach m_queue, which ends with the fixture.
        onChange::setMainMessagePoster(nullptr);
        setMainQueue(nullptr);
        gStopEvent.reset();
        setStopRequested(false);
        gOptions.resetAll();
    }

    // every line posted so far, once the logger has written them all
    std::vector<std::string> stopLogging() {
        // The stop message goes in behind the lines already posted, and the join waits until the
        // logger has worked through them. TearDown calls this again after a test that did so
        // itself; the logger is gone by then and the call only returns the lines.
        if (gLogger.get() != nullptr) {
            gLogger->post(Wexo_logger::stopMessage());
            gLogger.get()->join();
            gLogger.exchange(nullptr);
        }
        return m_log->linesCopy();
    }

    static std::size_t countWith(const std::vector<std::string>& lines, const std::string& part) {
        std::size_t n = 0;
        // Adds one for each line that contains the part, however often it occurs there.
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }

    int pass() { return mainLoopPass(m_result); }

    stationCalendarEnvironment m_environment;
    calendarMgr m_calendar{m_environment};
    testSupport::scopedGlobal<calendarMgr> m_calendarInstalled{gCalendarMgr, &m_calendar};
    eventQueue m_queue;
    int m_result = 0;
    // The fixture keeps its own share of the record, so the lines can still be read after the
    // logger and its output are gone.
    std::shared_ptr<outputRecord> m_log = std::make_shared<outputRecord>();
};

} // namespace

TEST_F(MainLoop, TakesOneQueuedMessagePerPassInPushOrder) {
    // codes above 10 do nothing; the producers only fill the queue from several threads
    constexpr std::uint32_t producers = 4;
    constexpr std::uint32_t perProducer = 50;
    std::vector<std::thread> threads;
    for (std::uint32_t p = 0; p < producers; ++p)
        threads.emplace_back([p] {
            // The codes run from 1000 to 4049, clear of the codes that have handlers.
            for (std::uint32_t i = 0; i < perProducer; ++i) EXPECT_TRUE(postToMainQueue(1000 * (p + 1) + i));
        });
    // All 200 messages are in the queue before the first pass, so the count below is exact.
    for (auto& t : threads) t.join();

    // the event stays signalled while messages wait; each pass takes exactly one of them
    for (std::uint32_t n = producers * perProducer; n > 0; --n) {
        ASSERT_TRUE(m_queue.queueEvent().waitFor(0)) << n << " messages should still wait";
        ASSERT_EQ(pass(), waitEventQueue);
    }
    EXPECT_FALSE(m_queue.queueEvent().waitFor(0));

    // handlers that log show the order in which the passes took the messages
    dspManager dsp;
    testSupport::scopedGlobal installed(gDspManager, &dsp);
    dsp.addGainStages();
    // An uneven pattern, so that sorting, grouping or reversing the messages would show in the
    // result.
    const std::uint32_t order[] = {6, 7, 7, 6, 7};
    for (std::uint32_t code : order) m_queue.push(code);
    for (std::size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) EXPECT_EQ(pass(), waitEventQueue);
    std::vector<std::uint32_t> seen;
    // Turns the log back into codes, one for each handler line, in the order in which they were
    // written.
    for (const auto& line : stopLogging()) {
        if (line.find("[MAIN] DJ replay gain adjust") != std::string::npos) seen.push_back(6);
        if (line.find("[MAIN] Capture replay gain adjust") != std::string::npos) seen.push_back(7);
    }
    EXPECT_EQ(seen, std::vector<std::uint32_t>(std::begin(order), std::end(order)));
}

// The messages are queued first and the events are set from the last entry to the first. Taking
// them by arrival would give the opposite order, so the results show that the place in the list
// decides. Each of the three events is used up by its pass, or the next pass would return the same
// entry again.
TEST_F(MainLoop, TheLowestSignalledEntryWinsAndAStopLeavesQueuedMessagesUnhandled) {
    gOptions.setOptions({{"shuffle", "1"}});
    nextTrackRequested = 0;
    playlistReloadRequest = 0;
    m_queue.push(mainMessage::djReplayGainAdjust);
    m_queue.push(mainMessage::captureReplayGainAdjust);
    gToggleShuffleEvent.set();
    gReloadPlaylistEvent.set();
    gNextSongEvent.set();

    EXPECT_EQ(pass(), waitNextSong);
    EXPECT_EQ(nextTrackRequested.load(), 1);
    EXPECT_EQ(pass(), waitReloadPlaylist);
    EXPECT_EQ(playlistReloadRequest.load(), 1);
    EXPECT_EQ(pass(), waitToggleShuffle);
    EXPECT_EQ(gOptions.shuffle(), 0);

    gStopEvent.set();
    EXPECT_EQ(pass(), waitStop);
    EXPECT_TRUE(stopRequested());
    // the stop event is manual reset: it keeps winning over the queue
    EXPECT_EQ(pass(), waitStop);
    EXPECT_EQ(m_result, 0);
    // The first message pushed is still at the front, so none of the passes took one.
    EXPECT_EQ(m_queue.pop().code, mainMessage::djReplayGainAdjust);

    const auto lines = stopLogging();
    EXPECT_EQ(countWith(lines, "\tI\tmsg:[MAIN] SIGWINCH; Next Song\n"), 1u);
    EXPECT_EQ(countWith(lines, "\tI\tmsg:[MAIN] SIGUSR1; Reload Playlist\n"), 1u);
    EXPECT_EQ(countWith(lines, "\tI\tmsg:[MAIN] SIGUSR2; Toggle Shuffle off\n"), 1u);
    EXPECT_EQ(countWith(lines, "replay gain adjust"), 0u) << "a queued message ran after the stop";
}

TEST_F(MainLoop, ToggleShuffleTreatsEveryNonZeroValueAsOn) {
    // The new value is 0 for anything but 0: 2 and -1 both turn to 0, and only 0 turns to 1. Three
    // of the four rows therefore log "off".
    const struct {
        const char* before;
        int after;
        const char* logged;
    } cases[] = {{"1", 0, "off"}, {"2", 0, "off"}, {"0", 1, "on"}, {"-1", 0, "off"}};
    for (const auto& c : cases) {
        gOptions.setOptions({{"shuffle", c.before}});
        gToggleShuffleEvent.set();
        EXPECT_EQ(pass(), waitToggleShuffle) << c.before;
        EXPECT_EQ(gOptions.shuffle(), c.after) << c.before;
    }
    const auto lines = stopLogging();
    EXPECT_EQ(countWith(lines, "\tI\tmsg:[MAIN] SIGUSR2; Toggle Shuffle off\n"), 3u);
    EXPECT_EQ(countWith(lines, "\tI\tmsg:[MAIN] SIGUSR2; Toggle Shuffle on\n"), 1u);
}

// A gain change travels from the configuration's notification through the queue to the DSP
// chain's first stage: 0 dB switches the stage off, any other value switches it on.
TEST_F(MainLoop, GainChangesReachTheLiveChainsThroughTheQueue) {
    dspManager dsp;
    testSupport::scopedGlobal installed(gDspManager, &dsp);
    dsp.addGainStages();
    // Each chain first gets a gain and then 0 dB, so the second row shows that the stage is
    // switched off again and the samples come through unchanged.
    const struct {
        const char* option;
        const char* value;
        dspManager::chainId chain;
        double gainDb;
    } cases[] = {
        {"djreplaygain", "-3.5", dspManager::djChain, -3.5},
        {"djreplaygain", "0", dspManager::djChain, 0.0},
        {"capturereplaygain", "6", dspManager::captureChain, 6.0},
        {"capturereplaygain", "0.0", dspManager::captureChain, 0.0},
    };
    for (const auto& c : cases) {
        gOptions.setOptions({{c.option, c.value}});
        ASSERT_EQ(pass(), waitEventQueue) << c.option << "=" << c.value << " posted nothing";
        const int16_t block[4] = {10000, -10000, 1000, 0};
        std::vector<int16_t> out;
        // The callback's size is in bytes, so half of it is the number of 16-bit samples: 8 bytes
        // give 4.
        dsp.pcmBlockThroughDsp(c.chain, 44100, 2, block, sizeof(block),
                               [&](int, int, const int16_t* data, uint64_t bytes) { out.assign(data, data + bytes / 2); });
        ASSERT_EQ(out.size(), 4u);
        // Decibels to an amplitude factor: -3.5 dB gives about 0.668, so 10000 becomes about 6683,
        // and 6 dB gives about 1.995, so it becomes about 19953. The tolerance of 1 leaves room
        // for either way of rounding.
        const double factor = std::pow(10.0, c.gainDb / 20.0);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], block[i] * factor, 1.0) << c.option << "=" << c.value;
    }
}

// Message 1 starts capture with the capture options; a change of one of them posts message 2, which stops it.
TEST_F(MainLoop, CaptureFollowsItsMessagesAndOptions) {
    captureTest::fakeDeviceState device;
    capture soundCapture(device.factory(), [] { return false; });
    testSupport::scopedGlobal installed(gCapture, &soundCapture);
    lockedRingBuffer ring(inputRingSize);
    testSupport::scopedGlobal ringInstalled(gCaptureRing, &ring);
    // Empties the queue straight into handleMsg, without the loop, and returns how many codes were
    // handled. An empty queue pops the code none, which ends it.
    const auto handleQueued = [&] {
        int handled = 0;
        for (mainMessage m = m_queue.pop(); m.code != mainMessage::none; m = m_queue.pop(), ++handled)
            handleMsg(m.code);
        return handled;
    };
    gOptions.setOptions({{"capturedevice", "/dev/dsp3"}, {"capturesamplerate", "22050"}, {"capturechannels", "1"}});
    // The option changes post messages of their own. How many is left open, but none of them may
    // open the device.
    EXPECT_GT(handleQueued(), 0);
    EXPECT_EQ(device.opens(), 0);

    m_queue.push(mainMessage::captureStart);
    EXPECT_EQ(handleQueued(), 1);
    EXPECT_TRUE(captureActive);
    EXPECT_EQ(device.openedPath(), "/dev/dsp3");
    EXPECT_EQ(device.askedRates(), std::vector<int>{22050});

    // Changing a capture option while capture runs has to close the device; nothing here starts it
    // again.
    gOptions.setOptions({{"capturesamplerate", "48000"}});
    EXPECT_GT(handleQueued(), 0);
    EXPECT_FALSE(captureActive);
    EXPECT_FALSE(device.isOpen());
}

TEST_F(MainLoop, AFailingHandlerIsLoggedAndTheLoopGoesOn) {
    // No gain stages are added, so the handlers of 6 and 7 fail. The codes 0 and 11 do nothing and
    // log nothing, yet each still takes a pass of its own.
    dspManager withoutStages;
    testSupport::scopedGlobal installed(gDspManager, &withoutStages);
    for (std::uint32_t code : {6u, 0u, 7u, 11u})
        m_queue.push(code);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pass(), waitEventQueue);

    const auto lines = stopLogging();
    EXPECT_EQ(countWith(lines, "\tE\tmsg:djReplayGain dj gain dsp does not exist\n"), 1u);
    EXPECT_EQ(countWith(lines, "\tE\tmsg:captureReplayGain capture gain dsp does not exist\n"), 1u);
    // The handlers announce themselves before they fail, so each leaves an information line as
    // well as its error.
    EXPECT_EQ(countWith(lines, "\tI\tmsg:[MAIN] DJ replay gain adjust\n"), 1u);
    EXPECT_EQ(countWith(lines, "\tI\tmsg:[MAIN] Capture replay gain adjust\n"), 1u);
}

// The admin server's entry keeps its place: the event queue's entry must never move.
TEST_F(MainLoop, AdminServerRestartsReplaceTheirEntryInPlace) {
    ASSERT_EQ(waitList.size(), 7u);
    EXPECT_EQ(adminEventSlot, 5u);
    // Kept as a pointer, because an unchanged size alone would not show that the queue is still
    // the last entry.
    Win32SyncObject* queueEntry = waitList[6];
    // The second round restarts from an entry that has already been replaced once.
    for (int i = 0; i < 2; ++i) {
        m_queue.push(mainMessage::adminServerRestart);
        EXPECT_EQ(pass(), waitEventQueue);
        ASSERT_EQ(waitList.size(), 7u);
        EXPECT_EQ(adminEventSlot, 5u);
        EXPECT_EQ(waitList[6], queueEntry);
    }
    // while no admin server runs its entry never wakes the loop
    EXPECT_EQ(waitList[5]->waitTimeout(0), false);

    // Index 9 lies outside the 7 entries. The restart has to log an error and leave the list at
    // its size, and the shutdown still marks the place as unused.
    adminEventSlot = 9;
    restartAdminServer();
    EXPECT_EQ(waitList.size(), 7u);
    shutdownAdminServer();
    EXPECT_EQ(adminEventSlot, noAdminEventSlot);

    const auto lines = stopLogging();
    // The line end in the pattern keeps the error line out of this count, since that line begins
    // with the same words. The direct call above adds no information line, so only the two queued
    // restarts count.
    EXPECT_EQ(countWith(lines, "\tI\tmsg:[MAIN] Admin server restart\n"), 2u);
    EXPECT_EQ(countWith(lines,
                        "\tE\tmsg:[MAIN] Admin server restart error. Event index is creater than the control array\n"),
              1u);
}
