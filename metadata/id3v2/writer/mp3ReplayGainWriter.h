#pragma once
// Stores a track gain in an MP3 file as the user text "replaygain_track_gain" of its ID3v2 tag:
// in the padding when it fits, else by growing the tag, and a file without a tag gets a new
// version-3 tag (from its ID3v1 fields) in front. Growing or adding goes through a temporary file
// beside the path (path + "_vdl_eta" or "_vdl_xxx", created exclusively) that is renamed over it,
// so the path is meant to be a private working copy. Throws std::runtime_error whose text starts
// with "addReplayGain".

#include <string>

#include "base/text/unicode/uniString.h"

void addReplayGain(const uniString::utf8& path, const std::string& gainText);
