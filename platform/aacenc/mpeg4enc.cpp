#include "platform/aacenc/mpeg4enc.h"

#include "platform/common/floatToPcm16.h"

#include <fdk-aac/aacenc_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/common/codecSetupLock.h"
#include "platform/common/pendingBytes.h"
#include "platform/common/messageRoute.h"

namespace {

struct aacLibrary;
std::mutex& codecMutex() { return codecSetupLock<aacLibrary>(); }
messageRoute<MPEG4ENC_MESSAGE_HANDLER>& route() { return routeOf<MPEG4ENC_MESSAGE_HANDLER>(); }

void notify(MPEG4ENC_MSG_LEVEL level, const char* text) { route().deliver(level, text); }

// Rates the codec has tables for; others are refused before the codec sees them
// (it divides by zero on some of them).
const uint32_t kSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000,
                                 32000, 44100, 48000, 64000, 88200, 96000};

bool knownSampleRate(uint32_t rate)
{
    return std::find(std::begin(kSampleRates), std::end(kSampleRates), rate) != std::end(kSampleRates);
}

struct codecSettings {
    uint32_t objectType = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitRate = 0;  // 0: the codec's own choice
    bool afterburner = false;
    uint32_t bandwidth = 0;
    bool crc = false;
};

uint32_t inputChannelsOfMode(uint32_t mode)
{
    switch (mode) {
    case MPEG4ENC_MODE_MONO: return 1;
    case MPEG4ENC_MODE_STEREO:
    case MPEG4ENC_MODE_PARAMETRIC_STEREO: return 2;
    case 3: case 4: case 5: case 6: return mode;
    case MPEG4ENC_MODE_7_1: return 8;
    default: return 0;
    }
}

AACENC_ERROR setParams(HANDLE_AACENCODER h, const codecSettings& s)
{
    struct { AACENC_PARAM param; UINT value; } params[] = {
        {AACENC_AOT, s.objectType},
        {AACENC_SAMPLERATE, s.sampleRate},
        {AACENC_CHANNELMODE, UINT(s.channels == 1 ? MODE_1 : MODE_2)},
        {AACENC_CHANNELORDER, 1},   // interleaved in WAV order
        {AACENC_BITRATEMODE, 0},    // constant bit rate
        {AACENC_TRANSMUX, TT_MP4_ADTS},
        {AACENC_SIGNALING_MODE, 0}, // implicit: the only signalling ADTS can carry
        {AACENC_AFTERBURNER, s.afterburner ? 1u : 0u},
        {AACENC_GRANULE_LENGTH, MPEG4ENC_FRAME_LENGTH},
        {AACENC_PROTECTION, s.crc ? 1u : 0u},
    };
    for (const auto& p : params) {
        AACENC_ERROR e = aacEncoder_SetParam(h, p.param, p.value);
        if (e != AACENC_OK)
            return e;
    }
    if (s.bitRate) {
        AACENC_ERROR e = aacEncoder_SetParam(h, AACENC_BITRATE, s.bitRate);
        if (e != AACENC_OK)
            return e;
    }
    if (s.bandwidth) {
        AACENC_ERROR e = aacEncoder_SetParam(h, AACENC_BANDWIDTH, s.bandwidth);
        if (e != AACENC_OK)
            return e;
    }
    return AACENC_OK;
}

void closeCodec(HANDLE_AACENCODER* h)
{
    if (!*h)
        return;
    std::lock_guard<std::mutex> g(codecMutex());
    aacEncClose(h);
    *h = nullptr;
}

// Opens and initialises the codec; on failure nothing stays allocated.
AACENC_ERROR openCodec(const codecSettings& s, HANDLE_AACENCODER* out)
{
    *out = nullptr;
    if (!knownSampleRate(s.sampleRate) || (s.channels != 1 && s.channels != 2))
        return AACENC_INVALID_CONFIG;
    std::lock_guard<std::mutex> g(codecMutex());
    HANDLE_AACENCODER h = nullptr;
    AACENC_ERROR e = aacEncOpen(&h, 0, s.channels);
    if (e != AACENC_OK)
        return e;
    e = setParams(h, s);
    if (e == AACENC_OK)
        e = aacEncEncode(h, nullptr, nullptr, nullptr, nullptr);
    if (e != AACENC_OK) {
        aacEncClose(&h);
        return e;
    }
    *out = h;
    return AACENC_OK;
}

