#pragma once
// What the calculator needs of a decoder, handed in from above: this folder may not know the
// audio decoders themselves.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "metadata/core/metadata.h"

class replayGainDecoder {
public:
    // rate, channels, interleaved 16-bit samples and their length in bytes
    using pcmHandler = std::function<void(std::uint32_t, std::uint32_t, const std::int16_t*, std::int64_t)>;

    virtual ~replayGainDecoder() = default;
    // the open file's tags into md; only for the tag test
    virtual void readTags(const std::string& path, std::FILE* file, metadata& md) = 0;
    // prepares the open file for decoding; the PCM goes to the handler on the calling thread
    virtual void start(const std::string& path, std::FILE* file, metadata& md, const pcmHandler& handler) = 0;
    // the next piece of PCM; false once the file is finished
    virtual bool decodeNext() = 0;
    // true when the decoder closes the file itself
    virtual bool ownsFile() const = 0;
};

// a decoder for a lower-case file type, or none
using replayGainDecoderMaker = std::function<std::unique_ptr<replayGainDecoder>(const std::string& type)>;

// Where the files come from and whom the head start is given to.
struct replayGainFeed {
    // the next queued path; empty when none waits
    std::function<std::string()> nextPath;
    // playback and the senders may begin
    std::function<void()> giveHeadStart;
};
