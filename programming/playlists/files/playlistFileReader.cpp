/*
 * Reads a playlist file line by line and turns each usable line into entries. readInto opens the
 * file and passes each text to handleText, which strips line ends, skips comments, unwraps PLS
 * values and then hands the rest to the command or the path branch. The first-line flag, the PLS
 * flag and the expected index carry over from line to line and are not reset, so one reader object
 * serves one read. Entries gather in a local vector and reach the caller only at the end.
 */
#include "programming/playlists/files/playlistFileReader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/files/regularFile.h"
#include "base/text/outside/outsideText.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "base/util/pathHelpers.h"
#include "base/util/textHelpers.h"
#include "config/config.h"
#include "programming/playlists/entries/commandEntry.h"
#include "programming/playlists/playlistLog.h"

namespace {

constexpr std::size_t kReadBufferSize = 1024;

// The casts matter where char is signed: 0xEF would then be negative and never equal the constant.
bool startsWithBom(const std::string& text) {
    return text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// a signed decimal as atoi reads it, kept within 32 bits
long long leadingInteger(const std::string& text) {
    // Text after the digits is ignored and text without digits gives 0, so "12abc" is 12. strtoll
    // caps huge numbers itself, and the tests below bring 99999999999 down to 2147483647.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return value;
}

} // namespace

playlistFileReader::playlistFileReader(const uniString::utf8& path, const playlistCommandRight& commands,
                                       warningSink warnings)
    : m_path(path), m_root(rootFolderOf(path).toStdString()), m_commands(commands), m_warnings(std::move(warnings)),
      m_debug(gOptions.playlistdebug()) {}

void playlistFileReader::warn(const std::string& text) const {
    if (m_warnings)
        m_warnings(text);
    else
        playlistLog().warning(text);
}

uniString::utf8 playlistFileReader::rootFolderOf(const uniString::utf8& path) {
    // "/lists/day.lst" gives "/lists/", and "day.lst" gives an empty root, which leaves relative
    // entries relative to the working directory.
    const std::size_t slash = path.rfind('/');
    return slash == uniString::utf8::npos ? uniString::utf8() : uniString::utf8(path.substr(0, slash + 1));
}

void playlistFileReader::readInto(std::vector<fileEntry>& out) {
    // close-on-exec, so a command entry run later does not inherit the list; a FIFO or a device
    // named as a list would block or never end, so only a regular file is read
    std::string why;
    // the open may fail without setting errno (not a regular file): a leftover value must not name it
    errno = 0;
    uniqueFile file = fopenRegularFile(m_path.toStdString(), why);
    // Saved at once, because the file checks below may change errno before it is tested.
    const int openError = errno;
    if (!file) {
        if (openError == EACCES)
            throw std::runtime_error("permission denied for playlist file " + m_path.toStdString());
        // The reason is added only when something exists under the path but is no regular file; a
        // missing file gets the plain message.
        if (fileExists(m_path) && !isRegularFile(m_path.toStdString()))
            throw std::runtime_error("no playlist file found " + m_path.toStdString() + " (" + why + ")");
        throw std::runtime_error("no playlist file found " + m_path.toStdString());
    }

    // Entries are gathered here first, so an exception halfway through leaves out as it was.
    std::vector<fileEntry> read;
    char buffer[kReadBufferSize];
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        const char* got = std::fgets(buffer, sizeof buffer, file.get());
        const std::size_t length = got ? std::strlen(buffer) : 0;
        if (length == 0) {
            if (!got || std::feof(file.get()) || std::ferror(file.get()))
                break;
            continue; // a line starting with NUL reads as nothing
        }
        if (handleText(std::string(buffer, length), read) == verdict::endOfList)
            break;
    }
    std::fflush(file.get());
    file.reset();
    out.insert(out.end(), read.begin(), read.end());
}

