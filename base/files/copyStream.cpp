/*
 * Pumps a stdio stream through one reused 64 KiB block into a callback.
 */
#include "base/files/copyStream.h"

#include <vector>

namespace {

constexpr std::size_t kBlock = 65536;

} // namespace

copyResult copyStream(std::FILE* from, const std::function<bool(const void* data, std::size_t size)>& writer)
{
    std::vector<char> block(kBlock);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), from);
        // A short last block is still delivered before ferror tells end from error.
        if (got > 0 && !writer(block.data(), got))
            return copyResult::writeFailed;
        if (got < block.size())
            return std::ferror(from) ? copyResult::readFailed : copyResult::done;
    }
}
