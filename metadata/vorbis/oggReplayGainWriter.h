#pragma once
// Stores a track gain in an Ogg Vorbis file as the comment REPLAYGAIN_TRACK_GAIN: the file is
// rewritten into path + "_vdl_tmp_" + a number (created exclusively beside it), which is renamed over
// the path only when the whole input was read without a gap or a missing packet; so the path is
// meant to be a private working copy. Throws std::runtime_error whose text starts with
// "OGG_addReplayGain"; the temporary is gone after every failure.

#include <string>

#include "base/text/unicode/uniString.h"

void OGG_addReplayGain(const uniString::utf8& path, const std::string& gainText);