bool codecAccepts(const codecSettings& s)
{
    HANDLE_AACENCODER h = nullptr;
    if (openCodec(s, &h) != AACENC_OK)
        return false;
    closeCodec(&h);
    return true;
}

// The honoured rate closest to the asked one (the higher on a tie), 0 when none is.
uint32_t nearestAcceptedRate(codecSettings s)
{
    const uint32_t asked = s.sampleRate;
    uint32_t best = 0;
    for (uint32_t rate : kSampleRates) {
        s.sampleRate = rate;
        if (!codecAccepts(s))
            continue;
        auto distance = [asked](uint32_t r) { return r > asked ? r - asked : asked - r; };
        if (best == 0 || distance(rate) <= distance(best))
            best = rate;
    }
    return best;
}

}  // namespace

struct MPEG4ENC_ENCODER {
    MPEG4ENC_CONFIG config{};
    codecSettings settings;
    HANDLE_AACENCODER codec = nullptr;
    bool drained = false;     // the codec was flushed and must be reopened before new input
    bool fed = false;         // input arrived since the codec was opened
    int drainFramesLeft = -1; // frames of the drain still to encode, -1 before it begins
    uint32_t samplesPerCall = 0;
    uint32_t delay = 0;       // codec delay in samples per channel
    // The codec is only ever handed whole frames (HE-AAC v2 comes out corrupted otherwise):
    // input gathers here until a frame is complete.
    std::vector<INT_PCM> frame;
    size_t framed = 0;            // values of `frame` in use
    std::vector<uint8_t> scratch; // one access unit that cannot go straight to the caller
    pendingBytes pending;

    ~MPEG4ENC_ENCODER() { closeCodec(&codec); }

    bool nothingPending() const { return pending.empty(); }

    // Hands the first `nIn` values of the frame to the codec. The access unit goes straight
    // into the caller's space when nothing waits before it and it surely fits, into
    // `pending` otherwise.
    AACENC_ERROR runCodec(int nIn, uint8_t* output, uint32_t capacity, uint32_t* written, int* produced)
    {
        const bool direct = nothingPending() && capacity - *written >= scratch.size();
        uint8_t* target = direct ? output + *written : scratch.data();
        const size_t room = direct ? capacity - *written : scratch.size();

        void* inBufs[] = {frame.data()};
        INT inIds[] = {IN_AUDIO_DATA};
        INT inSizes[] = {INT(size_t(nIn) * sizeof(INT_PCM))};
        INT inElSizes[] = {INT(sizeof(INT_PCM))};
        AACENC_BufDesc inDesc = {1, inBufs, inIds, inSizes, inElSizes};

        void* outBufs[] = {target};
        INT outIds[] = {OUT_BITSTREAM_DATA};
        INT outSizes[] = {INT(std::min<size_t>(room, INT32_MAX))};
        INT outElSizes[] = {1};
        AACENC_BufDesc outDesc = {1, outBufs, outIds, outSizes, outElSizes};

        AACENC_InArgs inArgs{};
        inArgs.numInSamples = nIn;
        AACENC_OutArgs outArgs{};
        AACENC_ERROR e = aacEncEncode(codec, &inDesc, &outDesc, &inArgs, &outArgs);
        *produced = 0;
        if (e == AACENC_OK && outArgs.numOutBytes > 0) {
            *produced = outArgs.numOutBytes;
            if (direct) {
                *written += uint32_t(outArgs.numOutBytes);
            } else {
                pending.append(scratch.data(), size_t(outArgs.numOutBytes));
            }
        }
        if (e == AACENC_OK) {
            // what the codec did not take moves to the front for the next call
            const size_t taken = size_t(std::min(std::max(outArgs.numInSamples, 0), nIn));
            std::memmove(frame.data(), frame.data() + taken, (size_t(nIn) - taken) * sizeof(INT_PCM));
            framed = size_t(nIn) - taken;
        }
        return e;
    }

