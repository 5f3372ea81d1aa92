#include "metadata/core/logExcerpt.h"

#include <algorithm>

#include "base/text/outside/outsideText.h"

namespace {

std::string escapedHead(const unsigned char* bytes, std::size_t length, std::size_t limit)
{
    // a few bytes beyond the limit are enough to find the UTF-8 boundary
    const std::string head(reinterpret_cast<const char*>(bytes), bytes ? std::min(length, limit + 4) : 0);
    const std::size_t kept = utf8CutPoint(head, limit);
    std::string out = logEscape(head.substr(0, kept), limit);
    // the same mark the helper sets, counted on the whole value
    if (kept < length)
        out += "... (" + std::to_string(length - kept) + " more bytes)";
    return out;
}

} // namespace

std::string logExcerpt(const uniString::utf8& text)
{
    return escapedHead(text.data(), text.size(), kLogExcerptBytes);
}

std::string logExcerpt(const unsigned char* bytes, std::size_t length)
{
    return escapedHead(bytes, length, kLogExcerptBytes);
}

std::string logPath(const uniString::utf8& path)
{
    return escapedHead(path.data(), path.size(), kLogTextLimit);
}
