#include "audio/decoders/ogg/decogg.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <stdexcept>

#include "audio/decoders/ogg/oggErrorText.h"
#include "audio/decoders/log/decodeLog.h"
#include "audio/decoders/ogg/oggPageWalk.h"
#include "base/text/outside/outsideText.h"
#include "metadata/vorbis/commentMapState.h"
#include "metadata/vorbis/oggComments.h"

namespace {

// vorbisfile sees the file only up to the end of its pages
decogg::fileView& viewOf(void* view)
{
    return *static_cast<decogg::fileView*>(view);
}

size_t readCallback(void* destination, size_t size, size_t count, void* view)
{
    decogg::fileView& v = viewOf(view);
    if (!v.file || size == 0)
        return 0;
    const off_t at = ftello(v.file);
    if (at < 0 || static_cast<uint64_t>(at) >= v.end)
        return 0;
    const uint64_t room = (v.end - static_cast<uint64_t>(at)) / size;
    return std::fread(destination, size, std::min<uint64_t>(count, room), v.file);
}

int seekCallback(void* view, ogg_int64_t offset, int whence)
{
    decogg::fileView& v = viewOf(view);
    if (!v.file)
        return -1;
    if (whence == SEEK_END)
        return fseeko(v.file, static_cast<off_t>(static_cast<ogg_int64_t>(v.end) + offset), SEEK_SET);
    return fseeko(v.file, static_cast<off_t>(offset), whence);
}

long tellCallback(void* view)
{
    decogg::fileView& v = viewOf(view);
    if (!v.file)
        return -1;
    return static_cast<long>(ftello(v.file));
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

void decogg::calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                                 double* seconds)
{
    m_view.file = file;
    m_view.end = 0;
    if (file && fseeko(file, 0, SEEK_END) == 0) {
        const off_t size = ftello(file);
        m_view.end = size > 0 ? static_cast<uint64_t>(size) : 0;
        const uint64_t pagesEnd = oggPagesEnd(fileno(file), m_view.end);
        // a file without a page at all is left whole: vorbisfile names what it is not
        if (pagesEnd != 0 && pagesEnd < m_view.end) {
            // said when the decoding reaches it: a read for the length alone says nothing
            m_skipped = "[OGG DECODE] No Ogg page in the " + std::to_string(m_view.end - pagesEnd) +
                        " bytes after offset " + std::to_string(pagesEnd) + " of " + logEscape(path.toStdString()) +
                        ", the rest of the file is skipped";
            m_view.end = pagesEnd;
        }
    }
    if (file)
        fseeko(file, 0, SEEK_SET);
    const int opened = ov_open_callbacks(&m_view, m_vorbis.get(), nullptr, 0, stdioCallbacks);
    if (opened != 0)
        throw std::runtime_error(oggErrorText(opened));
    m_opened = true;

    // every link must be one the PCM path can carry, not just the first
    const long links = ov_streams(m_vorbis.get());
    for (long link = 0; link < links; ++link)
        linkFormat(static_cast<int>(link));

    if (!tagsKnown()) {
        commentMapState state;
        const bool mapped = OGG_mapComments(state, ov_comment(m_vorbis.get(), -1), tags);
        finishCommentMapping(state, tags);
        if (!mapped)
            tags.clear();
    }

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
        if (m_held == 0) {
            if (!m_skipped.empty())
                decodeLog().warning(m_skipped);
            m_skipped.clear();
            return false;
        }
    }
    const vorbis_info& info = linkFormat(m_bitstream);
    const int32_t bytes = m_held;
    m_held = 0;
    if (sink())
        sink()(static_cast<uint32_t>(info.rate), static_cast<uint32_t>(info.channels),
               reinterpret_cast<const int16_t*>(m_block.get()), bytes);
    return true;
}
