#pragma once
// The track gain as the tag readers see it in a written copy: the ID3v2 tag of an MP3 file, the
// Vorbis comments of a FLAC or Ogg Vorbis file. False when no gain is found or the tags cannot be read.

#include <string>

bool readBackGain(const std::string& path, const std::string& type, double& gain);
