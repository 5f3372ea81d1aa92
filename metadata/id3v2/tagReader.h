#pragma once
// Reads an ID3v2 (versions 3 and 4) or ID3v1 tag of an MP3 file into a metadata object.
// The readers never throw: malformed tags become log lines and a false result.
//
// On success tagSize is the bytes the tag occupies and tagOffset where it starts: 0 for
// a tag at the start (audio follows it), the position of "TAG" for a tag at the end.
// After a false result both carry no meaning.

#include <cstdint>
#include <cstdio>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

// ID3v2 first, else ID3v1; the metadata is cleared before each attempt
bool readTags(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize, std::uint32_t& tagOffset,
              metadata& md);
bool readID3V2(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize, std::uint32_t& tagOffset,
               metadata& md);
bool readID3V1(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize, std::uint32_t& tagOffset,
               metadata& md);

// Where readTags would find the tag, without reading its values or logging: for a caller that
// holds the file's tags already and needs only where the audio lies.
bool readTagExtent(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize, std::uint32_t& tagOffset);
