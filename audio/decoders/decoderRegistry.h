#pragma once
// Picks the decoder for a type word: a file extension without its dot, the type text of a live
// stream, or "wav" for capture. Case does not matter.

#include <memory>

#include "audio/decoders/abstractDecoder.h"
#include "base/text/unicode/uniString.h"

class decoderRegistry {
public:
    // "mp3" and "mpeg", "wav", "flac", "ogg"; none for any other type. A decoder that cannot be
    // built is logged ("make " and the reason) and gives none as well.
    std::unique_ptr<abstractDecoder> make(const uniString::utf8& type) const;
};
