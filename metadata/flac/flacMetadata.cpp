#include "metadata/flac/flacMetadata.h"

#include <cstring>

#include "metadata/id3v2/codec/byteCodecs.h"

void FLAC_mapComment(commentMapState& state, const FLAC__StreamMetadata_VorbisComment_Entry& entry, metadata& md)
{
    const std::size_t length = strnlen8(entry.entry, entry.length);
    mapComment(state, md, uniString::utf8(reinterpret_cast<const char*>(entry.entry), length), "[FLAC]");
}

void FLAC_mapPicture(commentMapState&, const FLAC__StreamMetadata_Picture& picture, metadata& md)
{
    const uniString::utf8 mime = uniString::validUtf8OrLatin1(uniString::utf8(picture.mime_type));
    const uniString::utf8 description = uniString::validUtf8OrLatin1(
        uniString::utf8(reinterpret_cast<const char*>(picture.description)));
    const uniString::utf8 data(reinterpret_cast<const char*>(picture.data), picture.data ? picture.data_length : 0);
    addPicture(mime, static_cast<int>(picture.type), description, data, true, md);
}
