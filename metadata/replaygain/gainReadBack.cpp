/*
 * Reads the gain back from a file with the reader for its type. readBackGain picks the reader by
 * the lower-case type name; each reader fills a metadata object and asks that for the gain, so a
 * file that opens but holds no gain also gives false.
 */
#include "metadata/replaygain/gainReadBack.h"

#include <FLAC/metadata.h>

#include <cstdio>
#include <memory>

#include "metadata/core/metadata.h"
#include "metadata/flac/flacMetadata.h"
#include "metadata/id3v2/tagReader.h"
#include "metadata/vorbis/commentMapState.h"
#include "metadata/vorbis/oggComments.h"
#include "metadata/vorbis/vorbisCommentEditor.h"

namespace {

struct closer {
    // unique_ptr does not call this for a null pointer, so a failed fopen is not closed.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool mp3Gain(const std::string& path, double& gain)
{
    std::unique_ptr<std::FILE, closer> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    metadata md;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    return readID3V2(path, file.get(), size, offset, md) && md.getReplayGain(gain);
}

bool flacGain(const std::string& path, double& gain)
{
    FLAC__StreamMetadata* tags = nullptr;
    // On success the tag object belongs to the caller; it is deleted once the loop has read its
    // comments.
    if (!FLAC__metadata_get_tags(path.c_str(), &tags))
        return false;
    metadata md;
    commentMapState state;
    const auto& comments = tags->data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
        FLAC_mapComment(state, comments.comments[i], md);
    FLAC__metadata_object_delete(tags);
    return md.getReplayGain(gain);
}

bool oggGain(const std::string& path, double& gain)
{
    std::unique_ptr<std::FILE, closer> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    // Declared after file, so the editor goes before the stream it was opened on is closed.
    vorbisCommentEditor editor;
    if (!editor.open(file.get()))
        return false;
    metadata md;
    commentMapState state;
    OGG_mapComments(state, editor.commentBlock(), md);
    return md.getReplayGain(gain);
}

} // namespace

bool readBackGain(const std::string& path, const std::string& type, double& gain)
{
    if (type == "mp3")
        return mp3Gain(path, gain);
    if (type == "flac")
        return flacGain(path, gain);
    if (type == "ogg")
        return oggGain(path, gain);
    // An unknown type leaves gain as it was.
    return false;
}
