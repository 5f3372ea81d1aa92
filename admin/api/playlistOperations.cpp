// Listing, reading, registering and deleting playlists.

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "admin/api/apiAnswer.h"
#include "admin/api/apiOperations.h"
#include "base/util/xmlEscape.h"
#include "config/config.h"
#include "programming/playlists/playlistMgr.h"

namespace {

// Throws on a null gPlaylistMgr, which spares the callers a null check.
playlistMgr& playlists() {
    if (gPlaylistMgr == nullptr) throw std::runtime_error("no playlist manager");
    return *gPlaylistMgr;
}

// "1" alone switches a flag on; "true", "yes" or an empty value count as off.
bool flagOf(const apiFields& fields, const std::string& name) { return fieldOf(fields, name) == "1"; }

} // namespace

std::string apiListPlaylists(const apiFields& fields, const apiContext&) {
    std::string answer = answerHead(fields, gRestartRequired);
    std::vector<std::pair<uniString::utf8, uniString::utf8>> registered;
    uniString::utf8 current;
    uniString::utf8 mainName;
    // One call fills all three: the pairs of name and path, the current playlist and the main one.
    playlists().listPlaylists(registered, current, mainName);
    answer += "<data>\n" + xmlElement("currentplaylist", current.toStdString()) + "\n" +
              xmlElement("masterplaylist", mainName.toStdString()) + "\n<playlists>\n";
    for (const auto& entry : registered)
        answer += "<playlist>\n\t" + xmlElement("name", entry.first.toStdString()) + "\n\t" +
                  xmlElement("path", entry.second.toStdString()) + "\n</playlist>\n";
    return answer + "</playlists>\n</data>\n" + answerEnd;
}

std::string apiPlaylistData(const apiFields& fields, const apiContext&) {
    // Read outside the lambda because the last argument of answerWithFailures needs the name as
    // well.
    const std::string& name = fieldOf(fields, "name");
    return answerWithFailures(
        fields,
        [&](std::string& body) {
            if (name.empty()) throw std::runtime_error("Name parameter can not be empty");
            const std::string& max = fieldOf(fields, "max");
            const std::string& page = fieldOf(fields, "page");
            // Either one without the other is refused. With both empty the whole playlist is
            // returned.
            if (max.empty() != page.empty()) throw std::runtime_error("Both max and page parameters must be provided");
            std::vector<fileEntry> entries;
            // Read before anything is added to body, so a failure here leaves no open data element
            // behind.
            playlists().getPlaylistData(name, entries);
            const uint64_t total = entries.size();
            // The total counts the whole playlist even when one page is returned, so a client can
            // work out how many pages there are.
            body += "<data><playlist total=\"" + std::to_string(total) + "\">\n";
            uint64_t first = 0;
            uint64_t end = total;
            if (!max.empty()) {
                const int32_t perPage = numberOf(max);
                // unsigned on purpose: a negative product lands past the end, a negative page size reaches it
                first = static_cast<uint64_t>(static_cast<int64_t>(numberOf(page)) * perPage);
                // Pages count from 0. With 25 entries, max 10 and page 2 give first 20 and end 25,
                // the smaller of 30 and 25, so entries 20 to 24 are written. Page 3 starts at 30,
                // past the end, and gives an empty page.
                end = first < total ? std::min(first + static_cast<uint64_t>(static_cast<int64_t>(perPage)), total) : first;
            }
            for (uint64_t i = first; i < end && i < total; ++i)
                body += xmlElement("entry", entries[i].fileEntryPath().toStdString()) + "\n";
            body += "</playlist></data>\n";
        },
        "(" + name + ") ");
}

std::string apiAddPlaylist(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) {
        const std::string& name = fieldOf(fields, "name");
        if (name.empty()) throw std::runtime_error("Name is missing");
        const bool calculateGain = flagOf(fields, "calcrg");
        const std::string& format = fieldOf(fields, "format");
        // "file" registers a file by its name, while "list" saves the entries sent in the request
        // as a playlist. Both pass on the calcrg flag.
        if (format == "file") {
            const std::string& file = fieldOf(fields, "filename");
            if (file.empty()) throw std::runtime_error("Missing filename");
            playlists().registerPlaylist(name, file, calculateGain);
        } else if (format == "list") {
            std::vector<uniString::utf8> lines;
            for (std::size_t i = 0;; ++i) {
                const std::string& entry = fieldOf(fields, "entry" + std::to_string(i));
                // The entries are numbered from entry0 and end at the first gap: with entry0,
                // entry1 and entry3 sent, two are saved. A list that starts at entry1 counts as
                // empty and is refused below.
                if (entry.empty()) break;
                lines.emplace_back(entry);
            }
            if (lines.empty()) throw std::runtime_error("Entry list is empty");
            playlists().savePlaylistFile(name, lines, calculateGain);
        } else {
            throw std::runtime_error("Unknown format type " + format);
        }
    });
}

std::string apiDeletePlaylist(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) {
        const std::string& name = fieldOf(fields, "name");
        if (name.empty()) throw std::runtime_error("Name is missing");
        // The playlist's file is asked to be deleted too only when deletefile is "1".
        playlists().deletePlaylist(name, flagOf(fields, "deletefile"));
    });
}
