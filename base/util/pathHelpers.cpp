/*
 * Cuts file names and extensions out of paths with the last-separator searches of the text
 * helpers, and rewrites backslashes in place. The std::string forms convert to uniString::utf8 and
 * back, so both kinds follow one rule.
 */
#include "base/util/pathHelpers.h"

#include "base/util/textHelpers.h"

namespace {

template <typename Text>
bool replaceBackslashes(Text& path) {
    const auto backslash = static_cast<typename Text::value_type>('\\');
    bool replaced = false;
    for (std::size_t at = path.find(backslash); at != Text::npos; at = path.find(backslash, at + 1)) {
        path[at] = static_cast<typename Text::value_type>('/');
        replaced = true;
    }
    return replaced;
}

} // namespace

uniString::utf8 fileNameOf(const uniString::utf8& path) { return textAfterLast(path, "/"); }

std::string fileNameOf(const std::string& path) {
    return fileNameOf(uniString::utf8(path)).toStdString();
}

// A dot in a folder name counts too: "a.b/c" gives "b/c".
uniString::utf8 fileExtension(const uniString::utf8& path) { return textAfterLastExact(path, "."); }

std::string fileExtension(const std::string& path) {
    return fileExtension(uniString::utf8(path)).toStdString();
}

bool normalizePathSeparators(uniString::utf8& path) { return replaceBackslashes(path); }
bool normalizePathSeparators(std::string& path) { return replaceBackslashes(path); }
