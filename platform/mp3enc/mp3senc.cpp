/*
 * Turns interleaved float PCM into a constant-bit-rate Layer III stream through LAME. Opening
 * checks the settings, creates the codec and records what became of each setting; encoding
 * converts the input to 16 bits, feeds whole sample pairs to the codec and collects its bytes in a
 * pending buffer, from which the caller's buffer is filled. A call without input flushes the codec
 * once nothing is pending, and the next input after that replaces the codec with a fresh one of
 * the same settings. Opening and closing a codec hold a shared mutex, but encoding takes no lock,
 * so calls on one handle must not overlap.
 */
#include "platform/mp3enc/mp3senc.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/common/floatToPcm16.h"
#include "platform/common/codecSetupLock.h"
#include "platform/common/pendingBytes.h"
#include "platform/common/messageRoute.h"

namespace {

// Needs no definition: it is only the template argument that picks the lock in codecMutex.
struct mp3Library;
std::mutex& codecMutex() { return codecSetupLock<mp3Library>(); }
messageRoute<IIS_Mp3sEnc_MessageHandler>& route() { return routeOf<IIS_Mp3sEnc_MessageHandler>(); }

void notify(IIS_Mp3sEnc_MsgLevel level, const char* format, va_list args)
{
    // vsnprintf cuts longer messages to 1023 characters and still terminates them.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    size_t n = std::strlen(text);
    // A handler gets bare text: "done\n" arrives as "done", and a message of line breaks alone is
    // dropped below.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = '\0';
    if (n == 0)
        return;
    route().deliver(level, text);
}

// LAME's report callbacks carry neither a level nor a user pointer, so each level needs a function
// of its own.
void onError(const char* format, va_list args) { notify(IIS_MP3SENC_MSG_ERROR, format, args); }
void onDebug(const char* format, va_list args) { notify(IIS_MP3SENC_MSG_DEBUG, format, args); }
void onMessage(const char* format, va_list args) { notify(IIS_MP3SENC_MSG_INFO, format, args); }

// Layer III exists at these rates only (MPEG-1, MPEG-2, MPEG-2.5). The codec would
// resample anything else; a stream is always made at the rate it is fed.
bool layer3Rate(uint32_t rate)
{
    static const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

// Quality: the codec's algorithm quality runs from 0 (slowest) to 9 (fastest).
// Standard 5 encodes a stereo stream about a hundred times faster than real time.
int codecQuality(uint32_t quality)
{
    // Unknown values fall to 5 just as usedQuality reports them as standard; the two functions
    // must stay in step.
    switch (quality) {
    case IIS_MP3SENC_QUALITY_FAST: return 7;
    case IIS_MP3SENC_QUALITY_HIGH: return 2;
    default: return 5;
    }
}

uint32_t usedQuality(uint32_t quality)
{
    return quality == IIS_MP3SENC_QUALITY_FAST || quality == IIS_MP3SENC_QUALITY_HIGH ? quality
                                                                                       : uint32_t(IIS_MP3SENC_QUALITY_STANDARD);
}

uint32_t usedMode(uint32_t channels, uint32_t mode)
{
    // Mono has no stereo mode to choose, so whatever was asked is reported as automatic.
    if (channels == 1)
        return IIS_MP3SENC_MODE_AUTO;
    return mode == IIS_MP3SENC_MODE_STEREO || mode == IIS_MP3SENC_MODE_JOINT_STEREO ? mode
                                                                                    : uint32_t(IIS_MP3SENC_MODE_AUTO);
}

MPEG_mode codecMode(uint32_t channels, uint32_t mode)
{
    if (channels == 1)
        return MONO;
    // Automatic and unknown values both end up as joint stereo here.
    return usedMode(channels, mode) == IIS_MP3SENC_MODE_STEREO ? STEREO : JOINT_STEREO;
}

// The settings as the caller asked for them, kept so that a reopened codec gets the same ones.
// Open fills the fields by position and they all have one type, so reordering them would compile
// and swap values silently.
struct settings {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitRate = 0;
    uint32_t quality = 0;
    uint32_t mode = 0;
};

// Takes the mutex itself, so it must not be called with the mutex held. Nulling the pointer makes
// a second call, such as the destructor's, do nothing.
void closeCodec(lame_t* codec)
{
    if (!*codec)
        return;
    std::lock_guard<std::mutex> g(codecMutex());
    lame_close(*codec);
    *codec = nullptr;
}

int openCodec(const settings& s, lame_t* out)
{
    *out = nullptr;
    std::lock_guard<std::mutex> g(codecMutex());
    lame_t codec = lame_init();
    if (!codec)
        return IIS_MP3SENC_ERR_OUT_OF_MEMORY;
    lame_set_errorf(codec, onError);
    lame_set_debugf(codec, onDebug);
    lame_set_msgf(codec, onMessage);
    lame_set_in_samplerate(codec, int(s.sampleRate));
    // Without an explicit output rate LAME may pick a lower one to suit the bit rate.
    lame_set_out_samplerate(codec, int(s.sampleRate));
    lame_set_num_channels(codec, int(s.channels));
    lame_set_mode(codec, codecMode(s.channels, s.mode));
    lame_set_VBR(codec, vbr_off);  // constant bit rate: the stream senders pace by it
    // LAME takes kilobits, so the rate is rounded to the nearest thousand: 128400 gives 128 and
    // 56500 gives 57.
    lame_set_brate(codec, int((s.bitRate + 500) / 1000));
    lame_set_quality(codec, codecQuality(s.quality));
    // a live stream has no length to announce and carries its titles out of band
    lame_set_bWriteVbrTag(codec, 0);
    lame_set_write_id3tag_automatic(codec, 0);
    // Has to follow all the setters, since LAME works out its configuration from them here.
    if (lame_init_params(codec) < 0) {
        // Closed directly, because closeCodec would lock the mutex this function already holds.
        lame_close(codec);
        return IIS_MP3SENC_ERR_LIBRARY;
    }
    if (uint32_t(lame_get_out_samplerate(codec)) != s.sampleRate) {
        lame_close(codec);
        return IIS_MP3SENC_ERR_SAMPLE_RATE;
    }
    *out = codec;
    return IIS_MP3SENC_OK;
}

}  // namespace

struct IIS_Mp3sEnc_Encoder {
    settings asked;
    lame_t codec = nullptr;
    IIS_Mp3sEnc_Info info{};
    bool drained = false;           // flushed: new input needs a fresh codec
    uint64_t framesFed = 0;         // samples per channel since the codec was opened
    std::vector<int16_t> staged;    // converted input; a partial sample pair stays for the next call
    std::vector<uint8_t> scratch;   // codec output of one call
    pendingBytes pending;

