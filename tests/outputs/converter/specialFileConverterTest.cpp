// The special-file converter: a file in, every version-2.1 endpoint's own encoding out, handed to
// that endpoint's sender; failures leave no temporary file and let the next message through.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp/dspManager.h"
#include "base/threads/thread.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/converter/specialFileConverter.h"
#include "tests/outputs/support/outputsTestSupport.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/shell.h"
#include "tests/support/waitUntil.h"

namespace {

using namespace outputsTest;

// what a framed sender would upload: the file's bytes, read and deleted at once
class recordingSender : public baseBroadcaster {
public:
    uniString::utf8 protocolName() const override { return uniString::utf8("recording"); }
    // Takes over the file: it closes the handle and deletes the file that name is the path of.
    // Without the deletion, the checks for leftover temporaries would fail.
    void relaySpecialFile(FILE* file, const uniString::utf8& name, uint32_t type) override
    {
        std::string bytes;
        // Reads from the start, wherever the handle was left.
        std::rewind(file);
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, n);
        std::fclose(file);
        ::unlink(name.toStdString().c_str());
        // Type and bytes are kept in order of arrival, so a test can tell how many files came and
        // which kind each was.
        files.push_back({type, bytes});
    }
    void clearSpecialFile(uint32_t type) override { clears.push_back(type); }

    std::vector<std::pair<uint32_t, std::string>> files;
    std::vector<uint32_t> clears;
};

// Sets just the fields these tests depend on; the others keep their defaults. In these tests,
// protocol 3 endpoints receive files, while 1 and 2 do not.
endpointConfig endpoint(int protocol, const std::string& encoder, int rate, int channels, int bitrate)
{
    endpointConfig e;
    e.outputSettings.outprotocol = protocol;
    e.encoderSettings.encoder = uniString::utf8(encoder);
    e.encoderSettings.samplerate = rate;
    e.encoderSettings.channels = channels;
    e.encoderSettings.bitrate = bitrate;
    return e;
}

// Returns the output alone and drops the exit status, so a failed command shows up as missing text
// in the checks.
std::string shell(const std::string& command)
{
    return testSupport::runShell(command).output;
}

class SpecialFileConverter : public ::testing::Test {
protected:
    void SetUp() override
    {
        setStopRequested(false);
        dsp.addGainStages();
        // Points the converter's temporary files at a folder of this test, so that whatever stays
        // behind can be found.
        gOptions.loadAll(dir.write("station.conf", "replaygaintmpdir=" + tmp + "/\n"));
        ::mkdir(tmp.c_str(), 0700);
    }
    void TearDown() override
    {
        setStopRequested(false);
        // The options are global, and the path of this test's folder must not reach the next one.
        gOptions.resetAll();
    }
    // endpoints 0 and 2 are framed 2.1, endpoint 1 version 1
    std::list<endpointConfig> station() const
    {
        // The two framed endpoints differ in codec, rate and channel count, so a file handed to
        // the wrong sender would be noticed.
        return {endpoint(3, "mp3", 44100, 2, 128000), endpoint(1, "mp3", 44100, 2, 128000),
                endpoint(3, "aacp", 32000, 1, 96000)};
    }
    // The index is the endpoint's position in the list, and null means that it has no sender. The
    // function captures the fixture and must not outlive it.
    specialFileConverter::senderLookup lookup()
    {
        return [this](std::size_t i) -> baseBroadcaster* { return i < 3 ? &senders[i] : nullptr; };
    }
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> names;
        // A folder that cannot be opened counts as empty.
        if (DIR* d = ::opendir(tmp.c_str())) {
            // Searching backwards from position 0 can match only at the start of the name, so this
            // picks the names beginning with "sfc-".
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name).rfind("sfc-", 0) == 0)
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    // codec, rate and channels of the file; its duration as decoded (a raw AAC stream has no length field)
    std::string probe(const std::string& bytes, const std::string& name)
    {
        const std::string path = dir.file(name);
        testSupport::writeFile(path, bytes);
        const std::string decoded = path + ".wav";
        // The commands are chained with &&, so if probing or decoding fails the duration line is
        // missing and durationOf reports -1.
        return shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 '" + path +
                     "' && ffmpeg -v error -y -i '" + path + "' '" + decoded +
                     "' && ffprobe -v error -show_entries format=duration -of default=nw=1 '" + decoded + "'");
    }
    static double durationOf(const std::string& probed)
    {
        const std::size_t at = probed.find("duration=");
        // 9 is the length of "duration=", and atof stops at the end of the number. The -1 for a
        // missing field is far from each length the tests expect.
        return at == std::string::npos ? -1 : std::atof(probed.c_str() + at + 9);
    }

    tempFolder dir;
    // Initialized from dir, so it has to stay below it.
    std::string tmp = dir.file("tmp");
    broadcastStallManager stalls;
    // Broadcasters register with the global stall manager on construction, so it must be in place
    // before the senders further down are built, and removed only after they are gone. The order
    // of these members ensures both.
    testSupport::scopedGlobal<broadcastStallManager> stallsInstalled{gBroadcastStallManager, &stalls};
    dspManager dsp;
    testSupport::scopedGlobal<dspManager> dspInstalled{gDspManager, &dsp};
    recordingSender senders[3];
};

