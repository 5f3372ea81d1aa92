#pragma once
// FLAC Vorbis-comment entries and PICTURE blocks through the comment mapping.

#include <FLAC/format.h>

#include "metadata/core/metadata.h"
#include "metadata/vorbis/commentMapState.h"

void FLAC_mapComment(commentMapState& state, const FLAC__StreamMetadata_VorbisComment_Entry& entry, metadata& md);
// one APIC per block, its data as base64; at most kMaxTagPictures of a file
void FLAC_mapPicture(commentMapState& state, const FLAC__StreamMetadata_Picture& picture, metadata& md);
