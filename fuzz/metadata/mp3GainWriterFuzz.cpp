// The MP3 replay-gain writer over arbitrary files: it may refuse, but never crash, read out of
// bounds, or leave a temporary behind.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/support/quietLogger.h"
#include "fuzz/support/scratchFile.h"
#include "metadata/id3v2/writer/mp3ReplayGainWriter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static scratchFile file("fuzz.mp3");
    const std::string& path = file.write(data, size);
    try {
        addReplayGain(uniString::utf8(path), "-1.5 db");
    } catch (const std::runtime_error&) {
        // a refusal is a fine answer
    }
    return 0;
}