    ~IIS_Mp3sEnc_Encoder() { closeCodec(&codec); }

    // Counts to the next frame boundary: with 1152 samples per frame, two channels and 1000
    // samples fed, (1152 - 1000) * 2 = 304 values. Exactly on a boundary it gives a whole frame,
    // 2304, and never 0.
    uint32_t frameValue() const
    {
        const uint64_t perFrame = info.samplesPerFrame ? info.samplesPerFrame : 1152;
        return uint32_t((perFrame - framesFed % perFrame) * asked.channels);
    }

    void append(int bytes)
    {
        if (bytes > 0)
            pending.append(scratch.data(), size_t(bytes));
    }

    bool havePending() const { return !pending.empty(); }
};

extern "C" {

// Neither this call nor notify knows a handle, so a handler cannot tell which encoder a message
// came from.
void IIS_Mp3sEnc_SetMessageHandler(IIS_Mp3sEnc_MessageHandler handler, void* user)
{
    route().install(handler, user);
}

int IIS_Mp3sEnc_GetLibInfo(IIS_Mp3sEnc_LibInfo* info)
{
    if (!info)
        return IIS_MP3SENC_ERR_INVALID_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    const char* version = get_lame_version();
    std::snprintf(info->date, sizeof info->date, "%s", __DATE__);
    // Text that does not fit is cut: after "LAME " the 20-byte field has room for 14 characters of
    // version.
    std::snprintf(info->version, sizeof info->version, "LAME %s", version);
    std::snprintf(info->library, sizeof info->library, "%s", "LAME");
    std::snprintf(info->libraryVersion, sizeof info->libraryVersion, "%s", version);
    return IIS_MP3SENC_OK;
}

int IIS_Mp3sEnc_Open(IIS_Mp3sEnc_Handle* handle, uint32_t sampleRate, uint32_t bitRate,
                     uint32_t channels, uint32_t quality, uint32_t mode)
{
    if (!handle)
        return IIS_MP3SENC_ERR_INVALID_ARGUMENT;
    *handle = nullptr;
    if (channels != 1 && channels != 2)
        return IIS_MP3SENC_ERR_CHANNELS;
    if (!layer3Rate(sampleRate))
        return IIS_MP3SENC_ERR_SAMPLE_RATE;
    if (bitRate == 0)
        return IIS_MP3SENC_ERR_INVALID_ARGUMENT;

    IIS_Mp3sEnc_Encoder* enc = new (std::nothrow) IIS_Mp3sEnc_Encoder;
    if (!enc)
        return IIS_MP3SENC_ERR_OUT_OF_MEMORY;
    enc->asked = settings{sampleRate, channels, bitRate, quality, mode};
    int rc = openCodec(enc->asked, &enc->codec);
    if (rc != IIS_MP3SENC_OK) {
        // The codec pointer is still null here, so the destructor has nothing to close.
        delete enc;
        return rc;
    }
    IIS_Mp3sEnc_Info& i = enc->info;
    i.sampleRate = sampleRate;
    i.channels = channels;
    i.requestedBitRate = bitRate;
    // Read back from LAME, because the codec may have moved to a table rate. Asking 128400 at
    // 44100 Hz gives 128, hence 128000, and sets the replaced flag.
    i.bitRate = uint32_t(lame_get_brate(enc->codec)) * 1000u;
    i.bitRateReplaced = i.bitRate != bitRate ? 1u : 0u;
    i.requestedQuality = quality;
    i.quality = usedQuality(quality);
    i.requestedMode = mode;
    i.mode = usedMode(channels, mode);
    // layer3Rate has already limited the rates, so two thresholds suffice: 44100 gives 1, 22050
    // gives 2 and 11025 gives 25.
    i.mpegVersion = sampleRate >= 32000 ? 1u : sampleRate >= 16000 ? 2u : 25u;
    i.samplesPerFrame = uint32_t(lame_get_framesize(enc->codec));
    i.encoderDelay = uint32_t(lame_get_encoder_delay(enc->codec));
    i.codecDelay = i.encoderDelay + i.samplesPerFrame;
    try {
        enc->staged.reserve(65536 + 2);
        // LAME's documented worst case is 7200 bytes plus 1.25 per sample, here 89120 bytes for
        // 65536 samples. Larger inputs make EncodeFrame grow the buffer.
        enc->scratch.assign(7200 + 65536 * 5 / 4, 0);
        enc->pending.reserve(enc->scratch.size());
    } catch (const std::bad_alloc&) {
        // The destructor also closes the codec opened above, and *handle is still null.
        delete enc;
        return IIS_MP3SENC_ERR_OUT_OF_MEMORY;
    }
    *handle = enc;
    return IIS_MP3SENC_OK;
}

int IIS_Mp3sEnc_GetInfo(IIS_Mp3sEnc_Handle handle, IIS_Mp3sEnc_Info* info)
{
    if (!handle || !info)
        return IIS_MP3SENC_ERR_INVALID_ARGUMENT;
    *info = handle->info;
    return IIS_MP3SENC_OK;
}

int IIS_Mp3sEnc_Init(IIS_Mp3sEnc_Handle handle, uint32_t* frameValue)
{
    if (!handle)
        return IIS_MP3SENC_ERR_INVALID_ARGUMENT;
    // The codec has been ready since Open; it is null only after a reopen in EncodeFrame failed.
    if (!handle->codec)
        return IIS_MP3SENC_ERR_NOT_INITIALISED;
    if (frameValue)
        *frameValue = handle->frameValue();
    return IIS_MP3SENC_OK;
}

int IIS_Mp3sEnc_EncodeFrame(IIS_Mp3sEnc_Handle handle, const float* input, uint32_t* samplesLeft,
                            uint32_t* frameValue, uint32_t outputCapacity, uint8_t* output,
                            uint32_t* outputBytes)
{
    // Cleared before the checks, so that a failing call reports no bytes.
    if (outputBytes)
        *outputBytes = 0;
    if (!handle || !samplesLeft || !outputBytes || (*samplesLeft > 0 && !input) || (outputCapacity > 0 && !output))
        return IIS_MP3SENC_ERR_INVALID_ARGUMENT;
    IIS_Mp3sEnc_Encoder& enc = *handle;
    const uint32_t offered = *samplesLeft;

    // A flushed codec has ended its stream. Bytes of the old stream still pending stay in the
    // buffer and go out ahead of the new ones.
    if (offered > 0 && enc.drained) {
        closeCodec(&enc.codec);
        enc.drained = false;
        enc.framesFed = 0;
        int rc = openCodec(enc.asked, &enc.codec);
        if (rc != IIS_MP3SENC_OK)
            return rc;
    }
    if (!enc.codec)
        return IIS_MP3SENC_ERR_NOT_INITIALISED;

    const uint32_t channels = enc.asked.channels;
    if (offered > 0) {
        // In stereo an odd value may be left from the last call: 1 held plus 2304 offered makes
        // 2305, of which 1152 pairs are encoded and 1 value stays.
        const size_t held = enc.staged.size();
        enc.staged.resize(held + offered);
        floatToPcm16(input, offered, enc.staged.data() + held);
        const size_t frames = enc.staged.size() / channels;
        if (frames > 0) {
            // The added 1 makes up for the integer division: 1153 samples need 1441.25 bytes,
            // which truncates to 1441.
            const size_t need = 7200 + frames * 5 / 4 + 1;
            if (enc.scratch.size() < need)
                enc.scratch.resize(need);
            int bytes;
            if (channels == 2)
                bytes = lame_encode_buffer_interleaved(enc.codec, enc.staged.data(), int(frames),
                                                       enc.scratch.data(), int(enc.scratch.size()));
            else
                bytes = lame_encode_buffer(enc.codec, enc.staged.data(), enc.staged.data(), int(frames),
                                           enc.scratch.data(), int(enc.scratch.size()));
            if (bytes < 0) {
                // Dropped, so that the next call does not offer the failed samples again.
                enc.staged.clear();
                return IIS_MP3SENC_ERR_ENCODE;
            }
            enc.framesFed += frames;
            enc.staged.erase(enc.staged.begin(), enc.staged.begin() + frames * channels);
            enc.append(bytes);
        }
        *samplesLeft = 0;
    } else if (!enc.havePending() && !enc.drained) {
        // drain the codec's delay and the last partial frame
        enc.staged.clear();
        int bytes = lame_encode_flush(enc.codec, enc.scratch.data(), int(enc.scratch.size()));
        // Set before the result is checked, so a failed flush is not repeated by the next call
        // without input.
        enc.drained = true;
        if (bytes < 0)
            return IIS_MP3SENC_ERR_ENCODE;
        enc.append(bytes);
    }
    if (frameValue)
        *frameValue = enc.frameValue();
    *outputBytes = enc.pending.handOut(output, outputCapacity);
    return IIS_MP3SENC_OK;
}

int IIS_Mp3sEnc_Close(IIS_Mp3sEnc_Handle handle)
{
    // Does not flush: pending bytes and samples still in the codec are lost unless the caller
    // drained first. A null handle is accepted, as delete ignores it.
    delete handle;
    return IIS_MP3SENC_OK;
}

}  // extern "C"
