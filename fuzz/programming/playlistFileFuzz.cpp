// The playlist file reader over arbitrary files, in both forms (one entry a line and PLS): an input
// is the list file, read as the playlist manager reads an untrusted list. Relative entries resolve
// against the list's own private folder.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/support/quietLogger.h"
#include "fuzz/support/scratchFile.h"
#include "programming/playlists/files/playlistFileReader.h"

namespace {

scratchFile& theFile()
{
    static scratchFile file("list.lst");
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
    const uniString::utf8 path(theFile().write(data, size));
    std::vector<fileEntry> entries;
    try {
        playlistFileReader(path, playlistCommandRight::untrusted(uniString::utf8("fuzz"))).readInto(entries);
    } catch (const std::runtime_error&) {
        // the list could not be opened; the manager logs it and goes on
    }
    return 0;
}
