#pragma once
// The settings of one output endpoint, as one snapshot of its numbered options.

#include <cstdint>

#include "base/text/unicode/uniString.h"

struct endpointConfig {
    struct encoderSettings_t {
        uniString::utf8 encoder;
        int32_t bitrate = 0;    // bits per second
        int32_t samplerate = 0; // Hz
        int32_t channels = 0;
        int32_t mp3quality = 0;
        int32_t mp3mode = 0;
    };
    struct outputSettings_t {
        int32_t outprotocol = 0; // 1 version 1, 2 framed version 2, 3 framed version 2.1
        uniString::utf8 serverip;
        int32_t serverport = 0; // 0 to 65535
        uniString::utf8 password;
        int32_t zintstreamid = 0;
        uniString::utf8 zintuserid;
        uniString::utf8 zintauth;
        bool zintradiometadata = false;
        bool zintnewmetadata = false;
    };

    uniString::utf8 name;
    encoderSettings_t encoderSettings;
    outputSettings_t outputSettings;
};
