/*
 * Turns 16-bit PCM into ADTS frames through the MPEG4ENC codec. setup opens the codec and learns
 * how many samples one call takes; after that both ways of encoding convert PCM to float behind
 * the m_carried samples already waiting, and empty the carry when a call is handed over. The
 * threaded way goes through encoderLoop::run and outlives a codec error, while demand_process runs
 * on the caller's thread and throws. Both share the codec, the float buffer and the carry without
 * a lock, so one instance serves one way at a time.
 */
#include "audio/encoders/aac/aacenc.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "audio/encoders/aac/aacSettings.h"
#include "audio/encoders/framework/encoderLog.h"
#include "audio/encoders/framework/encoderLoop.h"
#include "audio/encoders/framework/encoderPolling.h"
#include "base/util/stopFlag.h"

namespace {

const char* const openFailure = "[AAC] Error opening AAC encoder instance";

// a failing codec in a running stream is reported at most this often
constexpr std::chrono::seconds failureReportInterval(10);

void routeKitMessage(void*, MPEG4ENC_MSG_LEVEL level, const char* text)
{
    logKitMessage("[AAC] ", level == MPEG4ENC_MSG_ERROR ? 'E' : level == MPEG4ENC_MSG_WARNING ? 'W' : 'I', text);
}

void installKitMessageRoute()
{
    // The handler is set without an encoder handle, so one installation serves all instances;
    // call_once also covers set-ups that run on several threads at once.
    static std::once_flag once;
    std::call_once(once, [] { MPEG4ENC_SetMessageHandler(routeKitMessage, nullptr); });
}

std::string valueText(MPEG4ENC_SETTING setting, uint32_t value)
{
    switch (setting) {
    case MPEG4ENC_SETTING_SAMPLE_RATE:
        return std::to_string(value) + " Hz";
    case MPEG4ENC_SETTING_BIT_RATE:
        return std::to_string(value) + " bits per second";
    default:
        return std::to_string(value);
    }
}

std::string settingName(MPEG4ENC_SETTING setting)
{
    switch (setting) {
    case MPEG4ENC_SETTING_SAMPLE_RATE:
        return "sample rate";
    case MPEG4ENC_SETTING_BIT_RATE:
        return "bit rate";
    case MPEG4ENC_SETTING_CHANNELS:
        return "channel count";
    case MPEG4ENC_SETTING_OBJECT_TYPE:
        return "object type";
    default:
        return "setting";
    }
}

void warnRefused(MPEG4ENC_SETTING setting, uint32_t value, uint32_t nearest)
{
    std::string line = "[AAC] The encoder cannot honour the " + settingName(setting) + " " +
                       valueText(setting, value);
    // A nearest value of 0 means that the codec has no substitute to offer.
    line += nearest ? "; nearest honoured: " + valueText(setting, nearest) : std::string("; none is honoured");
    encoderLog().warning(line);
}

} // namespace

void aacenc::kitCloser::operator()(MPEG4ENC_HANDLE h) const
{
    // The library wants the address of a handle, so it gets that of the local copy; unique_ptr
    // calls this for a non-null handle only.
    MPEG4ENC_Close(&h);
}

aacenc::aacenc(bool registerWithDistributor, uint32_t sampleRate, uint32_t channels, uint32_t bitRate)
    : encoderBase(registerWithDistributor, static_cast<int>(sampleRate), static_cast<int>(channels)),
      m_sampleRate(sampleRate), m_channels(channels), m_bitRate(bitRate)
{
}

aacenc::~aacenc() = default;

