#include "audio/decoders/ogg/decogg.h"

#include <sys/types.h>

#include <cstring>
#include <stdexcept>

#include "audio/decoders/ogg/oggErrorText.h"
#include "audio/decoders/log/decodeLog.h"
#include "metadata/vorbis/commentMapState.h"
#include "metadata/vorbis/oggComments.h"

namespace {

size_t readCallback(void* destination, size_t size, size_t count, void* file)
{
    if (!file)
        return 0;
    return std::fread(destination, size, count, static_cast<std::FILE*>(file));
}

int seekCallback(void* file, ogg_int64_t offset, int whence)
{
    if (!file)
        return -1;
    return fseeko(static_cast<std::FILE*>(file), static_cast<off_t>(offset), whence);
}

long tellCallback(void* file)
{
    if (!file)
        return -1;
    return std::ftell(static_cast<std::FILE*>(file));
}

const ov_callbacks stdioCallbacks = {readCallback, seekCallback, nullptr, tellCallback};

// vorbisfile's invalid-argument code, given for a total it cannot compute
constexpr double timeTotalInvalid = -131.0;

} // namespace

decogg::decogg() : abstractDecoder("OGG"), m_vorbis(new OggVorbis_File), m_block(new char[blockSize])
{
    std::memset(m_vorbis.get(), 0, sizeof(OggVorbis_File));
}

decogg::~decogg()
{
    if (m_opened)
        ov_clear(m_vorbis.get());
}

abstractDecoder::lengthAndSeconds decogg::fileLengthSeconds(std::FILE* file, const uniString::utf8& path,
                                                            metadata& tags, pcmSink sink)
{
    const lengthAndSeconds start = abstractDecoder::fileLengthSeconds(file, path, tags, sink);
    readBlock();
    return start;
}

const vorbis_info& decogg::linkFormat(int link)
{
    const vorbis_info* info = ov_info(m_vorbis.get(), link);
    if (!info)
        throw std::runtime_error("Could not get OGG Vorbis stream info");
    if (info->channels < 1 || info->channels > 2 || info->rate <= 0)
        throw std::runtime_error("[OGG DECODE] Only mono and stereo are supported");
    return *info;
}

void decogg::calculateFileLength(const uniString::utf8&, std::FILE* file, metadata& tags, uint64_t* length,
                                 double* seconds)
{
    if (file)
        fseeko(file, 0, SEEK_SET);
    const int opened = ov_open_callbacks(file, m_vorbis.get(), nullptr, 0, stdioCallbacks);
    if (opened != 0)
        throw std::runtime_error(oggErrorText(opened));
    m_opened = true;

    // every link must be one the PCM path can carry, not just the first
    const long links = ov_streams(m_vorbis.get());
    for (long link = 0; link < links; ++link)
        linkFormat(static_cast<int>(link));

    commentMapState state;
    const bool mapped = OGG_mapComments(state, ov_comment(m_vorbis.get(), -1), tags);
    finishCommentMapping(state, tags);
    if (!mapped)
        tags.clear();

    const double total = ov_time_total(m_vorbis.get(), -1);
    if (total == timeTotalInvalid || total < 0) {
        decodeLog().warning("[OGG DECODE] Could not calculate file length");
        if (seconds)
            *seconds = 0.0;
    } else if (seconds) {
        *seconds = total;
    }

    const ogg_int64_t samples = ov_pcm_total(m_vorbis.get(), -1);
    if (length)
        *length = samples < 0 ? 0 : static_cast<uint64_t>(samples);
}

void decogg::readBlock()
{
    if (!m_opened)
        throw std::runtime_error("OGG read error");
    const long got = ov_read(m_vorbis.get(), m_block.get(), blockSize, 0, 2, 1, &m_bitstream);
    if (got < 0)
        throw std::runtime_error("OGG read error");
    m_held = static_cast<int32_t>(got);
}

bool decogg::diskDecode()
{
    if (m_held == 0) {
        readBlock();
        if (m_held == 0)
            return false;
    }
    const vorbis_info& info = linkFormat(m_bitstream);
    const int32_t bytes = m_held;
    m_held = 0;
    if (sink())
        sink()(static_cast<uint32_t>(info.rate), static_cast<uint32_t>(info.channels),
               reinterpret_cast<const int16_t*>(m_block.get()), bytes);
    return true;
}
