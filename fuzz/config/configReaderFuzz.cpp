// The configuration reader over arbitrary files: an input is the main configuration file, loaded
// into a fresh configuration as at start-up, and every list derived from it must be readable.

#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "fuzz/support/quietLogger.h"
#include "fuzz/support/scratchFile.h"

namespace {

scratchFile& theFile()
{
    static scratchFile file("station.conf");
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    theFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = theFile().write(data, size);
    config options;
    options.loadAll(uniString::utf8(path));
    options.loadMessageList();
    options.getEndpoints();
    options.getDJs();
    options.getPlaylists();
    options.logFileIfEnabled();
    return 0;
}
