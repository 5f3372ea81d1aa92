#include "audio/decoders/ogg/oggErrorText.h"

#include <map>

namespace {

const std::map<int, std::string> errorTexts = {
    {-128, "A read from media returned an error."},
    {-129, "Internal logic fault; indicates a bug or heap/stack corruption."},
    {-132, "Bitstream does not contain any Vorbis data."},
    {-133, "Invalid Vorbis bitstream header."},
    {-134, "Vorbis version mismatch."},
};

const std::string noText;

} // namespace

const std::string& oggErrorText(int code)
{
    const auto found = errorTexts.find(code);
    return found == errorTexts.end() ? noText : found->second;
}