void aacenc::setup()
{
    // runThread calls setup again on an encoder that may already be open, and that second call
    // must keep the running codec.
    if (m_kit) return;
    installKitMessageRoute();

    // Object type and channel mode are both derived from this one rounded value so that they
    // agree: stereo at 32000 bits per second gives 32, hence type 29 with mode 64.
    const int32_t kbps = static_cast<int32_t>(m_bitRate / 1000);
    MPEG4ENC_CONFIG config{};
    config.objectType = aacObjectTypeForBitrate(kbps);
    config.bitRate = m_bitRate;
    config.bitRateMode = MPEG4ENC_BITRATE_CONSTANT;
    config.transport = MPEG4ENC_TRANSPORT_ADTS;
    config.channelMode = aacChannelMode(m_channels, kbps);
    config.sampleRate = m_sampleRate;
    config.quality = MPEG4ENC_QUALITY_HIGH;
    config.bandwidth = MPEG4ENC_BANDWIDTH_AUTO;
    config.frameLength = MPEG4ENC_FRAME_LENGTH;
    config.crcProtection = MPEG4ENC_CRC_OFF;

    MPEG4ENC_HANDLE raw = nullptr;
    if (MPEG4ENC_Configure(&raw, &config) != MPEG4ENC_OK) {
        // No kitHandle owns the handle yet, so this failure path has to close it by hand.
        MPEG4ENC_Close(&raw);
        if (m_channels != 1 && m_channels != 2)
            warnRefused(MPEG4ENC_SETTING_CHANNELS, m_channels, m_channels < 1 ? 1 : 2);
        else
            encoderLog().warning("[AAC] The encoder refuses the configuration of " + std::to_string(m_bitRate) +
                                " bits per second at " + std::to_string(m_sampleRate) + " Hz");
        throw std::runtime_error(openFailure);
    }
    // From here on each throw closes the codec through this local owner.
    kitHandle kit(raw);

    MPEG4ENC_INFO info{};
    const MPEG4ENC_ERROR opened = MPEG4ENC_Open(&raw, &info);
    if (opened != MPEG4ENC_OK) {
        if (opened == MPEG4ENC_ERR_REFUSED_SETTING)
            warnRefused(static_cast<MPEG4ENC_SETTING>(info.refusedSetting), info.refusedValue, info.nearestValue);
        throw std::runtime_error(openFailure);
    }

    // Callers see an allocation failure as the same open error as a codec refusal.
    try {
        m_floatInput = std::make_unique<float[]>(info.nSamplesIn);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(openFailure);
    }
    m_samplesPerCall = info.nSamplesIn;
    m_objectType = info.objectType;
    m_codecDelaySamples = info.delay;
    // A reported rate of 0 keeps the configured one, so no warning about a changed rate follows.
    m_streamBitRate = info.bitRate ? info.bitRate : m_bitRate;
    if (m_streamBitRate != m_bitRate)
        encoderLog().warning("[AAC] The bit rate " + std::to_string(m_bitRate) + " bits per second is coded as " +
                             std::to_string(m_streamBitRate) + " bits per second at " + std::to_string(m_sampleRate) +
                             " Hz");
    // The member is filled last: after a failed set-up it stays empty, so setup can be tried again
    // and demand_process refuses to encode.
    m_kit = std::move(kit);
}

// Logs the first failure at once and then at most one per interval. A suppressed failure leaves
// the time stamp alone, so a codec that keeps failing is still reported about every 10 seconds.
void aacenc::reportEncodeFailure(MPEG4ENC_ERROR code, const MPEG4ENC_AUINFO& au)
{
    const auto now = std::chrono::steady_clock::now();
    if (m_failureReported && now - m_lastFailureReport < failureReportInterval) return;
    m_failureReported = true;
    m_lastFailureReport = now;
    encoderLog().error("[AAC] Encoding failed, code=" + std::to_string(code) +
                      " library code=" + std::to_string(au.libraryError));
}

int aacenc::operator()()
{
    return encoderLoop::guarded(
        [this] { runThread(); },
        [](const char* what) { encoderLog().error(what ? what : "operator() Unknown exception"); },
        [this] {
            // an encoder that gave up must not hold back decoding for the other endpoints
            if (!stopRequested()) {
                // Caught here so that the exit line below is still logged. After a stop request
                // this step is skipped and the base destructor unregisters instead.
                try {
                    unregisterFromDistributor();
                } catch (const std::exception& e) {
                    encoderLog().error(e.what());
                }
            }
            encoderLog().info("[AAC] Exiting encoder thread");
        });
}

void aacenc::runThread()
{
    if (stopRequested()) return;
    setup();
    if (m_kit) encoderLog().info("[AAC] AAC setup complete");
    m_carried = 0;
    encoderLoop::run(*this, m_ring, *this, threadOutputBytes, [this](uint64_t frames) { setHeldFrames(frames); });
}

uint32_t aacenc::pcmSamplesWanted(uint64_t availableBytes) const
{
    // Limited by the piece size, the PCM at hand and the room left in the call. With 2048 samples
    // per call, 500 carried and 1000 bytes available, 500 samples are taken, not the 1548 that
    // would fit.
    return static_cast<uint32_t>(
        std::min<uint64_t>(std::min(threadPieceBytes, availableBytes) / 2, m_samplesPerCall - m_carried));
}

uint64_t aacenc::tookPcm(uint32_t samples)
{
    m_carried += samples;
    // The carry counts samples of all channels while held audio is counted in frames: 1024 carried
    // stereo samples are 512 frames. The lower bound of 1 avoids a division by zero.
    return m_carried / std::max<uint32_t>(1, m_channels);
}

