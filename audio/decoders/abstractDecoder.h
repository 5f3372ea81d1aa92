#pragma once
// The one interface through which encoded audio becomes 16-bit interleaved PCM: playlist files,
// the live DJ and relay streams, and capture. A decoder is used by one thread at a time.
//
// File use: calculateFileLength (length only) or fileLengthSeconds, then diskDecode until it
// returns false; destroy; the opener closes the file unless ownsFile() says the decoder does.
// Live use: the decode operation of the source while it is live, then its finalize operation
// until it returns false; destroy.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

// Where a decoder hands its PCM: sample rate, channel count, interleaved signed 16-bit samples and
// their length in bytes (not necessarily whole frames; possibly 0). Without a context of its own a
// sink reaches its destination through global objects.
using pcmSink = int32_t (*)(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);

class abstractDecoder {
public:
    // the length in the decoder's own unit (bytes of audio data for MP3 and WAV, samples per channel
    // for FLAC and Ogg Vorbis) and the duration in seconds; 0 where it cannot be computed
    using lengthAndSeconds = std::pair<uint64_t, double>;

    virtual ~abstractDecoder() = default;

    // Starts decoding an open file: keeps the sink, reads the tags, computes length and duration.
    // Called once; afterwards the caller only calls diskDecode.
    virtual lengthAndSeconds fileLengthSeconds(std::FILE* file, const uniString::utf8& path, metadata& tags,
                                               pcmSink sink)
    {
        m_sink = sink;
        uint64_t length = 0;
        double seconds = 0.0;
        calculateFileLength(path, file, tags, &length, &seconds);
        return {length, seconds};
    }
    // hands the next piece of the file to the sink; false once the audio data is exhausted
    virtual bool diskDecode() = 0;

    // One live step each; the result carries no meaning. The finalize operations flush what the
    // decoder still holds and return true while they have more to hand out. A decoder that cannot
    // serve a kind of source keeps these defaults, which refuse it.
    virtual bool djDecode() { refuse("DJ"); }
    virtual bool djFinalize() { refuse("DJ"); }
    virtual bool relayDecode() { refuse("Quelmar"); }
    virtual bool relayFinalize() { refuse("Quelmar"); }
    virtual bool captureDecode() { refuse("capture"); }
    virtual bool captureFinalize() { refuse("capture"); }

    // true when the decoder closes the file itself
    virtual bool ownsFile() const { return false; }

    // The caller holds the file's tags already (read once when the file was chosen): the next
    // calculateFileLength leaves the metadata as it is and reads of the tags only what the layout
    // of the file needs.
    void useKnownTags() { m_tagsKnown = true; }

    // Tags into the metadata (left empty when there are none), length and duration, and the decoder
    // left ready to decode from the start of the audio data; it keeps the file. Called at most once.
    virtual void calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                                     double* seconds) = 0;

protected:
    // the name the refusals of unserved sources give, e.g. "FLAC"
    explicit abstractDecoder(const char* name) : m_name(name) {}
    abstractDecoder(const abstractDecoder&) = delete;
    abstractDecoder& operator=(const abstractDecoder&) = delete;

    // null until fileLengthSeconds: a decoder made only for its length hands nothing on
    pcmSink sink() const { return m_sink; }
    bool tagsKnown() const { return m_tagsKnown; }

private:
    [[noreturn]] void refuse(const char* sourceKind) const
    {
        throw std::runtime_error(std::string(m_name) + " decoder cannot be used for a " + sourceKind + " source");
    }

    const char* m_name;
    pcmSink m_sink = nullptr;
    bool m_tagsKnown = false;
};
