#include "metadata/flac/flacMetadata.h"

#include "metadata/id3v2/codec/byteCodecs.h"

// libFLAC has checked every length against its block before it allocated; these use the
// lengths as bounds and copy nothing whole that they do not keep.

void FLAC_mapComment(commentMapState& state, const FLAC__StreamMetadata_VorbisComment_Entry& entry, metadata& md)
{
    const std::size_t length = strnlen8(entry.entry, entry.length);
    mapComment(state, md, entry.entry, length, "[FLAC]");
}

void FLAC_mapPicture(commentMapState& state, const FLAC__StreamMetadata_Picture& picture, metadata& md)
{
    if (!state.takePicture("[FLAC]"))
        return;
    const uniString::utf8 mime = uniString::validUtf8OrLatin1(uniString::utf8(picture.mime_type));
    const uniString::utf8 description = uniString::validUtf8OrLatin1(
        uniString::utf8(reinterpret_cast<const char*>(picture.description)));
    addPicture(mime, static_cast<int>(picture.type), description,
               base64Text(picture.data, picture.data ? picture.data_length : 0), false, md);
}