uint32_t aacenc::code(uint8_t* output, uint32_t capacity, const encoderPass&)
{
    uint32_t consumed = 0;
    uint32_t produced = 0;
    MPEG4ENC_AUINFO au{};
    const MPEG4ENC_ERROR rc = MPEG4ENC_Encode(m_kit.get(), m_floatInput.get(), m_carried, &consumed,
                                              &m_samplesPerCall, output, capacity, &produced, &au);
    // Emptied whatever the result: a block the codec failed on is dropped, not offered again.
    m_carried = 0;
    if (rc != MPEG4ENC_OK) {
        // With nothing produced the loop writes nothing to the ring and goes on with the next
        // block.
        produced = 0;
        reportEncodeFailure(rc, au);
    }
    return produced;
}

std::string aacenc::ringWriteFailure() const
{
    return "operator() internal error, m_circBuff.write(out,length) != length";
}

// Codes each call that the input completes and keeps the remainder in m_carried for the next
// invocation, so a return of 0 can simply mean that no call was full yet. Input shorter than one
// sample drains the codec instead. The output pointer and the remaining space advance together,
// and failures are thrown, so bytes coded earlier in the same invocation go unreported.
uint64_t aacenc::demand_process(const int16_t* input, uint64_t inputBytes, uint8_t* output, uint64_t capacity)
{
    auto fail = [](const char* what) { return std::runtime_error(std::string("demand_process") + what); };
    if (capacity == 0) throw fail(" output buffer overflow");
    if (!m_kit) throw fail(" encoding failure");

    uint64_t remaining = capacity;
    uint64_t total = 0;
    uint32_t produced = 0;
    uint32_t consumed = 0;
    MPEG4ENC_AUINFO au{};
    // The codec counts output space in 32 bits, so a larger capacity is offered in capped
    // portions.
    const auto room = [&remaining] { return static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX)); };

    if (inputBytes / 2 == 0) {
        // the carried partial call first, then the codec's delay
        uint32_t offered = m_carried;
        m_carried = 0;
        for (;;) {
            produced = room();
            const MPEG4ENC_ERROR rc = MPEG4ENC_Encode(m_kit.get(), m_floatInput.get(), offered, &consumed,
                                                      &m_samplesPerCall, output, room(), &produced, &au);
            // Tested before the subtraction below, which would wrap around in unsigned arithmetic.
            if (produced > remaining) throw fail(" buffer overflow");
            // a failing codec must not pass for a drained one
            if (rc != MPEG4ENC_OK) throw fail(" encoding failure");
            // Both must be zero: the call that takes the carried samples may yield nothing while
            // the codec still holds delayed audio.
            if (produced == 0 && offered == 0) return total;
            offered = 0;
            remaining -= produced;
            // Another call is needed to learn that the codec is empty, and that needs space.
            // Draining 1000 bytes into a buffer of exactly 1000 therefore throws.
            if (remaining == 0) throw fail(" output buffer overflow");
            output += produced;
            total += produced;
        }
    }

    const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
    uint64_t samplesLeft = inputBytes / 2;
    while (samplesLeft > 0) {
        // With 2048 samples per call and 500 carried, an input of 2000 samples first takes 1548
        // and codes a call, then carries the other 452.
        const uint32_t samples = static_cast<uint32_t>(std::min<uint64_t>(samplesLeft, m_samplesPerCall - m_carried));
        encoderPolling::toFloat(in, samples, m_floatInput.get() + m_carried);
        in += 2ull * samples;
        samplesLeft -= samples;
        m_carried += samples;
        // The call could not be filled, so the input is used up; its samples wait for the next
        // invocation or the drain.
        if (m_carried < m_samplesPerCall) break;

        produced = 0;
        const MPEG4ENC_ERROR rc = MPEG4ENC_Encode(m_kit.get(), m_floatInput.get(), m_carried, &consumed,
                                                  &m_samplesPerCall, output, room(), &produced, &au);
        m_carried = 0;
        if (rc != MPEG4ENC_OK) throw fail(" encoding failure");
        if (produced > remaining) throw fail(" buffer overflow");
        total += produced;
        // Returning before the space check lets the last call fill the output exactly; a full
        // buffer is an error only while input is left.
        if (samplesLeft == 0) return total;
        remaining -= produced;
        if (remaining == 0) throw fail(" output buffer overflow");
        output += produced;
    }
    return total;
}
