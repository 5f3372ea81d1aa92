// The tag reader over arbitrary files; it must never throw, crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/support/quietLogger.h"
#include "metadata/id3v2/tagReader.h"
#include "metadata/xml/metadataXml.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    metadata md;
    std::uint32_t tagSize = 0, tagOffset = 0;
    if (readTags(uniString::utf8("fuzz.mp3"), file, tagSize, tagOffset, md)) {
        // whatever was read must render
        metadataTo3901(md);
        metadataTo3902(md, uniString::utf8());
    }
    std::fclose(file);
    return 0;
}
