#pragma once
// AAC family encoder (AAC-LC, HE-AAC, HE-AAC v2) writing ADTS frames, with a small
// C-style interface: configure, open, encode float PCM, close.

#include <cstdint>

extern "C" {

typedef struct MPEG4ENC_ENCODER* MPEG4ENC_HANDLE;

typedef enum {
    MPEG4ENC_OK = 0,
    MPEG4ENC_ERR_INVALID_HANDLE = 1,
    MPEG4ENC_ERR_INVALID_CONFIG = 2,     // a configuration value the encoder does not know
    MPEG4ENC_ERR_REFUSED_SETTING = 3,    // see MPEG4ENC_INFO::refusedSetting
    MPEG4ENC_ERR_OUT_OF_MEMORY = 4,
    MPEG4ENC_ERR_LIBRARY = 5,            // the codec library failed; see libraryError
    MPEG4ENC_ERR_NOT_OPEN = 6
} MPEG4ENC_ERROR;

// MPEG-4 audio object types
enum {
    MPEG4ENC_AOT_AAC_LC = 2,
    MPEG4ENC_AOT_HE_AAC = 5,     // AAC-LC with SBR
    MPEG4ENC_AOT_HE_AAC_V2 = 29  // AAC-LC with SBR and parametric stereo
};

// Channel modes: 1 mono, 2 stereo, 64 stereo input coded with parametric stereo,
// 3..6 that many channels, 7 eight channels. Only 1, 2 and 64 are encoded.
enum {
    MPEG4ENC_MODE_MONO = 1,
    MPEG4ENC_MODE_STEREO = 2,
    MPEG4ENC_MODE_PARAMETRIC_STEREO = 64,
    MPEG4ENC_MODE_7_1 = 7
};

// Values of the positional configuration fields
enum {
    MPEG4ENC_BITRATE_CONSTANT = 0,   // bitRateMode
    MPEG4ENC_TRANSPORT_ADTS = 2,     // transport
    MPEG4ENC_QUALITY_NORMAL = 1,     // quality
    MPEG4ENC_QUALITY_HIGH = 2,
    MPEG4ENC_BANDWIDTH_AUTO = 0,     // bandwidth
    MPEG4ENC_FRAME_LENGTH = 1024,    // frameLength
    MPEG4ENC_CRC_OFF = 0,            // crcProtection
    MPEG4ENC_CRC_ON = 1
};

// Ten 32-bit values, in this order.
typedef struct {
    uint32_t objectType;     // 2, 5 or 29
    uint32_t bitRate;        // bits per second; encoding is constant bit rate at this rate
    uint32_t bitRateMode;    // 0: constant bit rate (the only mode)
    uint32_t transport;      // 2: ADTS frames (the only transport)
    uint32_t channelMode;    // see the channel modes above
    uint32_t sampleRate;     // Hz of the input (and of the stream)
    uint32_t quality;        // 0 or 1 normal, 2 high (slower search for the best coding)
    uint32_t bandwidth;      // Hz of audio bandwidth, 0 lets the encoder choose
    uint32_t frameLength;    // 1024 samples per channel in an AAC frame
    uint32_t crcProtection;  // 0 no CRC in the ADTS headers, 1 CRC
} MPEG4ENC_CONFIG;

// Which setting the encoder refused, when MPEG4ENC_Open answers MPEG4ENC_ERR_REFUSED_SETTING.
typedef enum {
    MPEG4ENC_SETTING_NONE = 0,
    MPEG4ENC_SETTING_SAMPLE_RATE = 1,
    MPEG4ENC_SETTING_BIT_RATE = 2,
    MPEG4ENC_SETTING_CHANNELS = 3,
    MPEG4ENC_SETTING_OBJECT_TYPE = 4
} MPEG4ENC_SETTING;

// Filled by MPEG4ENC_Open, on failure as far as known.
typedef struct {
    uint32_t nSamplesIn;          // float input values (all channels) one encode call takes
    uint32_t maxOutputBytes;      // largest access unit the encoder writes
    uint32_t objectType;          // object type actually used
    uint32_t requestedObjectType; // object type of the configuration
    uint32_t channels;            // input channels
    uint32_t sampleRate;
    uint32_t bitRate;             // bit rate actually used
    uint32_t delay;               // codec delay in samples per channel
    uint32_t objectTypeFallback;  // 1 when HE-AAC v2 was asked for mono input and HE-AAC is used
    uint32_t refusedSetting;      // MPEG4ENC_SETTING
    uint32_t refusedValue;        // the refused value (a channel count for MPEG4ENC_SETTING_CHANNELS)
    uint32_t nearestValue;        // nearest value the encoder honours, 0 when there is none
    int32_t libraryError;         // the codec library's own error code, 0 when none
} MPEG4ENC_INFO;

// What one encode call wrote.
typedef struct {
    uint32_t accessUnits;   // AAC frames completed by this call (they may be handed out later)
    int32_t libraryError;   // the codec library's own error code, 0 when none
} MPEG4ENC_AUINFO;

// Prepares an encoder for the configuration; *phEncoder stays null on failure.
MPEG4ENC_ERROR MPEG4ENC_Configure(MPEG4ENC_HANDLE* phEncoder, const MPEG4ENC_CONFIG* config);

// Opens the codec for the configured settings and fills the info record.
MPEG4ENC_ERROR MPEG4ENC_Open(MPEG4ENC_HANDLE* phEncoder, MPEG4ENC_INFO* info);

// Encodes nSamples interleaved float values in -1..1. Every offered value is taken
// (*nSamplesConsumed = nSamples, a partial frame is carried to the next call), also when
// the call fails. nSamples 0 drains the codec: the carried partial frame, padded with
// silence, then the codec delay; call it until it writes no more bytes.
// *nSamplesPerCall receives the number of values the next call should offer.
// *nOutputBytes receives the bytes written to output (at most outputCapacity; what does
// not fit is handed out by the next calls).
MPEG4ENC_ERROR MPEG4ENC_Encode(MPEG4ENC_HANDLE hEncoder, const float* input, uint32_t nSamples,
                               uint32_t* nSamplesConsumed, uint32_t* nSamplesPerCall,
                               uint8_t* output, uint32_t outputCapacity, uint32_t* nOutputBytes,
                               MPEG4ENC_AUINFO* auInfo);

// Releases the encoder and sets *phEncoder to null; a null handle is ignored.
MPEG4ENC_ERROR MPEG4ENC_Close(MPEG4ENC_HANDLE* phEncoder);

// Notices of the encoder (the mono fallback warning). Without a handler they go to printf.
typedef enum { MPEG4ENC_MSG_INFO = 0, MPEG4ENC_MSG_WARNING = 1, MPEG4ENC_MSG_ERROR = 2 } MPEG4ENC_MSG_LEVEL;
typedef void (*MPEG4ENC_MESSAGE_HANDLER)(void* user, MPEG4ENC_MSG_LEVEL level, const char* text);
void MPEG4ENC_SetMessageHandler(MPEG4ENC_MESSAGE_HANDLER handler, void* user);

}  // extern "C"
