// The FLAC replay-gain writer over arbitrary files: it may refuse, but never crash, read out of
// bounds, hold more than its metadata cap, or leave a temporary behind.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/support/scratchFile.h"
#include "metadata/flac/flacReplayGainWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static scratchFile file("fuzz.flac");
    const std::string& path = file.write(data, size);
    try {
        FLAC_addReplayGain(uniString::utf8(path), "-1.5 db");
    } catch (const std::runtime_error&) {
        // a refusal is a fine answer
    }
    return 0;
}
