#include "platform/mp3dec/mp3dec.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/common/codecSetupLock.h"

namespace {

struct mpg123Library;
std::mutex& codecMutex() { return codecSetupLock<mpg123Library>(); }

// Input held back until the library asks for more. Feeding it only then keeps the
// library's own buffer at about one frame, whatever the caller fills.
const size_t kInputCapacity = 65536;

MP3DEC_RESULT libraryFailure(int code)
{
    const uint32_t low = code > 0 && code < 0xFFFF ? uint32_t(code) : 0xFFFFu;
    return MP3DEC_ERR_LIBRARY | low;
}

uint32_t versionOf(int v)
{
    switch (v) {
    case MPG123_1_0: return 1;
    case MPG123_2_0: return 2;
    case MPG123_2_5: return 25;
    default: return 0;
    }
}

}  // namespace

struct MP3DEC_DECODER {
    mpg123_handle* codec = nullptr;
    std::vector<uint8_t> input;
    size_t inputHead = 0;
    size_t inputLength = 0;
    bool eof = false;
    MP3DEC_STREAMINFO upcoming{};   // format of the PCM the library produces next
    bool haveUpcoming = false;
    MP3DEC_STREAMINFO delivered{};  // format of the PCM of the last decode call
    bool haveDelivered = false;

    ~MP3DEC_DECODER()
    {
        if (!codec)
            return;
        std::lock_guard<std::mutex> g(codecMutex());
        mpg123_delete(codec);
    }

    // Forget the stream so far: after a failure decoding restarts at the next frame
    // found in new input, and the input space is whole again.
    void restart()
    {
        mpg123_close(codec);
        mpg123_open_feed(codec);
        inputHead = inputLength = 0;
        haveUpcoming = false;
    }

    void refreshFrameInfo()
    {
        struct mpg123_frameinfo fi{};
        if (mpg123_info(codec, &fi) != MPG123_OK)
            return;
        upcoming.mpegVersion = versionOf(fi.version);
        upcoming.layer = uint32_t(fi.layer);
        upcoming.bitRate = fi.bitrate > 0 ? uint32_t(fi.bitrate) * 1000u : 0u;
        off_t frame = mpg123_tellframe(codec);
        upcoming.frames = frame > 0 ? uint32_t(frame) : 0u;
    }

    void takeFormat()
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(codec, &rate, &channels, &encoding);
        upcoming.sampleRate = uint32_t(rate);
        upcoming.channels = uint32_t(channels);
        upcoming.bitsPerSample = 16;
        haveUpcoming = true;
        refreshFrameInfo();
    }
};

extern "C" {

MP3DEC_RESULT mp3decOpen(MP3DEC_HANDLE* handle, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels)
{
    if (!handle)
        return MP3DEC_ERR_INVALID_ARGUMENT;
    *handle = nullptr;
    if (sampleRate != 0 || (bitsPerSample != 0 && bitsPerSample != 16) || channels != 0)
        return MP3DEC_ERR_UNSUPPORTED_OUTPUT;

    MP3DEC_DECODER* dec = new (std::nothrow) MP3DEC_DECODER;
    if (!dec)
        return MP3DEC_ERR_OUT_OF_MEMORY;
    try {
        dec->input.assign(kInputCapacity, 0);
    } catch (const std::bad_alloc&) {
        delete dec;
        return MP3DEC_ERR_OUT_OF_MEMORY;
    }

    int err = MPG123_OK;
    {
        std::lock_guard<std::mutex> g(codecMutex());
        mpg123_init();  // needed by older library versions, harmless with newer ones
        dec->codec = mpg123_new(nullptr, &err);
    }
    if (!dec->codec) {
        delete dec;
        return libraryFailure(err);
    }
    mpg123_handle* mh = dec->codec;
    // Quiet: the library would print to stderr; its codes come back in the results instead.
    // Gapless: encoder delay and padding announced in the stream are cut off.
    // No resync limit: a live stream may carry any amount of junk before the next frame.
    err = mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    if (err == MPG123_OK)
        err = mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.0);
    if (err == MPG123_OK)
        err = mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; err == MPG123_OK && i < rateCount; ++i)
        err = mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (err == MPG123_OK)
        err = mpg123_open_feed(mh);
    if (err != MPG123_OK) {
        delete dec;
        return libraryFailure(err);
    }
    *handle = dec;
    return MP3DEC_OK;
}

MP3DEC_RESULT mp3decInputSpace(MP3DEC_HANDLE handle, uint32_t* freeBytes)
{
    if (!handle || !freeBytes)
        return MP3DEC_ERR_INVALID_ARGUMENT;
    // also after the end of input: a caller that reads "no room" as "not finished" never stops
    *freeBytes = uint32_t(kInputCapacity - handle->inputLength);
    return MP3DEC_OK;
}

