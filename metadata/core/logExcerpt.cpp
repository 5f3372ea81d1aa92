#include "metadata/core/logExcerpt.h"

#include <algorithm>

#include "base/text/outside/outsideText.h"

namespace {

std::string escapedHead(const uniString::utf8& text, std::size_t limit)
{
    // a few bytes beyond the limit are enough to find the UTF-8 boundary
    const std::string head(reinterpret_cast<const char*>(text.data()), std::min(text.size(), limit + 4));
    const std::size_t kept = utf8CutPoint(head, limit);
    std::string out = logEscape(head.substr(0, kept), limit);
    // the same mark the helper sets, counted on the whole value
    if (kept < text.size())
        out += "... (" + std::to_string(text.size() - kept) + " more bytes)";
    return out;
}

} // namespace

std::string logExcerpt(const uniString::utf8& text)
{
    return escapedHead(text, kLogExcerptBytes);
}

std::string logPath(const uniString::utf8& path)
{
    return escapedHead(path, kLogTextLimit);
}
