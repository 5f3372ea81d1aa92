// Starting capture on a device that refuses: the exact error line, no capture, the device closed.

#include <fcntl.h>
#include <linux/soundcard.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/capture/capture.h"
#include "audio/capture/captureLog.h"
#include "tests/audio/capture/fakeCaptureDevice.h"
#include "tests/support/channelCapture.h"
#include "tests/support/tempFolder.h"

using captureTest::fakeDeviceState;
using captureTest::fakeScript;
using captureTest::fakeSetup;

namespace {

// Passed where captureWorld passes its djOnAir flag; here the answer is a fixed false.
bool noDJ() { return false; }

// One refused start and what it must leave behind. opens is also the expected number of closes,
// since a device that was opened must not stay open after the refusal.
struct refusal {
    const char* what;
    fakeScript answers;
    int32_t sampleRate;
    int32_t channels;
    std::string text; // after "[captureUnix] "
    int opens;
};

std::string errnoText(int error) { return std::strerror(error); }

// Scripts a single set-up and leaves the others granting what is asked. An error goes with granted
// -1, as in {EINVAL, -1}; a device that accepts but picks another value has error 0, as in {0,
// 48000} for a rate of 44100.
fakeScript granting(fakeSetup fakeScript::*which, int error, int granted) {
    fakeScript answers;
    answers.*which = {error, granted};
    return answers;
}

// The iterator's own descriptor on /proc/self/fd is in the count too. It is there in each call, so
// compare two results and don't use one as an absolute number.
int openDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

} // namespace

TEST(captureSetup, aRefusingDeviceIsLoggedWordForWordAndLeavesCaptureOff) {
    fakeScript missing;
    missing.openError = ENOENT;
    // opens is 0 for two reasons: the fake doesn't count an open that fails by script, and the
    // last three rows expect the format to be turned down before the device is touched, as their
    // script would let an open succeed.
    const std::vector<refusal> cases = {
        {"open fails", missing, 44100, 2, "Error opening audio device /dev/fake " + errnoText(ENOENT), 0},
        {"another format", granting(&fakeScript::format, 0, AFMT_U8), 44100, 2,
         "Audio card does not support 16 bit little endian data", 1},
        {"format refused", granting(&fakeScript::format, EINVAL, -1), 44100, 2,
         "Error setting format to 16 bit little endian " + errnoText(EINVAL), 1},
        {"fewer channels", granting(&fakeScript::channels, 0, 1), 44100, 2,
         "Audio device does not support 2 channels ", 1},
        {"channels refused", granting(&fakeScript::channels, EINVAL, -1), 44100, 1,
         "Error setting audio card to 1 channels " + errnoText(EINVAL), 1},
        {"48000 for 44100", granting(&fakeScript::sampleRate, 0, 48000), 44100, 2,
         "Audio device does not support sample rate 44100", 1},
        {"rate refused", granting(&fakeScript::sampleRate, EIO, -1), 22050, 2,
         "Error setting sample rate " + errnoText(EIO), 1},
        {"3 channels", {}, 44100, 3, "Unsupported capture format: 3 channels at 44100 Hz", 0},
        {"rate 0", {}, 0, 2, "Unsupported capture format: 2 channels at 0 Hz", 0},
        {"negative rate", {}, -8000, 1, "Unsupported capture format: 1 channels at -8000 Hz", 0},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the capture, which works on devices that point into this state.
        fakeDeviceState device(c.answers);
        testSupport::channelCapture log(captureLog());
        capture soundCapture(device.factory(), &noDJ);
        // The flag is a global, so a value left by another test could otherwise decide the check
        // below.
        captureActive = false;
        EXPECT_FALSE(soundCapture.start("/dev/fake", "line", c.sampleRate, c.channels));
        EXPECT_FALSE(captureActive);
        // Comparing the whole list also fails on a second error line, not just on a wrong text.
        EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[captureUnix] " + c.text});
        EXPECT_EQ(device.opens(), c.opens);
        EXPECT_EQ(device.closes(), c.opens);
        EXPECT_FALSE(device.isOpen());
    }
}

TEST(captureSetup, theOssDeviceOnRealPaths) {
    testSupport::tempFolder folder;
    const std::string regular = folder.write("not-a-device.raw", std::string(64, '\0'));
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // These paths can be opened, but they are no sound devices: the first set-up request, the
    // format, is what fails, with ENOTTY.
    const std::string notADevice = "Error setting format to 16 bit little endian " + errnoText(ENOTTY);
    struct realPath {
        std::string path;
        std::string text;
    };
    // a FIFO without a writer would hold a blocking open for ever
    const std::vector<realPath> cases = {
        {"/nope", "Error opening audio device /nope No such file or directory"},
        {regular, notADevice},
        {"/dev/null", notADevice},
        {fifo, notADevice},
    };
    for (const realPath& c : cases) {
        SCOPED_TRACE(c.path);
        testSupport::channelCapture log(captureLog());
        // Counted after the log is set up and again after the inner block, so the capture's
        // destructor has run by then and any descriptor it still held shows as a difference.
        const int descriptorsBefore = openDescriptors();
        {
            capture soundCapture(&makeCaptureDevice, &noDJ);
            EXPECT_FALSE(soundCapture.start(c.path, "", 44100, 2));
            EXPECT_FALSE(captureActive);
        }
        // The path was announced once before the refusal, even for the one that doesn't exist.
        EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[captureUnix] " + c.text});
        EXPECT_EQ(log.ofType('I'), std::vector<std::string>{"[captureUnix] Opening audio device " + c.path});
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
}
