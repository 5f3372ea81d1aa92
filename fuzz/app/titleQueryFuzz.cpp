// The DJ title page's query over arbitrary bytes: every field stays within its bound and no control byte
// survives in the song, escaped or raw.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/titleUpdateQuery.h"

namespace {

bool holdsControl(const std::string& song) {
    for (unsigned char c : song)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const titleUpdateQuery fields = parseTitleUpdateQuery(std::string(reinterpret_cast<const char*>(data), size));
    for (const std::string* field : {&fields.pass, &fields.mode, &fields.song, &fields.url})
        if (field->size() > kTitleUpdateFieldLimit) std::abort();
    if (holdsControl(fields.song)) std::abort();
    // folding is done once: a folded song folds to itself
    if (foldEscapedControlBytes(fields.song) != fields.song) std::abort();
    return 0;
}
