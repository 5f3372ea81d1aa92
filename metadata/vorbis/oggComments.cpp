#include "metadata/vorbis/oggComments.h"

#include "metadata/id3v2/codec/byteCodecs.h"

// libvorbis has checked the count and every length against the packet before it
// allocated; the lengths bound each line here
bool OGG_mapComments(commentMapState& state, const vorbis_comment* comments, metadata& md)
{
    if (!comments || comments->comments <= 0 || !comments->user_comments)
        return false;
    for (int i = 0; i < comments->comments; ++i) {
        const char* text = comments->user_comments[i];
        if (!text)
            continue;
        const std::size_t limit = comments->comment_lengths ? static_cast<std::size_t>(comments->comment_lengths[i]) : 0;
        const std::size_t length = strnlen8(reinterpret_cast<const unsigned char*>(text), limit);
        mapComment(state, md, reinterpret_cast<const unsigned char*>(text), length, "[OGG]");
    }
    return true;
}
