#pragma once
// Raw 16-bit PCM: RIFF/WAVE files of the playlists, and the sound-card capture taken from the
// capture ring. Hands the data on in blocks of at most 4096 bytes, always whole frames. It does
// not close the file it decodes.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "audio/decoders/abstractDecoder.h"
#include "audio/decoders/wav/wavFormat.h"

class decwav : public abstractDecoder {
public:
    static constexpr uint32_t blockSize = 4096;

    decwav();
    ~decwav() override;

    void calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                             double* seconds) override;
    bool diskDecode() override;

    bool captureDecode() override;
    bool captureFinalize() override { return false; }

protected:
    // where the PCM of a capture step goes: the capture DSP chain entry
    virtual void deliverCapture(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);

private:
    void readHeader(std::FILE* file);

    std::unique_ptr<uint8_t[]> m_block;
    uniString::utf8 m_path;
    std::FILE* m_file = nullptr;
    uint64_t m_dataBytesLeft = 0;
    bool m_end = true;
    int64_t m_dataStart = 0;
    uint64_t m_dataSize = 0;
    wavFormat m_format;
};
