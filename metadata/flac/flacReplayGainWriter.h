#pragma once
// Stores a track gain in a FLAC file as the Vorbis comment REPLAYGAIN_TRACK_GAIN: in place when the
// padding allows, else the new file goes into path + "_flac_tmp_" + a number (created exclusively
// beside it), which is renamed over the path; so the path is meant to be a private working copy.
// A file without a comment block gets one as its last metadata block (vendor=vandrel). Throws
// std::runtime_error whose text starts with "FLAC_addReplayGain" or "FLACwritechain".

#include <string>

#include "base/text/unicode/uniString.h"

void FLAC_addReplayGain(const uniString::utf8& path, const std::string& gainText);