    // Fills the frame from the input and encodes every frame completed.
    AACENC_ERROR take(const float* input, uint32_t nSamples, uint8_t* output, uint32_t capacity,
                      uint32_t* written, MPEG4ENC_AUINFO& au)
    {
        fed = fed || nSamples > 0;
        while (nSamples > 0) {
            const size_t n = std::min<size_t>(nSamples, frame.size() - framed);
            floatToPcm16(input, n, frame.data() + framed);
            framed += n;
            input += n;
            nSamples -= uint32_t(n);
            if (framed < frame.size())
                break;
            int produced = 0;
            AACENC_ERROR e = runCodec(int(framed), output, capacity, written, &produced);
            if (e != AACENC_OK)
                return e;
            if (produced > 0)
                ++au.accessUnits;
            if (framed == frame.size())  // the codec took nothing of a whole frame
                return AACENC_ENCODE_ERROR;
        }
        return AACENC_OK;
    }

    // One step of the drain, one access unit per step: the partial frame still carried
    // (cut to whole sample pairs) padded with silence, then frames of silence until the
    // codec delay is out. The codec's own end-of-stream padding is not used: it garbles the
    // last frames of HE-AAC v2 as partial input does.
    AACENC_ERROR drainStep(uint8_t* output, uint32_t capacity, uint32_t* written, MPEG4ENC_AUINFO& au)
    {
        const size_t channels = settings.channels;
        const size_t perChannel = frame.size() / channels;
        if (drainFramesLeft < 0) {
            const size_t rest = framed / channels;
            drainFramesLeft = fed ? int((rest + delay + perChannel - 1) / perChannel) : 0;
            std::fill(frame.begin() + long(rest * channels), frame.end(), INT_PCM(0));
            framed = frame.size();
        }
        while (drainFramesLeft > 0) {
            --drainFramesLeft;
            int produced = 0;
            AACENC_ERROR e = runCodec(int(frame.size()), output, capacity, written, &produced);
            if (e != AACENC_OK)
                return e;
            if (framed == frame.size())
                return AACENC_ENCODE_ERROR;
            std::fill(frame.begin() + long(framed), frame.end(), INT_PCM(0));
            framed = frame.size();
            if (produced > 0) {
                ++au.accessUnits;
                return AACENC_OK;
            }
        }
        framed = 0;
        drained = true;
        return AACENC_OK;
    }

    // A fresh stream: nothing carried, no drain begun.
    void restartStream()
    {
        framed = 0;
        fed = false;
        drained = false;
        drainFramesLeft = -1;
    }
};

