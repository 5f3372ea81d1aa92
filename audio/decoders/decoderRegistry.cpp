/*
 * Turns a type word into a new decoder: make lower-cases the word, and build compares it with a
 * fixed set of words and constructs the match. Whatever a constructor throws ends in make, which
 * logs it and returns null, so an unknown type and a failed construction look the same to the
 * caller, who must test the pointer.
 */
#include "audio/decoders/decoderRegistry.h"

#include <exception>
#include <string>

#include "audio/decoders/flac/decflac.h"
#include "audio/decoders/mp3/decmp3.h"
#include "audio/decoders/ogg/decogg.h"
#include "audio/decoders/wav/decwav.h"
#include "audio/decoders/log/decodeLog.h"
#include "base/util/textHelpers.h"

namespace {

struct typeWords {
    const uniString::utf8 mp3{"mp3"};
    const uniString::utf8 mpeg{"mpeg"};
    const uniString::utf8 wav{"wav"};
    const uniString::utf8 flac{"flac"};
    const uniString::utf8 ogg{"ogg"};
};

// built on first use; a function-local static is safe against concurrent first calls
const typeWords& words()
{
    static const typeWords instance;
    return instance;
}

std::unique_ptr<abstractDecoder> build(const uniString::utf8& type)
{
    const typeWords& w = words();
    if (type == w.mp3 || type == w.mpeg)
        return std::make_unique<decmp3>();
    if (type == w.wav)
        return std::make_unique<decwav>();
    if (type == w.flac)
        return std::make_unique<decflac>();
    if (type == w.ogg)
        return std::make_unique<decogg>();
    // An unknown type is no exception, so make returns this null without logging.
    return nullptr;
}

} // namespace

std::unique_ptr<abstractDecoder> decoderRegistry::make(const uniString::utf8& type) const
{
    try {
        // The words compared are all lower case, so "MP3" matches only after this step.
        return build(toLowerCopy(type));
    } catch (const std::exception& e) {
        decodeLog().error(std::string("make ") + e.what());
    } catch (...) {
        decodeLog().error(std::string("make") + " Unknown exception");
    }
    return nullptr;
}
