#pragma once
// Turns one playlist file into entries. Two forms share one grammar: one entry a line, and PLS
// ("[playlist]" then "FileN=entry" lines). Entries are paths relative to the list's folder or
// absolute, possibly glob patterns, or command entries ("#!..."). "###!EOF" ends the list;
// other lines starting with '#' are comments.

#include <functional>
#include <string>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "programming/playlists/entries/fileEntry.h"
#include "programming/playlists/files/playlistCommandRight.h"

class playlistFileReader {
public:
    using warningSink = std::function<void(const std::string&)>;

    // warnings go to the playlist log unless a sink is given
    playlistFileReader(const uniString::utf8& path, const playlistCommandRight& commands,
                       warningSink warnings = warningSink());

    // the list's path up to and including its last '/'; empty when it has none
    static uniString::utf8 rootFolderOf(const uniString::utf8& path);

    // Appends the list's entries. Throws "no playlist file found " + path when the file cannot
    // be opened ("permission denied for playlist file " + path when that is why); out is then
    // unchanged.
    void readInto(std::vector<fileEntry>& out);

private:
    enum class verdict { goOn, endOfList };
    verdict handleText(std::string text, std::vector<fileEntry>& out);
    bool takePlsValue(std::string& text);
    void addCommandEntry(const std::string& text, std::vector<fileEntry>& out);
    void addPathPattern(std::string text, std::vector<fileEntry>& out);
    void warn(const std::string& text) const;

    uniString::utf8 m_path;
    std::string m_root;
    playlistCommandRight m_commands;
    warningSink m_warnings;
    bool m_debug = false;
    bool m_firstLine = true;
    bool m_pls = false;
    long long m_expectedIndex = 1;
};
