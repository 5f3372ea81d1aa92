/*
 * Turns 16-bit PCM into MP3 along two paths that share one codec handle and one float buffer. On
 * the thread path, operator() runs setup and then the shared loop, which uses m_samplesLeft and
 * m_position to work through a refill and publishes the measured bit rate on the ring. On the
 * caller's path, demand_process converts and codes the input itself and needs setup to have run
 * before. Both use the buffer without a lock, so one object can serve only one of them at a time.
 */
#include "audio/encoders/mp3/mp3enc.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

#include "audio/encoders/framework/encoderLog.h"
#include "audio/encoders/framework/encoderLoop.h"
#include "audio/encoders/framework/encoderPolling.h"
#include "base/util/stopFlag.h"
#include "config/config.h"

namespace {

const char* const fatalThreadName = "MP3 encoder";

// Layer III streams exist at these rates only (MPEG-1, MPEG-2, MPEG-2.5)
const uint32_t layer3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// A tie goes to the higher rate, because the table ascends and the comparison accepts equality:
// 14000 lies 2000 from both 12000 and 16000 and gives 16000.
uint32_t nearestLayer3Rate(uint32_t rate)
{
    uint32_t best = layer3Rates[0];
    // The smaller value is subtracted from the larger, since an unsigned difference below zero
    // would wrap to a huge distance.
    auto distance = [rate](uint32_t r) { return r > rate ? r - rate : rate - r; };
    for (uint32_t r : layer3Rates)
        if (distance(r) <= distance(best)) best = r;
    return best;
}

// tells the log lines of several encoders of the same format apart
unsigned instanceNumber()
{
    static std::mutex lock;
    static std::mt19937 generator([] {
        try {
            return std::random_device{}();
        } catch (...) {
            // random_device may throw when it has no source to read; the clock still gives a seed,
            // which is enough for a log label.
            return static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
    }());
    // The statics are initialised thread-safely by the language, but each draw changes the
    // generator's state and needs the lock.
    std::lock_guard<std::mutex> guard(lock);
    return generator() % 1000000u;
}

std::string makePrefix(uint32_t rate, uint32_t channels, uint32_t bitRate)
{
    return "[MP3ENC] " + std::to_string(instanceNumber()) + "/" + std::to_string(rate) + "/" +
           std::to_string(channels) + "/" + std::to_string(bitRate);
}

void routeKitMessage(void*, IIS_Mp3sEnc_MsgLevel level, const char* text)
{
    logKitMessage("[MP3ENC] ",
                  level == IIS_MP3SENC_MSG_ERROR ? 'E' : level == IIS_MP3SENC_MSG_DEBUG ? 'D' : 'I', text);
}

void installKitMessageRoute()
{
    // The handler is registered without an encoder handle, so one registration serves every
    // instance, and call_once keeps setups on different threads from racing.
    static std::once_flag once;
    std::call_once(once, [] { IIS_Mp3sEnc_SetMessageHandler(routeKitMessage, nullptr); });
}

} // namespace

// The codec is not opened here; setup does that, and a setting the codec refuses fails there.
mp3enc::mp3enc(bool registerWithDistributor, uint32_t sampleRate, uint32_t channels, uint32_t bitRate,
               uint32_t quality, uint32_t mode)
    : encoderBase(registerWithDistributor, static_cast<int>(sampleRate), static_cast<int>(channels)),
      m_sampleRate(sampleRate), m_channels(channels), m_bitRate(bitRate), m_quality(quality), m_mode(mode),
      m_logPrefix(makePrefix(sampleRate, channels, bitRate))
{
}

mp3enc::~mp3enc()
{
    // Nothing was counted, so there is no rate to report, and the division below would be by zero.
    if (m_totalInputBytes == 0) return;
    // 128-bit intermediate: the product outgrows 64 bits only after years of streaming, but never wraps
    const uint64_t bps = static_cast<uint64_t>(static_cast<unsigned __int128>(m_totalOutputBytes) * 16u *
                                               m_sampleRate * m_channels / m_totalInputBytes);
    // Building or logging the line may throw, and an exception leaving a destructor would end the
    // program.
    try {
        encoderLog().info(m_logPrefix + " bIn=" + std::to_string(m_totalInputBytes) +
                         " bOut=" + std::to_string(m_totalOutputBytes) + " bps=" + std::to_string(bps) +
                         " Bps=" + std::to_string(bps / 8));
    } catch (...) {
    }
}

void mp3enc::warnRefused(int code) const
{
    std::string line = m_logPrefix + " The encoder cannot honour ";
    if (code == IIS_MP3SENC_ERR_SAMPLE_RATE)
        line += "the sample rate " + std::to_string(m_sampleRate) + " Hz; nearest honoured: " +
                std::to_string(nearestLayer3Rate(m_sampleRate)) + " Hz";
    else if (code == IIS_MP3SENC_ERR_CHANNELS)
        line += "the channel count " + std::to_string(m_channels) + "; nearest honoured: " +
                std::to_string(m_channels < 1 ? 1 : 2);
    else if (code == IIS_MP3SENC_ERR_INVALID_ARGUMENT && m_bitRate == 0)
        line += "the bit rate 0 bits per second";
    else
        line += "its settings";
    encoderLog().warning(line);
}

void mp3enc::warnReplacedBitRate() const
{
    encoderLog().warning(m_logPrefix + " The bit rate " + std::to_string(m_bitRate) +
                        " bits per second is not in the MPEG table at " + std::to_string(m_sampleRate) +
                        " Hz; the stream has " + std::to_string(m_streamBitRate) + " bits per second");
}

void mp3enc::setup()
{
    // A repeated call does nothing, so the thread can call setup even if the owner already has.
    if (m_kit) return;
    installKitMessageRoute();
    // not zeroed: each block's values are written before they are coded, most of it never
    if (!m_floatInput) m_floatInput.reset(new float[floatInputValues]);

    IIS_Mp3sEnc_LibInfo libInfo{};
    IIS_Mp3sEnc_GetLibInfo(&libInfo);
    encoderLog().info(m_logPrefix + " " + libInfo.library + " MP3 Encoder V" + libInfo.libraryVersion + " (build " +
                     libInfo.date + ")");

    IIS_Mp3sEnc_Handle raw = nullptr;
    const int code = IIS_Mp3sEnc_Open(&raw, m_sampleRate, m_bitRate, m_channels, m_quality, m_mode);
    // Owned from here on, so each throw below closes the handle; unique_ptr never passes a null
    // one to the closer.
    kitHandle kit(raw);
    if (code != IIS_MP3SENC_OK) {
        warnRefused(code);
        throw std::runtime_error("mp3Setup Error opening mp3 encoder instance. code=" + std::to_string(code));
    }
    IIS_Mp3sEnc_Info info{};
    // A failed query is not fatal: the configured bit rate stands in, and the codec delay stays 0.
    if (IIS_Mp3sEnc_GetInfo(kit.get(), &info) == IIS_MP3SENC_OK) {
        m_streamBitRate = info.bitRate;
        m_codecDelaySamples = info.codecDelay;
        if (info.bitRateReplaced) warnReplacedBitRate();
    } else {
        m_streamBitRate = m_bitRate;
    }
    if (IIS_Mp3sEnc_Init(kit.get(), &m_frameValue) != IIS_MP3SENC_OK)
        throw std::runtime_error("mp3Setup Error initializing mp3 encoder instance.");
    // Assigned last, so a non-null m_kit means that opening and initialising both succeeded; after
    // a failure the member is still null and setup can be tried again.
    m_kit = std::move(kit);
}

int mp3enc::operator()()
{
    return encoderLoop::guarded(
        [this] { runThread(); },
        [this](const char* what) {
            encoderLog().error(m_logPrefix + (what ? std::string(" ") + what : std::string(" Unknown exception")));
            setFatalStop(fatalThreadName);
        },
        [this] { encoderLog().info(m_logPrefix + " Exiting encoder thread"); });
}

void mp3enc::runThread()
{
    if (stopRequested()) return;
    setup();
    encoderLog().info(m_logPrefix + " mp3 setup complete");
    // Zero makes needsPcm true, so the first pass fetches PCM instead of coding the unfilled
    // buffer. The buffer exists only after setup, hence the order.
    m_samplesLeft = 0;
    m_position = m_floatInput.get();
    encoderLoop::run(*this, m_ring, *this, threadOutputBytes, [this](uint64_t frames) { setHeldFrames(frames); });
}

// A full refill of 65536 bytes is 32768 samples, which is half the float buffer and 16384 frames
// in stereo. The max keeps a channel count of 0 from dividing by zero.
uint64_t mp3enc::tookPcm(uint32_t samples)
{
    m_position = m_floatInput.get();
    m_samplesLeft = samples;
    return samples / std::max<uint32_t>(1, m_channels);
}

uint32_t mp3enc::code(uint8_t* output, uint32_t capacity, const encoderPass& pass)
{
    // Must be read before the codec lowers m_samplesLeft. It is 0 when this pass loaded fresh PCM,
    // otherwise what the previous pass left over.
    m_entrySamples = pass.loadedBytes ? 0 : m_samplesLeft;
    m_frameValue = 0;
    const uint32_t before = m_samplesLeft;
    uint32_t produced = 0;
    const int code = IIS_Mp3sEnc_EncodeFrame(m_kit.get(), m_position, &m_samplesLeft, &m_frameValue, capacity, output,
                                             &produced);
    if (code != IIS_MP3SENC_OK) throw std::runtime_error("operator() Encoding failed");
    // The codec reports what it left, so the difference is what it took. The min keeps the
    // unsigned result from wrapping should it ever report more than it was given.
    const uint32_t taken = before - std::min(m_samplesLeft, before);
    m_totalInputBytes += 2ull * taken;
    m_totalOutputBytes += produced;
    m_position += taken;
    return produced;
}

void mp3enc::coded(uint32_t bytes, const encoderPass& pass)
{
    // The rate is bits written divided by seconds of PCM taken. At 48 kHz stereo, 192000 bytes a
    // second, the first figure appears after about 5.2 seconds of audio.
    if (m_totalInputBytes > rateMeasureBytes) {
        const double pcmBytesPerSecond = 2.0 * m_sampleRate * m_channels;
        m_ring.setRate(static_cast<double>(m_totalOutputBytes) * 8.0 /
                       (static_cast<double>(m_totalInputBytes) / pcmBytesPerSecond));
    }
    if (gOptions.mp3encdebug())
        encoderLog().debug(m_logPrefix + " wait cycles=" + std::to_string(pass.inputWaits) +
                           " entry bytes=" + std::to_string(2ull * m_entrySamples) +
                           " bytes_loaded_from_link=" + std::to_string(pass.loadedBytes) +
                           " bytes generated=" + std::to_string(bytes) + " left=" + std::to_string(2ull * m_samplesLeft) +
                           " srfnf=" + std::to_string(m_frameValue) + " out wait cycles=" + std::to_string(pass.outputWaits));
}

std::string mp3enc::ringWriteFailure() const
{
    return "operator() internal error, m_circBuff.write(mp3_output_buffer,output_bytes) != output_bytes";
}

uint64_t mp3enc::demand_process(const int16_t* input, uint64_t inputBytes, uint8_t* output, uint64_t capacity)
{
    auto fail = [](const char* what) { return std::runtime_error(std::string("demand_process") + what); };
    if (capacity == 0) throw fail(" output buffer exceeded");
    if (!m_kit) throw fail(" Encoding failed");

    uint64_t remaining = capacity;
    uint64_t total = 0;
    // Captures remaining by reference, so each call gives the space left at that moment, capped
    // because the codec takes a 32-bit capacity.
    const auto room = [&remaining] { return static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX)); };

    // An odd last byte is half a sample and is dropped: 4609 becomes 4608, and a length of 1
    // drains like a length of 0.
    uint64_t inputLeft = inputBytes & ~uint64_t(1);
    if (inputLeft == 0) {
        for (;;) {
            m_frameValue = 0;
            uint32_t none = 0;
            uint32_t produced = 0;
            if (IIS_Mp3sEnc_EncodeFrame(m_kit.get(), m_floatInput.get(), &none, &m_frameValue, room(), output,
                                        &produced) != IIS_MP3SENC_OK)
                throw fail(" Encoding failed");
            total += produced;
            // A call without input that yields nothing means the codec's delay is empty.
            if (produced == 0) return total;
            remaining -= produced;
            // The drain ends only with a call that yields nothing, and that call needs room too,
            // so filling the output exactly counts as exceeding it here.
            if (remaining == 0) throw fail(" output buffer exceeded");
            output += produced;
        }
    }

    const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
    for (;;) {
        // refillBytes is even, so a piece never splits a sample, and its 32768 samples at most fit
        // the float buffer.
        const uint64_t piece = std::min<uint64_t>(inputLeft, refillBytes);
        uint32_t samplesLeft = static_cast<uint32_t>(piece / 2);
        encoderPolling::toFloat(in, samplesLeft, m_floatInput.get());
        in += piece;
        inputLeft -= piece;
        const float* position = m_floatInput.get();
        while (samplesLeft > 0) {
            m_frameValue = 0;
            const uint32_t before = samplesLeft;
            uint32_t produced = 0;
            if (IIS_Mp3sEnc_EncodeFrame(m_kit.get(), position, &samplesLeft, &m_frameValue, room(), output,
                                        &produced) != IIS_MP3SENC_OK)
                throw fail(" Encoding failed");
            total += produced;
            // Tested before the space check, so a last block that fills the output exactly still
            // succeeds.
            if (inputLeft == 0 && samplesLeft == 0) return total;
            remaining -= produced;
            if (remaining == 0) throw fail(" output buffer exceeded");
            output += produced;
            position += before - std::min(samplesLeft, before);
        }
    }
}