MP3DEC_RESULT mp3decFill(MP3DEC_HANDLE handle, const uint8_t* bytes, uint32_t length, uint32_t* used)
{
    if (used)
        *used = 0;
    if (!handle || !used || (length > 0 && !bytes))
        return MP3DEC_ERR_INVALID_ARGUMENT;
    MP3DEC_DECODER& dec = *handle;
    if (dec.eof)
        return length > 0 ? MP3DEC_ERR_INPUT_AFTER_EOF : MP3DEC_OK;
    if (dec.inputHead > 0) {
        std::memmove(dec.input.data(), dec.input.data() + dec.inputHead, dec.inputLength);
        dec.inputHead = 0;
    }
    const size_t take = std::min<size_t>(length, kInputCapacity - dec.inputLength);
    if (take)
        std::memcpy(dec.input.data() + dec.inputLength, bytes, take);
    dec.inputLength += take;
    *used = uint32_t(take);
    return MP3DEC_OK;
}

MP3DEC_RESULT mp3decSetInputEof(MP3DEC_HANDLE handle)
{
    if (!handle)
        return MP3DEC_ERR_INVALID_ARGUMENT;
    handle->eof = true;
    return MP3DEC_OK;
}

MP3DEC_RESULT mp3decDecode(MP3DEC_HANDLE handle, uint8_t* output, uint32_t capacity, uint32_t* produced)
{
    if (produced)
        *produced = 0;
    // whole sample frames only, for mono and stereo alike: a smaller room could never
    // take anything and would read as the end of the stream
    const size_t room = capacity & ~size_t(3);
    if (!handle || !produced || !output || room == 0)
        return MP3DEC_ERR_INVALID_ARGUMENT;
    MP3DEC_DECODER& dec = *handle;
    size_t total = 0;
    bool formatChanged = false;

    while (total < room) {
        size_t done = 0;
        const int rc = mpg123_read(dec.codec, output + total, room - total, &done);
        total += done;
        if (rc == MPG123_NEW_FORMAT) {
            if (total > 0) {
                // the bytes so far belong to the old format; the new one starts the next call
                formatChanged = true;
                break;
            }
            dec.takeFormat();
            continue;
        }
        if (rc == MPG123_OK)
            continue;
        if (rc == MPG123_DONE)
            break;
        if (rc == MPG123_NEED_MORE) {
            if (dec.inputLength == 0)
                break;
            const int fed = mpg123_feed(dec.codec, dec.input.data() + dec.inputHead, dec.inputLength);
            dec.inputHead = dec.inputLength = 0;
            if (fed != MPG123_OK) {
                const int code = mpg123_errcode(dec.codec);
                dec.restart();
                return libraryFailure(code);
            }
            continue;
        }
        const int code = rc == MPG123_ERR ? mpg123_errcode(dec.codec) : rc;
        dec.restart();
        return libraryFailure(code);
    }

    if (total > 0) {
        if (formatChanged) {
            dec.delivered = dec.upcoming;
            dec.takeFormat();
        } else {
            dec.refreshFrameInfo();
            dec.delivered = dec.upcoming;
        }
        dec.haveDelivered = true;
    }
    *produced = uint32_t(total);
    return MP3DEC_OK;
}

const MP3DEC_STREAMINFO* mp3decStreamInfo(MP3DEC_HANDLE handle)
{
    if (!handle || !handle->haveDelivered)
        return nullptr;
    return &handle->delivered;
}

const char* mp3decResultText(MP3DEC_RESULT code)
{
    switch (code) {
    case MP3DEC_OK: return "no error";
    case MP3DEC_ERR_INVALID_ARGUMENT: return "invalid argument";
    case MP3DEC_ERR_OUT_OF_MEMORY: return "out of memory";
    case MP3DEC_ERR_UNSUPPORTED_OUTPUT: return "unsupported output format";
    case MP3DEC_ERR_INPUT_AFTER_EOF: return "input after the end of input";
    default: break;
    }
    if ((code & 0xFFFF0000u) == MP3DEC_ERR_LIBRARY) {
        const uint32_t low = code & 0xFFFFu;
        return low == 0xFFFFu ? "decoder library error" : mpg123_plain_strerror(int(low));
    }
    return MP3DEC_FAILED(code) ? "unknown error" : "no error";
}

MP3DEC_RESULT mp3decClose(MP3DEC_HANDLE handle)
{
    delete handle;
    return MP3DEC_OK;
}

}  // extern "C"
