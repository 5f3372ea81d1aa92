#pragma once
// MPEG-1/2 Layer III encoder with a small C-style interface: open with the five endpoint
// settings, initialise, encode float PCM frame by frame, close.

#include <cstdint>

extern "C" {

typedef struct IIS_Mp3sEnc_Encoder* IIS_Mp3sEnc_Handle;

enum {
    IIS_MP3SENC_OK = 0,
    IIS_MP3SENC_ERR_INVALID_ARGUMENT = 1,
    IIS_MP3SENC_ERR_SAMPLE_RATE = 2,   // no MPEG Layer III stream at this rate
    IIS_MP3SENC_ERR_CHANNELS = 3,      // only 1 or 2 channels
    IIS_MP3SENC_ERR_OUT_OF_MEMORY = 4,
    IIS_MP3SENC_ERR_LIBRARY = 5,       // the codec library refused its set-up
    IIS_MP3SENC_ERR_ENCODE = 6,        // the codec library failed while encoding
    IIS_MP3SENC_ERR_NOT_INITIALISED = 7
};

// Quality values (the endpoint's mp3quality)
enum {
    IIS_MP3SENC_QUALITY_STANDARD = 0,  // default: good quality, far faster than real time
    IIS_MP3SENC_QUALITY_FAST = 1,      // least CPU
    IIS_MP3SENC_QUALITY_HIGH = 2       // best quality, several times the CPU of the default
};

// Mode values (the endpoint's mp3mode); mono input is always coded as mono
enum {
    IIS_MP3SENC_MODE_AUTO = 0,         // joint stereo for two channels
    IIS_MP3SENC_MODE_STEREO = 1,       // independent left and right
    IIS_MP3SENC_MODE_JOINT_STEREO = 2
};

typedef struct {
    char date[20];           // build date of this layer
    char version[20];        // name and version of the library that encodes, e.g. "LAME 3.100"
    char library[24];        // name of that library
    char libraryVersion[24]; // its version
} IIS_Mp3sEnc_LibInfo;

// What the encoder made of the settings, for the caller's warnings.
typedef struct {
    uint32_t sampleRate;          // input and output rate (always equal)
    uint32_t channels;
    uint32_t requestedBitRate;    // bits per second as asked
    uint32_t bitRate;             // bits per second of the stream (constant)
    uint32_t bitRateReplaced;     // 1 when the asked rate is not in the MPEG table of the sample rate
    uint32_t requestedQuality;
    uint32_t quality;             // quality value used (unknown values give the standard one)
    uint32_t requestedMode;
    uint32_t mode;                // mode value used
    uint32_t mpegVersion;         // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    uint32_t samplesPerFrame;     // per channel
    uint32_t encoderDelay;        // samples per channel
    uint32_t codecDelay;          // samples per channel the codec holds before its output: the encoder
                                  // delay plus the frame it looks ahead before coding one
} IIS_Mp3sEnc_Info;

int IIS_Mp3sEnc_GetLibInfo(IIS_Mp3sEnc_LibInfo* info);

// Creates the encoder; *handle stays null on failure. The sample rate must be one of the
// MPEG rates (the stream has the input's rate); an off-table bit rate is replaced by the
// nearest table rate (see IIS_Mp3sEnc_GetInfo).
int IIS_Mp3sEnc_Open(IIS_Mp3sEnc_Handle* handle, uint32_t sampleRate, uint32_t bitRate,
                     uint32_t channels, uint32_t quality, uint32_t mode);

int IIS_Mp3sEnc_GetInfo(IIS_Mp3sEnc_Handle handle, IIS_Mp3sEnc_Info* info);

// Prepares encoding; *frameValue receives the input values (all channels) that complete
// the next frame.
int IIS_Mp3sEnc_Init(IIS_Mp3sEnc_Handle handle, uint32_t* frameValue);

// Encodes interleaved float values in -1..1. *samplesLeft holds the values offered and
// receives the values not taken: every value is taken (0), a partial frame is carried.
// *samplesLeft 0 drains the encoder: call it until it writes no more bytes; input after
// a drain starts a new stream. *frameValue receives the values that complete the next
// frame. What does not fit into outputCapacity is handed out by the next calls.
int IIS_Mp3sEnc_EncodeFrame(IIS_Mp3sEnc_Handle handle, const float* input, uint32_t* samplesLeft,
                            uint32_t* frameValue, uint32_t outputCapacity, uint8_t* output,
                            uint32_t* outputBytes);

int IIS_Mp3sEnc_Close(IIS_Mp3sEnc_Handle handle);

// The codec library's error, debug and other notices. Without a handler they go to printf.
typedef enum { IIS_MP3SENC_MSG_INFO = 0, IIS_MP3SENC_MSG_DEBUG = 1, IIS_MP3SENC_MSG_ERROR = 2 } IIS_Mp3sEnc_MsgLevel;
typedef void (*IIS_Mp3sEnc_MessageHandler)(void* user, IIS_Mp3sEnc_MsgLevel level, const char* text);
void IIS_Mp3sEnc_SetMessageHandler(IIS_Mp3sEnc_MessageHandler handler, void* user);

}  // extern "C"
