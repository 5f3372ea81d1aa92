#include "metadata/core/logExcerpt.h"

uniString::utf8 logExcerpt(const uniString::utf8& text)
{
    if (text.size() <= kLogExcerptBytes)
        return text;
    std::size_t cut = kLogExcerptBytes;
    // back up over continuation bytes so the cut falls before a lead byte
    while (cut > 0 && (text[cut] & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}
