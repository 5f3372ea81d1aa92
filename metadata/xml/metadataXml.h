#pragma once
// The two XML forms of metadata that framed servers receive: the song form (message type
// 0x3901) and the frame-id form (0x3902), built from a track's tags or from a file name,
// and converted into each other.

#include <string>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"
#include "metadata/paths/baseName.h"

class xmlNode;

// song form
uniString::utf8 metadataTo3901(const metadata& md);
uniString::utf8 filenameTo3901(const uniString::utf8& name, const uniString::utf8& pattern);
// throws the parser's std::runtime_error for text that is not XML
uniString::utf8 xml3902To3901(const uniString::utf8& frameIdForm);

// frame-id form; the extension (upcoming songs) goes in unchanged before the end tag
uniString::utf8 metadataTo3902(const metadata& md, const uniString::utf8& extension);
uniString::utf8 filenameTo3902(const uniString::utf8& name, const uniString::utf8& pattern,
                               const uniString::utf8& extension);
// throws the parser's std::runtime_error for text that is not XML
uniString::utf8 xml3901To3902(const uniString::utf8& songForm);

// the title the pattern finds in the name, else the name's base name
uniString::utf8 titleFromFilename(const uniString::utf8& name, const uniString::utf8& pattern);

// the text of the element at the '/'-separated path, or the default
uniString::utf8 xmlPathValue(xmlNode* root, const std::string& path, const uniString::utf8& defaultValue);