TEST_F(SpecialFileConverter, EachVersion21EndpointGetsItsOwnEncoding)
{
    const std::string wav = dir.file("intro.wav");
    // The source rate of 22050 Hz matches neither endpoint, so both encodings need resampling, and
    // the second one also a mix down to mono.
    ASSERT_TRUE(run("sox -q -n -r 22050 -c 2 -b 16 '" + wav + "' synth 3 sine 440 vol 0.5"));
    Tthread<specialFileConverter> converter(station(), lookup());
    converter.start();
    // Messages are handled in the order they are queued. With the stop in last place, join returns
    // only after the intro has been converted and the backup cleared.
    converter.queueMessage({specialFileConverter::convertAction, uniString::utf8(wav), specialFileConverter::introFile});
    // An empty path asks for the special file of this type to be removed, not for a conversion.
    converter.queueMessage({specialFileConverter::convertAction, uniString::utf8(), specialFileConverter::backupFile});
    converter.queueMessage({specialFileConverter::stopAction, uniString::utf8(), 0});
    converter.join();

    // Must end the test on failure, because the first element is read further down.
    ASSERT_EQ(senders[0].files.size(), 1u);
    EXPECT_TRUE(senders[1].files.empty());
    ASSERT_EQ(senders[2].files.size(), 1u);
    EXPECT_EQ(senders[0].files[0].first, static_cast<uint32_t>(specialFileConverter::introFile));
    const std::string mp3 = probe(senders[0].files[0].second, "out0.mp3");
    for (const char* field : {"codec_name=mp3", "sample_rate=44100", "channels=2"})
        EXPECT_NE(mp3.find(field), std::string::npos) << mp3;
    // The tolerance of 0.1 seconds allows for the padding an encoder adds at both ends.
    EXPECT_NEAR(durationOf(mp3), 3.0, 0.1);
    const std::string aac = probe(senders[2].files[0].second, "out2.aac");
    for (const char* field : {"codec_name=aac", "sample_rate=32000", "channels=1"})
        EXPECT_NE(aac.find(field), std::string::npos) << aac;
    EXPECT_NEAR(durationOf(aac), 3.0, 0.1);
    // the empty path cleared the backup on both, and nothing is left behind
    EXPECT_EQ(senders[0].clears, std::vector<uint32_t>{0});
    EXPECT_TRUE(senders[1].clears.empty());
    EXPECT_EQ(senders[2].clears, std::vector<uint32_t>{0});
    EXPECT_TRUE(temporaries().empty());
}

