#pragma once
// MPEG audio decoder with a push interface: fill input bytes as far as there is room,
// mark the end of input, take interleaved 16-bit PCM at the stream's own rate and
// channel count.

#include <cstdint>

extern "C" {

typedef struct MP3DEC_DECODER* MP3DEC_HANDLE;

// Every result is a 32-bit code; it is a failure when both top bits are set.
typedef uint32_t MP3DEC_RESULT;

#define MP3DEC_FAILED(code) ((((uint32_t)(code)) & 0xC0000000u) == 0xC0000000u)

enum : uint32_t {
    MP3DEC_OK = 0x00000000u,
    MP3DEC_ERR_INVALID_ARGUMENT = 0xC0000001u,
    MP3DEC_ERR_OUT_OF_MEMORY = 0xC0000002u,
    MP3DEC_ERR_UNSUPPORTED_OUTPUT = 0xC0000003u,  // only the stream's own rate, 16 bits, all channels
    MP3DEC_ERR_INPUT_AFTER_EOF = 0xC0000004u,
    // the decoding library failed; its own error code is in the low 16 bits
    MP3DEC_ERR_LIBRARY = 0xC0010000u
};

// The stream information of the PCM handed out by the last decode call.
typedef struct {
    uint32_t mpegVersion;   // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    uint32_t layer;         // 1, 2 or 3
    uint32_t bitRate;       // bits per second of the last frame
    uint32_t frames;        // frames decoded so far
    uint32_t channels;
    uint32_t sampleRate;    // Hz
    uint32_t bitsPerSample; // 16
} MP3DEC_STREAMINFO;

// sampleRate, bitsPerSample and channels 0: output as the stream is, 16-bit, all channels.
MP3DEC_RESULT mp3decOpen(MP3DEC_HANDLE* handle, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels);

// How many input bytes mp3decFill takes now; never 0 once a decode call has used up the input.
MP3DEC_RESULT mp3decInputSpace(MP3DEC_HANDLE handle, uint32_t* freeBytes);

// Takes up to the input space of the bytes; *used receives how many were taken.
MP3DEC_RESULT mp3decFill(MP3DEC_HANDLE handle, const uint8_t* bytes, uint32_t length, uint32_t* used);

// No more input will follow.
MP3DEC_RESULT mp3decSetInputEof(MP3DEC_HANDLE handle);

// Writes up to capacity bytes of PCM of one format; a format change ends a call, so the bytes
// of one call share the rate and channels that mp3decStreamInfo reports after it.
// *produced 0 means more input is needed, or, after the end of input, that all is decoded.
// A capacity below 4 bytes is refused.
// A failure resets the decoder: buffered input is dropped and decoding starts afresh.
MP3DEC_RESULT mp3decDecode(MP3DEC_HANDLE handle, uint8_t* output, uint32_t capacity, uint32_t* produced);

// Null until PCM has been handed out.
const MP3DEC_STREAMINFO* mp3decStreamInfo(MP3DEC_HANDLE handle);

// Text of a result code, for the caller's log.
const char* mp3decResultText(MP3DEC_RESULT code);

MP3DEC_RESULT mp3decClose(MP3DEC_HANDLE handle);

}  // extern "C"
