#pragma once
// MPEG audio through the MP3 decoder kit: playlist files (tags, length in bytes of audio data,
// duration from the first frame header) and the live DJ and relay streams read from their input
// rings. It does not close the file it decodes.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "audio/decoders/abstractDecoder.h"
#include "platform/mp3dec/mp3dec.h"

class decmp3 : public abstractDecoder {
public:
    static constexpr uint64_t readAheadSize = 2048000;
    static constexpr uint32_t kitBufferSize = 131072;
    // Bytes of a file fed without a frame coming out before the rest of the file is skipped: a long
    // run of junk or zeros would otherwise hold the decode thread for minutes. Before the first frame
    // a tag this reader refused may stand, which the kit skips on its own; the bound leaves room for it.
    static constexpr uint64_t junkBeforeAudio = 16u << 20;
    static constexpr uint64_t junkAfterAudio = 512u << 10;

    // "Error opening mp3 decoder instance"
    decmp3();
    ~decmp3() override;

    void calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                             double* seconds) override;
    bool diskDecode() override;

    bool djDecode() override { return liveDecode(liveSource::dj); }
    bool djFinalize() override { return liveFinalize(liveSource::dj); }
    bool relayDecode() override { return liveDecode(liveSource::relay); }
    bool relayFinalize() override { return liveFinalize(liveSource::relay); }

    const std::string& logPrefix() const { return m_logPrefix; }

protected:
    enum class liveSource { dj, relay };
    // where the PCM of a live step goes: the DSP chain entry of the source
    virtual void deliverLive(liveSource source, uint32_t sampleRate, uint32_t channels, const int16_t* data,
                             int64_t bytes);

private:
    struct kitCloser {
        void operator()(MP3DEC_DECODER* handle) const { mp3decClose(handle); }
    };

    bool liveDecode(liveSource source);
    bool liveFinalize(liveSource source);
    // up to want bytes of the file's audio data, never past its end
    uint64_t takeFileInput(uint8_t* destination, uint64_t want);

    std::string m_logPrefix;
    std::unique_ptr<MP3DEC_DECODER, kitCloser> m_kit;
    std::unique_ptr<uint8_t[]> m_readAhead;
    uint64_t m_readPosition = 0;
    uint64_t m_readHeld = 0;
    std::FILE* m_file = nullptr;
    uint64_t m_audioBytesLeft = 0;
    uniString::utf8 m_path;
    bool m_inputExhausted = true;
    uint64_t m_fedWithoutAudio = 0;
    bool m_gaveAudio = false;
    std::unique_ptr<uint8_t[]> m_input;
    std::unique_ptr<uint8_t[]> m_output;
};
