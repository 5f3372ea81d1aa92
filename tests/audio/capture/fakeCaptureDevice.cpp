/*
 * Plays a sound device to the capture code while a test steers it from another thread. The devices
 * made by the factory hold nothing themselves and forward each call to one shared fakeDeviceState,
 * so counters and script carry over from one opening to the next. The capture thread waits in
 * read() on m_changed; deliver() and failReads() change the state under m_lock and then wake it.
 * No audio is stored: each byte is computed from its position in the stream, so a test can tell a
 * lost or shifted byte by its value.
 */
#include "tests/audio/capture/fakeCaptureDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace captureTest {

namespace {

// the sizes of successive reads: odd ones cut frames and samples apart
const std::size_t readSizes[] = {4093, 1, 3, 2, 4096, 517, 7, 2050, 5, 1021};

// Points to the test's state without owning it, so destroying a device leaves its counters
// readable.
class fakeCaptureDevice : public captureDevice {
public:
    explicit fakeCaptureDevice(fakeDeviceState& state) : m_state(&state) {}

    int open(const std::string& path) override { return m_state->open(path); }
    setupAnswer setFormat(int format) override { return m_state->answer(&fakeScript::format, format); }
    setupAnswer setChannels(int channels) override {
        return m_state->answer(&fakeScript::channels, channels);
    }
    setupAnswer setSampleRate(int sampleRate) override {
        return m_state->answer(&fakeScript::sampleRate, sampleRate);
    }
    readAnswer read(void* into, std::size_t n, int waitMs) override { return m_state->read(into, n, waitMs); }
    void close() override { m_state->close(); }

private:
    fakeDeviceState* m_state;
};

} // namespace

// Wraps every 65536 samples and passes through the negative range: index 40000 gives -25536.
int16_t patternSample(uint64_t index) { return static_cast<int16_t>(static_cast<uint16_t>(index & 0xFFFF)); }

captureDeviceFactory fakeDeviceState::factory() {
    // the test's state outlives every capture it makes
    return [this] { return std::make_unique<fakeCaptureDevice>(*this); };
}

// Adds to what is already waiting: 1000 frames of 2 channels make 4000 more bytes readable.
void fakeDeviceState::deliver(uint64_t frames, int channels) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_available += frames * static_cast<uint64_t>(channels) * 2;
        // Cleared so that drained() speaks of the new bytes and not of a wait that began before
        // them.
        m_askedAfterAll = false;
    }
    m_changed.notify_all();
}

// Doesn't wake a read that is already waiting; the reads that start afterwards return at once.
// open() clears the flag, so it has to be set after the start to have an effect.
void fakeDeviceState::giveNothing() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nothing = true;
}

// A waiting read wakes and returns the error. It stays for later reads until open() clears it.
void fakeDeviceState::failReads(int error) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_readError = error;
    }
    m_changed.notify_all();
}

int fakeDeviceState::opens() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_opens;
}

int fakeDeviceState::closes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closes;
}

bool fakeDeviceState::isOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_open;
}

int fakeDeviceState::reads() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reads;
}

std::string fakeDeviceState::openedPath() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}

std::vector<int> fakeDeviceState::askedRates() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_askedRates;
}

bool fakeDeviceState::drained() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_askedAfterAll;
}

int fakeDeviceState::open(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A scripted failure returns before anything changes, so it isn't counted and leaves no path.
    if (m_script.openError != 0) return m_script.openError;
    ++m_opens;
    m_open = true;
    m_path = path;
    // a device opened again starts its pattern again
    m_available = m_readBytes = 0;
    // Errors and silence end with a new opening, while the counters, the asked rates and the place
    // in the read sizes go on.
    m_readError = 0;
    m_nothing = false;
    return 0;
}

// The member pointer picks the scripted set-up, so one function serves all three. Just the rates
// are recorded.
captureDevice::setupAnswer fakeDeviceState::answer(fakeSetup fakeScript::*which, int asked) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (which == &fakeScript::sampleRate) m_askedRates.push_back(asked);
    const fakeSetup& scripted = m_script.*which;
    captureDevice::setupAnswer answer;
    answer.error = scripted.error;
    answer.granted = scripted.granted == -1 ? asked : scripted.granted;
    return answer;
}

captureDevice::readAnswer fakeDeviceState::read(void* into, std::size_t n, int waitMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Counted on entry, so reads() includes a read that is still waiting.
    ++m_reads;
    captureDevice::readAnswer answer;
    // An error goes before silence, and silence before data that may still be waiting.
    if (m_readError != 0) {
        answer.error = m_readError;
        return answer;
    }
    if (m_nothing) return answer;
    const auto ready = [this] { return m_available > m_readBytes || m_readError != 0; };
    // Set before the wait, so drained() can be true while this read is still blocked.
    if (!ready()) m_askedAfterAll = true;
    // The wait gives up the lock, which lets deliver() and failReads() in. A negative waitMs waits
    // without limit.
    if (waitMs < 0)
        m_changed.wait(lock, ready);
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), ready)) {
        answer.timedOut = true;
        return answer;
    }
    // failReads() ends the wait as well, and its error wins over bytes that came at the same time.
    if (m_readError != 0) {
        answer.error = m_readError;
        return answer;
    }
    const std::size_t size = readSizes[m_nextSize++ % (sizeof(readSizes) / sizeof(readSizes[0]))];
    // The smallest of the caller's room, the scripted size and what is left: with 4000 bytes
    // waiting and room for them, a size of 4093 gives 4000.
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>({n, size, m_available - m_readBytes}));
    uint8_t* bytes = static_cast<uint8_t*>(into);
    for (std::size_t i = 0; i < count; ++i) {
        // The position runs on across reads, so a read may begin inside a sample. Byte 4093 is the
        // high byte of sample 2046, as low bytes come first.
        const uint64_t at = m_readBytes + i;
        const uint16_t sample = static_cast<uint16_t>(patternSample(at / 2));
        bytes[i] = static_cast<uint8_t>(at % 2 == 0 ? sample & 0xFF : sample >> 8);
    }
    m_readBytes += count;
    answer.bytes = count;
    return answer;
}

void fakeDeviceState::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counts each call, even on a closed device, so closing twice shows up in closes().
    ++m_closes;
    m_open = false;
}

} // namespace captureTest
