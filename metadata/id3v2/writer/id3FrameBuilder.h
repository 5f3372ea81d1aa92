#pragma once
// ID3v2 frames and tags built from texts, for the replay-gain writer. A text whose characters all lie
// below U+0100 is written in ISO-8859-1 (encoding 0), any other in UTF-16 with a byte-order mark
// (encoding 1), so no character is lost. Frame sizes are syncsafe for major version 4, plain
// big-endian for version 3; a built buffer above maxFrameBytes is refused with "Size too big. " + size.

#include <string>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

using id3Bytes = std::vector<unsigned char>;

id3Bytes makeTextFrame(const std::string& frameId, const uniString::utf8& text, unsigned major);
id3Bytes makeUserTextFrame(const uniString::utf8& description, const uniString::utf8& text, unsigned major);
// language "XXX"
id3Bytes makeCommentFrame(const uniString::utf8& description, const uniString::utf8& text, unsigned major);

// "ID3", major, revision 0, flags 0, the syncsafe size, the frames in order, no padding
id3Bytes makeTag(const std::vector<id3Bytes>& frames, unsigned major);
// TIT2, TPE1, TALB, TYER, TCON, COMM ("comment") where the metadata holds them, then the
// replay-gain user text; as a tag of the major version
id3Bytes makeNewTag(unsigned major, const std::string& gainText, const metadata& md);