// the manager refused endpoint 1 (an encoder name that does not exist): it has no sender, and the
// others still get their files
TEST_F(SpecialFileConverter, ARefusedEndpointIsLeftOutAndTheOthersAreConverted)
{
    const std::string wav = dir.file("intro.wav");
    ASSERT_TRUE(run("sox -q -n -r 22050 -c 2 -b 16 '" + wav + "' synth 2 sine 440 vol 0.5"));
    // The middle endpoint has the protocol that does receive files, so only its missing sender can
    // keep it out.
    const std::list<endpointConfig> endpoints{endpoint(3, "mp3", 44100, 2, 128000), endpoint(3, "aac", 44100, 2, 128000),
                                              endpoint(3, "aacp", 32000, 1, 96000)};
    // Positions still count the refused endpoint: the third entry asks for index 2, not 1. If the
    // converter renumbered the rest, the AAC file would go astray.
    Tthread<specialFileConverter> converter(endpoints, [this](std::size_t i) -> baseBroadcaster* {
        return i == 1 ? nullptr : &senders[i];
    });
    converter.start();
    converter.queueMessage({specialFileConverter::convertAction, uniString::utf8(wav), specialFileConverter::introFile});
    converter.queueMessage({specialFileConverter::stopAction, uniString::utf8(), 0});
    converter.join();

    EXPECT_EQ(senders[0].files.size(), 1u);
    EXPECT_TRUE(senders[1].files.empty());
    EXPECT_EQ(senders[2].files.size(), 1u);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(SpecialFileConverter, LargeFlacBlocksGoInSlices)
{
    // one 65535-sample block at 8 kHz mono becomes far more than the resample buffer at 48 kHz stereo
    const std::string wav = dir.file("low.wav");
    const std::string flac = dir.file("low.flac");
    // --lax permits blocks this large. Going from 8 to 48 kHz makes six frames out of one, so a
    // full block becomes 393210 frames, or 786420 samples in stereo. The 20 seconds are 160000
    // samples: two full blocks and a shorter third.
    ASSERT_TRUE(run("sox -q -n -r 8000 -c 1 -b 16 '" + wav + "' synth 20 sine 300 vol 0.5 && flac -s --lax -b 65535 -o '" +
                    flac + "' '" + wav + "'"));
    specialFileConverter converter({endpoint(3, "mp3", 48000, 2, 128000)}, lookup());
    channelCapture log;
    // The converter is called directly on the test's own thread here, so the results are complete
    // as soon as the call returns.
    EXPECT_TRUE(converter.handleMessage({specialFileConverter::convertAction, uniString::utf8(flac), 1}));
    // The message is evaluated only when the check fails, so reading the first problem never
    // touches an empty list.
    EXPECT_TRUE(log.problems().empty()) << log.problems()[0].text;
    ASSERT_EQ(senders[0].files.size(), 1u);
    const std::string out = probe(senders[0].files[0].second, "flac.mp3");
    for (const char* field : {"codec_name=mp3", "sample_rate=48000", "channels=2"})
        EXPECT_NE(out.find(field), std::string::npos) << out;
    // A slice that was lost or written twice would show up as a wrong length.
    EXPECT_NEAR(durationOf(out), 20.0, 0.1);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(SpecialFileConverter, AFailedFileLeavesNothingAndTheNextGoesOn)
{
    const std::string a = dir.file("a.mp3"), b = dir.file("b.mp3"), mixed = dir.file("mixed.mp3");
    // Joining a 44100 Hz and a 22050 Hz MP3 gives a file that starts out well and changes its rate
    // in the middle, when output has already been produced.
    ASSERT_TRUE(run("sox -q -n -r 44100 -c 2 -b 16 '" + dir.file("a.wav") + "' synth 2 sine 440 && "
                    "sox -q -n -r 22050 -c 2 -b 16 '" + dir.file("b.wav") + "' synth 2 sine 440 && "
                    "lame --quiet '" + dir.file("a.wav") + "' '" + a + "' && lame --quiet '" + dir.file("b.wav") + "' '" +
                    b + "' && cat '" + a + "' '" + b + "' > '" + mixed + "'"));
    const std::string longWav = dir.file("long.wav");
    // Ten minutes of audio give the stop time to arrive while decoding is still going on.
    ASSERT_TRUE(run("sox -q -n -r 44100 -c 2 -b 16 '" + longWav + "' synth 600 sine 440"));
    const std::string unknown = dir.file("intro.xyz");
    testSupport::writeFile(unknown, "not audio");
    // The error is the text behind the log prefix. When stopWhileDecoding is set, a second thread
    // raises the stop flag during the conversion.
    struct failureCase {
        const char* what;
        std::string path;
        std::string error;
        bool stopWhileDecoding;
    };
    const failureCase cases[] = {
        {"the rate changes", mixed, "diskFunc frequency mismatch", false},
        {"no decoder", unknown, "Could not find a decoder for file " + unknown, false},
        {"a stop while decoding", longWav, "Killed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The senders belong to the fixture and still hold the good file of the round before.
        for (auto& s : senders)
            s.files.clear();
        specialFileConverter converter(station(), lookup());
        channelCapture log;
        std::thread stopper;
        if (c.stopWhileDecoding)
            stopper = std::thread([this] {
                // The first temporary file shows that the conversion has begun. A stop raised
                // earlier would test a different path.
                testSupport::waitUntil([this] { return !temporaries().empty(); }, std::chrono::seconds(20));
                setStopRequested(true);
            });
        // The result says whether the thread should go on, not whether the conversion worked, so a
        // failed file still gives true.
        EXPECT_TRUE(converter.handleMessage({specialFileConverter::convertAction, uniString::utf8(c.path), 1}));
        // Only the stop case starts a thread, and joining one that was never started would throw.
        if (stopper.joinable())
            stopper.join();
        // Cleared only after the join, when the other thread can no longer raise it. Left set, it
        // would end the good conversion below as well.
        setStopRequested(false);
        // Comparing the whole list requires exactly one error, so a failure reported twice would
        // be noticed too.
        EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[SPECIALFILECONVERTER] " + c.error});
        for (auto& s : senders)
            EXPECT_TRUE(s.files.empty());
        EXPECT_TRUE(temporaries().empty());
        // the thread would take the next message: a good file still converts
        const std::string wav = dir.file("good.wav");
        ASSERT_TRUE(run("sox -q -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1 sine 440"));
        EXPECT_TRUE(converter.handleMessage({specialFileConverter::convertAction, uniString::utf8(wav), 1}));
        // The lists were emptied at the start of the round and the failed file added nothing, so
        // the count is 1.
        EXPECT_EQ(senders[0].files.size(), 1u);
    }
}

TEST_F(SpecialFileConverter, NothingToDoWithoutVersion21Endpoints)
{
    specialFileConverter converter({endpoint(1, "mp3", 44100, 2, 128000), endpoint(2, "mp3", 44100, 2, 128000)},
                                   lookup());
    channelCapture log;
    // The path need not exist: with no endpoint to serve, the converter is expected to log a
    // warning and no error about a file.
    EXPECT_TRUE(converter.handleMessage({specialFileConverter::convertAction, uniString::utf8("/m/x.mp3"), 1}));
    EXPECT_TRUE(converter.handleMessage({specialFileConverter::convertAction, uniString::utf8(), 1}));
    // An unknown action gets a warning and does not end the thread; of the four calls only the
    // stop returns false.
    EXPECT_TRUE(converter.handleMessage({7, uniString::utf8(), 1}));
    EXPECT_FALSE(converter.handleMessage({specialFileConverter::stopAction, uniString::utf8(), 0}));
    // The two convert messages bring one warning between them and the unknown action the other.
    // The parentheses around the vector are needed because the macro would otherwise split its
    // arguments at the comma inside the braces.
    EXPECT_EQ(log.ofType('W'), (std::vector<std::string>{"[SPECIALFILECONVERTER] No Zintaro (Quelmar 2) endpoints",
                                                         "[SPECIALFILECONVERTER] Unknown action code."}));
    for (auto& s : senders) {
        EXPECT_TRUE(s.files.empty());
        EXPECT_TRUE(s.clears.empty());
    }
}

} // namespace