extern "C" {

void MPEG4ENC_SetMessageHandler(MPEG4ENC_MESSAGE_HANDLER handler, void* user)
{
    route().install(handler, user);
}

MPEG4ENC_ERROR MPEG4ENC_Configure(MPEG4ENC_HANDLE* phEncoder, const MPEG4ENC_CONFIG* config)
{
    if (!phEncoder)
        return MPEG4ENC_ERR_INVALID_HANDLE;
    *phEncoder = nullptr;
    if (!config)
        return MPEG4ENC_ERR_INVALID_CONFIG;
    const MPEG4ENC_CONFIG& c = *config;
    const bool objectTypeKnown = c.objectType == MPEG4ENC_AOT_AAC_LC || c.objectType == MPEG4ENC_AOT_HE_AAC ||
                                 c.objectType == MPEG4ENC_AOT_HE_AAC_V2;
    const bool modeKnown = inputChannelsOfMode(c.channelMode) != 0 &&
                           (c.channelMode != MPEG4ENC_MODE_PARAMETRIC_STEREO || c.objectType == MPEG4ENC_AOT_HE_AAC_V2);
    if (!objectTypeKnown || !modeKnown || c.bitRate == 0 || c.sampleRate == 0 ||
        c.bitRateMode != MPEG4ENC_BITRATE_CONSTANT || c.transport != MPEG4ENC_TRANSPORT_ADTS ||
        c.quality > MPEG4ENC_QUALITY_HIGH || c.frameLength != MPEG4ENC_FRAME_LENGTH ||
        c.crcProtection > MPEG4ENC_CRC_ON)
        return MPEG4ENC_ERR_INVALID_CONFIG;
    MPEG4ENC_ENCODER* enc = new (std::nothrow) MPEG4ENC_ENCODER;
    if (!enc)
        return MPEG4ENC_ERR_OUT_OF_MEMORY;
    enc->config = c;
    *phEncoder = enc;
    return MPEG4ENC_OK;
}

MPEG4ENC_ERROR MPEG4ENC_Open(MPEG4ENC_HANDLE* phEncoder, MPEG4ENC_INFO* info)
{
    if (!phEncoder || !*phEncoder)
        return MPEG4ENC_ERR_INVALID_HANDLE;
    MPEG4ENC_INFO local{};
    MPEG4ENC_INFO& out = info ? *info : local;
    out = MPEG4ENC_INFO{};
    MPEG4ENC_ENCODER& enc = **phEncoder;
    const MPEG4ENC_CONFIG& c = enc.config;

    codecSettings s;
    s.objectType = c.objectType;
    s.sampleRate = c.sampleRate;
    s.channels = inputChannelsOfMode(c.channelMode);
    s.bitRate = c.bitRate;
    s.afterburner = c.quality == MPEG4ENC_QUALITY_HIGH;
    s.bandwidth = c.bandwidth;
    s.crc = c.crcProtection == MPEG4ENC_CRC_ON;

    out.requestedObjectType = c.objectType;
    out.objectType = c.objectType;
    out.channels = s.channels;
    out.sampleRate = s.sampleRate;
    out.bitRate = s.bitRate;

    auto refuse = [&out](MPEG4ENC_SETTING what, uint32_t value, uint32_t nearest) {
        out.refusedSetting = what;
        out.refusedValue = value;
        out.nearestValue = nearest;
        return MPEG4ENC_ERR_REFUSED_SETTING;
    };

    if (s.channels != 1 && s.channels != 2)
        return refuse(MPEG4ENC_SETTING_CHANNELS, s.channels, 2);

    // Parametric stereo needs a stereo input; mono gets the same bandwidth extension without it.
    if (s.objectType == MPEG4ENC_AOT_HE_AAC_V2 && s.channels == 1) {
        s.objectType = MPEG4ENC_AOT_HE_AAC;
        out.objectType = s.objectType;
        out.objectTypeFallback = 1;
        notify(MPEG4ENC_MSG_WARNING, "HE-AAC v2 needs a stereo input: mono is encoded as HE-AAC");
    }

    if (!knownSampleRate(s.sampleRate))
        return refuse(MPEG4ENC_SETTING_SAMPLE_RATE, s.sampleRate, nearestAcceptedRate(s));

    if (enc.codec) {
        closeCodec(&enc.codec);
        enc.drained = false;
    }
    HANDLE_AACENCODER h = nullptr;
    AACENC_ERROR e = openCodec(s, &h);
    if (e != AACENC_OK) {
        out.libraryError = int32_t(e);
        codecSettings ownRate = s;
        ownRate.bitRate = 0;
        if (!codecAccepts(ownRate))
            return refuse(MPEG4ENC_SETTING_SAMPLE_RATE, s.sampleRate, nearestAcceptedRate(s));
        HANDLE_AACENCODER probe = nullptr;
        uint32_t nearest = 0;
        if (openCodec(ownRate, &probe) == AACENC_OK) {
            nearest = aacEncoder_GetParam(probe, AACENC_BITRATE);
            closeCodec(&probe);
        }
        return refuse(MPEG4ENC_SETTING_BIT_RATE, s.bitRate, nearest);
    }

    // The codec quietly moves settings it cannot honour (a bit rate above what the rate
    // and channels allow is lowered); a station must not stream something else than asked.
    const uint32_t gotObjectType = aacEncoder_GetParam(h, AACENC_AOT);
    const uint32_t gotRate = aacEncoder_GetParam(h, AACENC_SAMPLERATE);
    const uint32_t gotBitRate = aacEncoder_GetParam(h, AACENC_BITRATE);
    MPEG4ENC_ERROR refused = MPEG4ENC_OK;
    if (gotObjectType != s.objectType)
        refused = refuse(MPEG4ENC_SETTING_OBJECT_TYPE, s.objectType, gotObjectType);
    else if (gotRate != s.sampleRate)
        refused = refuse(MPEG4ENC_SETTING_SAMPLE_RATE, s.sampleRate, gotRate);
    else if (gotBitRate != s.bitRate)
        refused = refuse(MPEG4ENC_SETTING_BIT_RATE, s.bitRate, gotBitRate);
    if (refused != MPEG4ENC_OK) {
        closeCodec(&h);
        return refused;
    }

    AACENC_InfoStruct codecInfo{};
    e = aacEncInfo(h, &codecInfo);
    if (e != AACENC_OK) {
        closeCodec(&h);
        out.libraryError = int32_t(e);
        return MPEG4ENC_ERR_LIBRARY;
    }
    try {
        enc.samplesPerCall = codecInfo.frameLength * codecInfo.inputChannels;
        enc.frame.assign(enc.samplesPerCall, 0);
        enc.scratch.assign(std::max<size_t>(codecInfo.maxOutBufBytes, 6144u * s.channels) + 64, 0);
        enc.pending.clear();
        enc.pending.reserve(enc.scratch.size() * 2);
    } catch (const std::bad_alloc&) {
        closeCodec(&h);
        return MPEG4ENC_ERR_OUT_OF_MEMORY;
    }
    enc.settings = s;
    enc.codec = h;
    enc.delay = codecInfo.nDelay;
    enc.restartStream();

    out.nSamplesIn = enc.samplesPerCall;
    out.maxOutputBytes = uint32_t(enc.scratch.size());
    out.delay = codecInfo.nDelay;
    return MPEG4ENC_OK;
}

MPEG4ENC_ERROR MPEG4ENC_Encode(MPEG4ENC_HANDLE hEncoder, const float* input, uint32_t nSamples,
                               uint32_t* nSamplesConsumed, uint32_t* nSamplesPerCall,
                               uint8_t* output, uint32_t outputCapacity, uint32_t* nOutputBytes,
                               MPEG4ENC_AUINFO* auInfo)
{
    // The caller always moves on: offered input counts as taken even when encoding fails.
    if (nSamplesConsumed)
        *nSamplesConsumed = nSamples;
    if (nOutputBytes)
        *nOutputBytes = 0;
    MPEG4ENC_AUINFO localAu{};
    MPEG4ENC_AUINFO& au = auInfo ? *auInfo : localAu;
    au = MPEG4ENC_AUINFO{};
    if (!hEncoder)
        return MPEG4ENC_ERR_INVALID_HANDLE;
    MPEG4ENC_ENCODER& enc = *hEncoder;
    if (nSamplesPerCall)
        *nSamplesPerCall = enc.samplesPerCall;
    if ((nSamples > 0 && !input) || (outputCapacity > 0 && !output) || !nOutputBytes)
        return MPEG4ENC_ERR_INVALID_CONFIG;

    if (nSamples > 0 && (enc.drained || enc.drainFramesLeft >= 0)) {
        // new input after a drain starts a fresh stream
        closeCodec(&enc.codec);
        enc.restartStream();
        AACENC_ERROR e = openCodec(enc.settings, &enc.codec);
        if (e != AACENC_OK) {
            au.libraryError = int32_t(e);
            return MPEG4ENC_ERR_LIBRARY;
        }
    }
    if (!enc.codec)
        return MPEG4ENC_ERR_NOT_OPEN;

    uint32_t written = 0;  // bytes the codec wrote straight into `output`
    AACENC_ERROR failure = AACENC_OK;
    if (nSamples > 0)
        failure = enc.take(input, nSamples, output, outputCapacity, &written, au);
    else if (!enc.drained && enc.nothingPending())
        failure = enc.drainStep(output, outputCapacity, &written, au);

    if (failure != AACENC_OK) {
        // what was encoded before the failure is handed out by the next call, as the caller
        // counts no bytes of a failed one
        enc.pending.prepend(output, written);
        // drop what the codec choked on and start it afresh so the next call can encode
        au.libraryError = int32_t(failure);
        closeCodec(&enc.codec);
        enc.restartStream();
        openCodec(enc.settings, &enc.codec);
        return MPEG4ENC_ERR_LIBRARY;
    }
    *nOutputBytes = written + enc.pending.handOut(output + written, outputCapacity - written);
    return MPEG4ENC_OK;
}

MPEG4ENC_ERROR MPEG4ENC_Close(MPEG4ENC_HANDLE* phEncoder)
{
    if (!phEncoder || !*phEncoder)
        return MPEG4ENC_OK;
    delete *phEncoder;
    *phEncoder = nullptr;
    return MPEG4ENC_OK;
}

}  // extern "C"
