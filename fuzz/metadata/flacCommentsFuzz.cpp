// The FLAC tag reader: an input is the metadata blocks that follow a fixed STREAMINFO, read from
// memory by libFLAC's stream decoder as the FLAC decoder reads a file's start, with the decoder's
// mapping of Vorbis comments and pictures; whatever was mapped must render.

#include <FLAC/stream_decoder.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/quietLogger.h"
#include "metadata/flac/flacMetadata.h"
#include "metadata/xml/metadataXml.h"

namespace {

// "fLaC" and a STREAMINFO block that is not the last: 44.1 kHz, stereo, 16 bits
const std::uint8_t kStreamStart[] = {
    'f',  'L',  'a',  'C',  0x00, 0x00, 0x00, 0x22, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x0a, 0xc4, 0x42, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct reading {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    commentMapState state;
    metadata md;
    bool finished = false;
};

FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* context)
{
    reading& r = *static_cast<reading*>(context);
    const std::size_t left = r.bytes.size() - r.position;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const std::size_t count = *bytes < left ? *bytes : left;
    std::memcpy(buffer, r.bytes.data() + r.position, count);
    r.position += count;
    *bytes = count;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus writeNothing(const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
{
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

// as the FLAC decoder's worker takes a block
void takeBlock(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* context)
{
    reading& r = *static_cast<reading*>(context);
    if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        const FLAC__StreamMetadata_VorbisComment& comments = block->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
            FLAC_mapComment(r.state, comments.comments[i], r.md);
    } else if (block->type == FLAC__METADATA_TYPE_PICTURE) {
        FLAC_mapPicture(r.state, block->data.picture, r.md);
    }
    if (block->is_last && !r.finished) {
        finishCommentMapping(r.state, r.md);
        r.finished = true;
    }
}

void ignoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    reading r;
    r.bytes.assign(kStreamStart, kStreamStart + sizeof kStreamStart);
    r.bytes.insert(r.bytes.end(), data, data + size);
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder)
        return 0;
    FLAC__stream_decoder_set_metadata_respond_all(decoder);
    if (FLAC__stream_decoder_init_stream(decoder, readBytes, nullptr, nullptr, nullptr, nullptr, writeNothing, takeBlock,
                                         ignoreError, &r) == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
        FLAC__stream_decoder_finish(decoder);
    }
    FLAC__stream_decoder_delete(decoder);
    metadataTo3901(r.md);
    metadataTo3902(r.md, uniString::utf8());
    return 0;
}