playlistFileReader::verdict playlistFileReader::handleText(std::string text, std::vector<fileEntry>& out) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // The mark is removed before any comparison; otherwise a first line "[playlist]" behind it
    // would not be recognised and the list would be read as plain lines.
    if (m_firstLine && startsWithBom(text))
        text.erase(0, 3);
    m_firstLine = false;

    if (text.empty())
        return verdict::goOn;
    // Must come before the comment test, which would otherwise swallow this line because its
    // second character is not '!'.
    if (text == "###!EOF")
        return verdict::endOfList;
    // A lone "#" is a comment too; the size test keeps text[1] from being read when there is no
    // second character.
    if (text[0] == '#' && !(text.size() > 1 && text[1] == '!'))
        return verdict::goOn;
    if (text == "[playlist]") {
        m_pls = true;
        if (m_debug)
            playlistLog().debug("[PLAYLISTMGR] List is in PLS format");
        return verdict::goOn;
    }
    // In a PLS list a line without a File key, such as a title or a count, is dropped here. For
    // the others, text now holds just the value.
    if (m_pls && !takePlsValue(text))
        return verdict::goOn;
    // Tested again because "File3=" leaves an empty value, and addPathPattern reads text[0].
    if (text.empty())
        return verdict::goOn;

    // Decided before any path handling, since that would put the list's folder in front of "#!".
    if (isCommandEntry(uniString::utf8(text)))
        addCommandEntry(text, out);
    else
        addPathPattern(text, out);
    return verdict::goOn;
}

bool playlistFileReader::takePlsValue(std::string& text) {
    const std::size_t equals = text.find('=');
    const std::size_t key = ciFind(text, "File");
    // "File" holds no '=', so a key that starts before the sign also ends before or at it, and the
    // length computed below cannot wrap around.
    if (equals == std::string::npos || key == std::string::npos || key > equals)
        return false;

    // For "File12=/a.mp3" key is 0 and equals is 6, so the two characters from position 4 give 12.
    const long long found = leadingInteger(text.substr(key + 4, equals - (key + 4)));
    if (found != m_expectedIndex)
        warn("[PLAYLISTMGR] Inconsistency parsing playlist file. Expected file index " + toString(m_expectedIndex) +
            " but found " + toString(found));
    // Counting goes on from the number found, so a gap warns once: after File1 and File3 the next
    // expected index is 4. The entry itself is kept either way.
    m_expectedIndex = found + 1;

    text.erase(0, equals + 1);
    if (m_debug)
        playlistLog().debug("[PLAYLISTMGR] Playlist file extracted path is " + logEscape(text));
    return true;
}

void playlistFileReader::addCommandEntry(const std::string& text, std::vector<fileEntry>& out) {
    // checked here, where every form of a line (plain, PLS value, after a byte-order mark) meets
    if (!m_commands.mayRun) {
        logIgnoredCommandEntry(m_commands);
        return;
    }
    if (m_debug) {
        playlistLog().debug("[PLAYLISTMGR] Remote application entry");
        playlistLog().debug("[PLAYLISTMGR] " + logEscape(text));
    }
    // The command text is stored unchanged, with no folder added and no pattern expanded.
    out.emplace_back(uniString::utf8(text));
}

void playlistFileReader::addPathPattern(std::string text, std::vector<fileEntry>& out) {
    normalizePathSeparators(text);
    if (text[0] != '/') {
        // For the list "/lists/day.lst" the line "a.mp3" becomes "/lists/a.mp3".
        text = m_root + text;
        if (m_debug)
            playlistLog().debug("[PLAYLISTMGR] Relative path expanded to " + logEscape(text));
    }
    // a file may be named "Song [Live].mp3" or hold '*' or '?': a line that names a file is that file,
    // and only a line that names none is a pattern
    const bool anchored = text.rfind('/', 0) == 0 || text.rfind("./", 0) == 0 || text.rfind("../", 0) == 0;
    // A list opened as "lists/day.lst" has a relative root, so its "a.mp3" is tested and stored as
    // "./lists/a.mp3".
    const std::string literal = anchored ? text : "./" + text;
    if (pathExists(literal)) {
        if (m_debug)
            playlistLog().debug("[PLAYLISTMGR] New entry " + logEscape(literal));
        out.emplace_back(uniString::utf8(literal));
        return;
    }
    const std::vector<std::string> names = globList(text);
    // A pattern without matches costs a warning but does not end the read; the following lines are
    // still taken.
    if (names.empty()) {
        warn("[PLAYLISTMGR] The playlist entry " + logEscape(text) + " generated no entries");
        return;
    }
    for (const std::string& name : names) {
        if (m_debug)
            playlistLog().debug("[PLAYLISTMGR] New entry " + logEscape(name));
        out.emplace_back(uniString::utf8(name));
    }
}
