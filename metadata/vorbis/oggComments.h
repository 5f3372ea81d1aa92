#pragma once
// The comments of one Ogg Vorbis stream through the comment mapping.

#include <vorbis/codec.h>

#include "metadata/core/metadata.h"
#include "metadata/vorbis/commentMapState.h"

// false when there is no comment structure or it holds no comments
bool OGG_mapComments(commentMapState& state, const vorbis_comment* comments, metadata& md);
