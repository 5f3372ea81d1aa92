#pragma once
// A scripted sound device behind the capture seam. The test keeps the shared state: it scripts the
// open and the set-ups, hands out frames of a counter pattern (every sample holds its own index in
// the stream, so its frame and channel) in reads of odd sizes, makes reads give 0 bytes or fail, and
// reads back what the capture did with the device.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/capture/captureDevice.h"

namespace captureTest {

// one set-up's answer
struct fakeSetup {
    int error = 0;
    int granted = -1; // -1: what was asked
};
struct fakeScript {
    int openError = 0;
    fakeSetup format;
    fakeSetup channels;
    fakeSetup sampleRate;
};

class fakeDeviceState {
public:
    explicit fakeDeviceState(fakeScript answers = fakeScript()) : m_script(answers) {}

    captureDeviceFactory factory();

    // the next so many frames of the pattern become readable, in frames of this many channels
    void deliver(uint64_t frames, int channels);
    // every read from now on gives 0 bytes at once
    void giveNothing();
    // every read from now on fails with this errno
    void failReads(int error);

    int opens() const;
    int closes() const;
    bool isOpen() const;
    int reads() const;
    std::string openedPath() const;
    std::vector<int> askedRates() const;
    // true once every byte handed out was read and the capture asked for more
    bool drained() const;

    // called by the fake devices
    int open(const std::string& path);
    captureDevice::setupAnswer answer(fakeSetup fakeScript::*which, int asked);
    captureDevice::readAnswer read(void* into, std::size_t n, int waitMs);
    void close();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    fakeScript m_script;
    int m_opens = 0;
    int m_closes = 0;
    bool m_open = false;
    int m_reads = 0;
    std::string m_path;
    std::vector<int> m_askedRates;
    uint64_t m_available = 0; // bytes handed out, counted from the start of the pattern
    uint64_t m_readBytes = 0;
    bool m_askedAfterAll = false;
    bool m_nothing = false;
    int m_readError = 0;
    std::size_t m_nextSize = 0;
};

// the sample at an index of the pattern
int16_t patternSample(uint64_t index);

} // namespace captureTest
