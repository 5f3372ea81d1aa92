// Start and shutdown of the endpoints from the configuration, the broadcaster list and the
// choice of the live source.

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/encoders/encoderRegistrationError.h"
#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "tests/outputs/manager/fakeEncoder.h"
#include "tests/outputs/support/outputsTestSupport.h"
#include "tests/support/scopedGlobal.h"

namespace {

using namespace outputsTest;

// Drives the global endpoint manager through configuration, start, queries and shutdown, with fake
// encoders in place of real codecs. A test writes a configuration, calls start, and the manager
// asks the factory installed in SetUp for an encoder per endpoint; the fixture keeps raw pointers
// to those it can inspect. The manager, the options, the stop flag and the replay gain head start
// outlive a test, so SetUp and TearDown put them back. Tests that start more than once must raise
// the stop flag, shut down and lower the flag again before the next start.
class EndpointManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        setStopRequested(false);
        // Lets the senders run at once. startWaitingEndpoints takes this back for tests that need
        // the rings left untouched.
        signalReplayGainEvent();
        // The encoder name in the configuration picks the outcome: "none" gives no encoder,
        // "unregistrable" throws before one exists, "unopenable" gives one whose set-up throws,
        // and other names give one that works.
        gSourceAndEndpointManager.setEncoderFactory([this](const endpointConfig& e) -> std::unique_ptr<abstractEncoder> {
            const std::string type = e.encoderSettings.encoder.toStdString();
            if (type == "none")
                return nullptr;
            // what the distributor answers for a format it cannot convert to
            if (type == "unregistrable")
                throw encoderRegistrationError("channels", e.encoderSettings.channels,
                                               "_resampler unsupported format 44100/2 -> 44100/3");
            auto encoder = std::make_unique<fakeEncoder>(static_cast<uint32_t>(e.encoderSettings.bitrate),
                                                         type == "unopenable" ? "[AAC] Error opening AAC encoder instance" : "");
            // The manager owns the encoder, so this pointer is good only until shutdown. One that
            // fails its set-up would leave a dangling pointer here.
            if (type != "unopenable") // a refused one is gone after start
                made.push_back(encoder.get());
            return encoder;
        });
    }
    void TearDown() override
    {
        // The stop request comes before the shutdown, as in the tests that shut down themselves.
        // This also runs after a failed ASSERT, so a test that breaks off early leaves no
        // endpoints to the next one.
        setStopRequested(true);
        gSourceAndEndpointManager.shutdown();
        // The factory holds this fixture and the live source probes hold locals of a test, so both
        // must go before those objects do.
        gSourceAndEndpointManager.setEncoderFactory(nullptr);
        gSourceAndEndpointManager.setLiveSourceProbes({});
        setStopRequested(false);
        gOptions.resetAll();
    }

    // endpoints on a port where nothing listens
    void configure(const std::string& text) { gOptions.loadAll(dir.write("station.conf", text)); }
    // Each setting ends in a newline, so the blocks of several endpoints can be joined with + and
    // followed by further settings. endpoint(2, "aacp", 64000) yields encoder_2=aacp,
    // bitrate_2=64000 and outprotocol_2=1 among others.
    static std::string endpoint(int n, const std::string& encoder, int bitrate, int protocol = 1)
    {
        const std::string i = std::to_string(n);
        return "password_" + i + "=pw\nencoder_" + i + "=" + encoder + "\nbitrate_" + i + "=" +
               std::to_string(bitrate) + "\noutprotocol_" + i + "=" + std::to_string(protocol) + "\nserverip_" + i +
               "=127.0.0.1\nserverport_" + i + "=1\n";
    }
    // Turns the outcome of start into text a table can hold: empty when it returns, the message
    // when it throws a runtime_error. An exception of another type passes through and fails the
    // test.
    static std::string startError()
    {
        try {
            gSourceAndEndpointManager.start();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    // at 128 and 64 kbit/s; their senders wait for the head start, so none stalls on its own
    void startWaitingEndpoints()
    {
        // Must come before start: SetUp has already given the signal, and senders that found it
        // given would drain the rings the tests fill and measure.
        resetReplayGainHeadStart();
        configure(endpoint(1, "mp3", 128000) + endpoint(2, "mp3", 64000));
        gSourceAndEndpointManager.start();
    }

    tempFolder dir;
    broadcastStallManager stalls;
    // Declared after stalls and so destroyed before it: the global must not outlive the object it
    // points to.
    testSupport::scopedGlobal<broadcastStallManager> stallsInstalled{gBroadcastStallManager, &stalls};
    std::vector<fakeEncoder*> made;
};

TEST_F(EndpointManager, StartServesEveryEndpointItCanBuild)
{
    // One configuration with the start error and the number of running endpoints it should give.
    // The running endpoints are expected to be the first ones configured, as the checks use one
    // index for encoder, broadcaster and endpoint.
    struct startCase {
        const char* what;
        std::string endpoints;
        std::string error;
        uint64_t running;
        // a change after loading, for values the file reader refuses
        std::function<void()> then;
        // per sender, in endpoint order; empty: all version 1
        std::vector<std::string> protocols;
    };
    const std::string prefix = "[SOURCEANDENDPOINTMANAGER] ";
    // In the first row the third endpoint asks for protocol 7 and is still expected to speak
    // version 1, while 2 and 3 in the second row both select the framed protocol.
    const startCase cases[] = {
        {"all served", endpoint(1, "mp3", 128000) + endpoint(2, "aacp", 64000) + endpoint(3, "mp3", 96000, 7), "", 3, {}, {}},
        {"framed beside version 1, in endpoint order",
         endpoint(1, "mp3", 128000, 3) + endpoint(2, "mp3", 128000) + endpoint(3, "aacp", 64000, 2), "", 3, {},
         {"Quelmar 2.0/2.1", "Quelmar 1.0", "Quelmar 2.0/2.1"}},
        // refused alone, as an endpoint its codec refuses
        {"bit rate below a byte a second",
         endpoint(1, "mp3", 128000) + endpoint(2, "mp3", 128000) + endpoint(3, "mp3", 96000), "", 2, [] {
             std::list<endpointConfig> endpoints = gOptions.getEndpoints();
             // 7 bit/s is 7 / 8 = 0 whole bytes a second, a rate no playing time can be worked out
             // from. The last endpoint is the one changed, so the two that remain keep the indexes
             // 0 and 1.
             endpoints.back().encoderSettings.bitrate = 7;
             gOptions.setEndpointByName(endpoints.back());
         }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The pointers of the previous case belong to encoders of a start that has been shut down.
        made.clear();
        configure(c.endpoints);
        if (c.then)
            c.then();
        // Opened before start so that the lines logged during it are caught.
        channelCapture log;
        EXPECT_EQ(startError(), c.error);
        ASSERT_EQ(gSourceAndEndpointManager.broadcasterCount(), c.running);
        // For the endpoint with too low a bit rate this also says that it is refused before the
        // factory is asked: its encoder name is a working one and would have been recorded.
        ASSERT_EQ(made.size(), c.running);
        for (uint64_t i = 0; i < c.running; ++i) {
            EXPECT_TRUE(made[i]->started);
            EXPECT_EQ(gSourceAndEndpointManager.broadcasterAt(i).protocolName().toStdString(),
                      c.protocols.empty() ? std::string("Quelmar 1.0") : c.protocols[i]);
            EXPECT_EQ(gSourceAndEndpointManager.broadcasterOfEndpoint(i), &gSourceAndEndpointManager.broadcasterAt(i));
        }
        EXPECT_EQ(stalls.registeredCount(), static_cast<int32_t>(c.running));
        if (c.running == 1 && !c.error.empty()) {
            ASSERT_TRUE(log.waitFor("Broadcast thread 1 starting", 2));
            EXPECT_EQ(log.matching("[SOURCEANDENDPOINTMANAGER] Encoder thread 1 starting").size(), 1u);
            EXPECT_TRUE(log.matching("thread 2 starting").empty());
        }
        // Shuts down within the loop so that the next case starts from no endpoints. The two
        // checks after it want the broadcasters gone and their stall registrations with them.
        setStopRequested(true);
        gSourceAndEndpointManager.shutdown();
        setStopRequested(false);
        EXPECT_EQ(gSourceAndEndpointManager.broadcasterCount(), 0u);
        EXPECT_EQ(stalls.registeredCount(), 0);
    }
}

// Puts the bad endpoint between two good ones, so that both the one before it and the one after it
// are shown to survive.
TEST_F(EndpointManager, AnEndpointItCannotServeIsRefusedAndTheOthersPlayOn)
{
    struct refusalCase {
        const char* what;
        const char* encoder;
        std::string line;
    };
    const std::string prefix = "[SOURCEANDENDPOINTMANAGER] Endpoint 2 (two) refused, ";
    // The three ways to fail, each from another step: the factory throws a registration error, the
    // encoder's set-up throws, and the factory returns null. The line names the setting at fault
    // where it is known, channels=3 or encoder_2=none, and otherwise the whole set given to the
    // codec.
    const refusalCase cases[] = {
        {"the distributor cannot take its format", "unregistrable",
         prefix + "channels=3: _resampler unsupported format 44100/2 -> 44100/3; none of its threads starts"},
        {"the codec refuses its settings", "unopenable",
         prefix + "encoder=unopenable samplerate=44100 channels=3 bitrate=64000: [AAC] Error opening AAC encoder "
                  "instance; none of its threads starts"},
        {"no such encoder", "none",
         prefix + "encoder_2=none: no such encoder; the encoders are mp3, mpeg, aacp; none of its threads starts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        made.clear();
        // The name, channels and sample rate of endpoint 2 are set here because the expected error
        // lines quote them.
        configure(endpoint(1, "mp3", 128000) + endpoint(2, c.encoder, 64000) +
                  "endpointname_2=two\nchannels_2=3\nsamplerate_2=44100\n" + endpoint(3, "mp3", 96000));
        channelCapture log;
        EXPECT_EQ(startError(), "");
        ASSERT_EQ(gSourceAndEndpointManager.broadcasterCount(), 2u);
        const auto errors = log.ofType('E');
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.line);
        // A refused encoder is not in made, so the two started ones are those of endpoints 1 and
        // 3.
        int started = 0;
        for (fakeEncoder* e : made)
            started += e->started ? 1 : 0;
        EXPECT_EQ(started, 2);
        EXPECT_EQ(log.matching("Encoder thread 2 starting").size(), 0u);
        EXPECT_EQ(log.matching("Broadcast thread 2 starting").size(), 0u);
        // Threads are numbered by endpoint, not by position among the running ones: endpoint 3 is
        // the second broadcaster and still has thread 3.
        EXPECT_EQ(log.matching("Broadcast thread 3 starting").size(), 1u);
        EXPECT_EQ(stalls.registeredCount(), 2);
        setStopRequested(true);
        gSourceAndEndpointManager.shutdown();
        setStopRequested(false);
    }
}

TEST_F(EndpointManager, TheLeastQueuedAudioIsThatOfTheEndpointThatHoldsLeast)
{
    // -1 tells "nobody to measure" apart from 0, which means that an endpoint has run dry.
    EXPECT_EQ(gSourceAndEndpointManager.leastQueuedAudio().count(), -1) << "no endpoint";
    startWaitingEndpoints();
    ASSERT_EQ(made.size(), 2u);
    // 2 s in each ring at its own rate, and what each encoder holds besides
    const std::vector<uint8_t> coded(32000, 0x55);
    // 128000 bit/s is 16000 bytes a second and 64000 is 8000, so 32000 and 16000 bytes both last 2
    // s. The byte counts differ while the times agree, which catches a comparison made in bytes.
    ASSERT_EQ(made[0]->outputRing().write(coded.data(), 32000), 32000u);
    ASSERT_EQ(made[1]->outputRing().write(coded.data(), 16000), 16000u);
    made[0]->heldMicroseconds = 500000;
    made[1]->heldMicroseconds = 100000;
    // The first holds 2 s + 0.5 s, the second 2 s + 0.1 s = 2100000 microseconds, the least.
    EXPECT_EQ(gSourceAndEndpointManager.leastQueuedAudio().count(), 2100000);
    made[1]->heldMicroseconds = 900000;
    // The second now holds 2.9 s, so the least moves to the first with its 2.5 s. The held audio
    // is read afresh on each call.
    EXPECT_EQ(gSourceAndEndpointManager.leastQueuedAudio().count(), 2500000);
}

// A stalled endpoint's ring is emptied once a second: counting it would have the decode thread hand
// silence over a live source to every endpoint.
TEST_F(EndpointManager, AStalledEndpointDoesNotCountAsQueued)
{
    startWaitingEndpoints();
    ASSERT_EQ(made.size(), 2u);
    // 5 s in the second ring, the first emptied
    const std::vector<uint8_t> coded(40000, 0x55);
    // 40000 bytes at 8000 bytes a second are 5 s; the first ring has had nothing written to it and
    // counts as 0.
    ASSERT_EQ(made[1]->outputRing().write(coded.data(), 40000), 40000u);
    struct stallCase {
        bool first, second;
        int64_t least;
    };
    // With the first stalled its 0 no longer counts and the 5 s of the second are the least. With
    // both stalled the answer is the same -1 as without endpoints.
    const stallCase cases[] = {
        {false, false, 0},
        {true, false, 5000000},
        {false, true, 0},
        {true, true, -1}, // none streams: no silence to hand
    };
    for (const auto& c : cases) {
        // Both states are set in each pass, to false as well, so no row depends on the one before.
        stalls.setStall(&gSourceAndEndpointManager.broadcasterAt(0), c.first);
        stalls.setStall(&gSourceAndEndpointManager.broadcasterAt(1), c.second);
        EXPECT_EQ(gSourceAndEndpointManager.leastQueuedAudio().count(), c.least) << c.first << c.second;
    }
}

TEST_F(EndpointManager, BroadcasterIndexOutOfRange)
{
    configure(endpoint(1, "mp3", 128000));
    gSourceAndEndpointManager.start();
    try {
        // Indexes count from 0, so with one endpoint 1 is the first that must be refused.
        gSourceAndEndpointManager.broadcasterAt(1);
        ADD_FAILURE() << "index 1 of 1";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "broadcaster index 1 out of range");
    }
}

TEST_F(EndpointManager, LiveSourcePrecedence)
{
    struct liveCase {
        bool stopping, capture, dj, relay;
        sourceId expected;
    };
    // Each row switches on one more source and expects it to win over those already on: relay over
    // playlist, a DJ over the relay, capture over both. Stopping beats them all and gives the
    // empty source.
    const liveCase cases[] = {
        {false, false, false, false, sourceId::playlist()},
        {false, false, false, true, sourceId::relay()},
        {false, false, true, true, sourceId::dj("anna")},
        {false, true, true, true, sourceId::capture()},
        {true, true, true, true, sourceId()},
    };
    for (const auto& c : cases) {
        // The probes refer to the loop's current row, so they are replaced in each pass.
        gSourceAndEndpointManager.setLiveSourceProbes({[&] { return c.capture; },
                                                       [&](uniString::utf8& name) {
                                                           // The name is filled in even when the answer is
                                                           // false; the first two rows show that a name alone
                                                           // does not put a DJ on the air.
                                                           name = "anna";
                                                           return c.dj;
                                                       },
                                                       [&] { return c.relay; }});
        setStopRequested(c.stopping);
        EXPECT_TRUE(sameSource(gSourceAndEndpointManager.currentSource(), c.expected))
            << c.stopping << c.capture << c.dj << c.relay;
        setStopRequested(false);
    }
}

} // namespace
