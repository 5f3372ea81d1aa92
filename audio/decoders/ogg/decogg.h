#pragma once
// Ogg Vorbis files through vorbisfile over the caller's open file. Hands 16-bit PCM on in blocks of
// at most 4096 bytes, each with the rate and channel count of the link it came from. It does not
// close the file it decodes.

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "audio/decoders/abstractDecoder.h"

class decogg : public abstractDecoder {
public:
    static constexpr int blockSize = 4096;

    decogg();
    ~decogg() override;

    lengthAndSeconds fileLengthSeconds(std::FILE* file, const uniString::utf8& path, metadata& tags,
                                       pcmSink sink) override;
    void calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                             double* seconds) override;
    bool diskDecode() override;

    // the caller's file as vorbisfile reads it: up to the end of its pages
    struct fileView {
        std::FILE* file = nullptr;
        uint64_t end = 0;
    };

private:
    // fills the block; "OGG read error" on a negative result
    void readBlock();
    // the format of one link; refuses what the PCM path cannot carry
    const vorbis_info& linkFormat(int link);

    fileView m_view;
    std::string m_skipped; // the warning due at the end of the pages, when they end before the file
    std::unique_ptr<OggVorbis_File> m_vorbis;
    bool m_opened = false;
    std::unique_ptr<char[]> m_block;
    int32_t m_held = 0;
    int m_bitstream = 0;
};
