// The configuration file reader, the inherited server file and the top-level load.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "base/service/processEvents.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "base/util/pathHelpers.h"
#include "base/util/textHelpers.h"
#include "config/config.h"
#include "config/configFile.h"
#include "config/valueRange.h"

namespace {

using utf8 = uniString::utf8;

// nested includes beyond this are skipped; a file read again while it is still open is a cycle
constexpr std::size_t kMaxIncludeDepth = 16;
// no single line may grow a value vector without bound
constexpr int kMaxEndpointInstance = 1024;
// Applies to numbered options outside group 1 and to the lists of the inherited server file.
// Number 65536 is accepted, 65537 is refused.
constexpr int kMaxListInstance = 65536;
// a stream id becomes an endpoint instance number
constexpr int64_t kMaxStreamId = 1024;

// Values of these options get their path separators normalized in loadStatement. Entries must be
// lower case, since the key is lowered before the lookup.
const std::set<std::string> kPathKeys = {
    "calendarfile", "flashpolicyfile", "logfile", "inheritconfig", "include", "serverbackupfile", "serverintrofile",
    "playlistfile", "playlists", "archive", "playlistfilename", "playlistfilepath", "replaygaintmpdir",
    "vuimagedirectory"};

std::string quoted(const uniString::utf8& path)
{
    return "`" + logEscape(path.toStdString()) + "'";
}

// the could-not-open messages; suffix says what follows
std::string unreadable(const configFile& file, const uniString::utf8& path, const std::string& suffix)
{
    switch (file.why()) {
    case configFile::failure::notRegular:
        return "[CONFIG] Could not read " + quoted(path) + " - it is not a regular file" + suffix;
    case configFile::failure::tooLarge:
        return "[CONFIG] Could not read " + quoted(path) + " - it is larger than " +
               std::to_string(config::maxFileBytes) + " bytes" + suffix;
    default:
        return "[CONFIG] Could not find " + quoted(path) + suffix;
    }
}

std::string grewMessage(const uniString::utf8& path)
{
    return "[CONFIG] Stopped reading " + quoted(path) + " - it grew beyond " + std::to_string(config::maxFileBytes) +
           " bytes";
}

// SIGTERM during start-up sets the stop event before the main loop runs; loading ends there
bool stopDuringLoading()
{
    return gStopEvent.waitFor(0);
}

// The parts of one statement line; false for lines that hold no statement (blank or comment).
struct statement {
    utf8 key;
    utf8 value;
    bool hasSeparator = false;
};

// Splits at the first separator, so a=b=c gives key a and value b=c. The value is trimmed but the
// key is not: "bitrate = 5" yields "bitrate " with its blank, and callers strip it before a
// lookup. Without a separator the result is true with key and value left empty.
bool splitStatement(std::string line, statement& out)
{
    // Removes both line end characters, so files with CRLF endings read the same as those with LF.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    // Section headers in square brackets are passed over like comments; they do not group the keys
    // below them.
    const char first = line[start];
    if (first == ';' || first == '[' || first == '#')
        return false;
    line.erase(0, start);
    // Line ends are already gone here, so a CR found now lies inside the line and ends the key
    // just as '=' does.
    std::size_t separator = line.find_first_of("=\r");
    out.hasSeparator = separator != std::string::npos;
    if (!out.hasSeparator)
        return true;
    std::string key = line.substr(0, separator);
    // A UTF-8 byte order mark at the start of a file would otherwise become part of the first key,
    // which then matches no option.
    if (key.size() > 2 && static_cast<unsigned char>(key[0]) == 0xEF && static_cast<unsigned char>(key[1]) == 0xBB &&
        static_cast<unsigned char>(key[2]) == 0xBF)
        key.erase(0, 3);
    out.key = utf8(key);
    out.value = stripWhitespace(utf8(line.substr(separator + 1)));
    return true;
}

// name and instance number of a key: name_N, or the whole key and 1 without '_'
void splitKey(const utf8& key, utf8& name, int& number)
{
    if (key.find('_') == utf8::npos) {
        name = key;
        number = 1;
        return;
    }
    // The first two pieces count and the rest is ignored: bitrate_3 gives bitrate and 3, and a_2_7
    // gives a and 2. An option name that itself holds '_' could therefore not be looked up.
    std::vector<utf8> pieces = splitAtChar(key, '_');
    name = pieces.empty() ? utf8() : pieces[0];
    number = pieces.size() > 1 ? optionKind::leadingInt(stripWhitespace(pieces[1])) : 0;
}

std::string lineText(uint64_t lineNumber)
{
    return toString(static_cast<unsigned long long>(lineNumber));
}

// Lowers the first argument alone, so the second must be given in lower case or it cannot match.
bool equalsIgnoringCase(const utf8& text, const char* lowerCase)
{
    return toLowerCopy(text) == utf8(lowerCase);
}

// a value holding CR or NUL could not be written back as one line
bool holdsLineBreakingByte(const utf8& value)
{
    for (unsigned char c : value)
        if (c == '\r' || c == '\0')
            return true;
    return false;
}

} // namespace

// State shared by one top-level load and the includes nested in it.
struct config::loadPass {
    // device and inode of every file being read, outermost first
    std::vector<std::pair<uint64_t, uint64_t>> openFiles;
    // Set by whichever file notices the stop event; the files that include it see it too and end
    // their loops without a second message.
    bool stopped = false;
};

// Starts with a fresh pass, so the cycle check does not carry over from an earlier load.
bool config::load(const text& path, bool promptFollows)
{
    loadPass pass;
    return loadFile(path, promptFollows, pass);
}

// Reads one file line by line and calls itself, through loadStatement, for includes. False means
// the file could not be used or is already open further out; bad lines, a stop or a file that grew
// too large still give true, and what was read until then stays in effect.
bool config::loadFile(const text& path, bool promptFollows, loadPass& pass)
{
    std::vector<std::pair<uint64_t, uint64_t>>& openFiles = pass.openFiles;
    configFile file(path);
    if (file.why() != configFile::failure::none) {
        addLoadMessage(
            utf8(unreadable(file, path, promptFollows ? " - will now prompt for a config file to load" : "")));
        nameUnnamedEndpoints();
        return false;
    }
    // Compared by device and inode rather than by path, so another spelling of the path or a
    // symbolic link to an open file is caught as well.
    if (std::find(openFiles.begin(), openFiles.end(), file.identity()) != openFiles.end()) {
        addLoadMessage(utf8("[CONFIG] Include of " + quoted(path) + " skipped (cycle or depth limit)"));
        nameUnnamedEndpoints();
        return false;
    }
    openFiles.push_back(file.identity());

    std::string line;
    uint64_t lineNumber = 0;
    // Checked before reading on, because a nested include may have set the flag while the previous
    // line was handled.
    while (!pass.stopped && file.readLine(line)) {
        ++lineNumber;
        if (stopDuringLoading()) {
            pass.stopped = true;
            addLoadMessage(utf8("[CONFIG] Loading stopped at line " + lineText(lineNumber) + " of " + quoted(path)));
            break;
        }
        loadStatement(line, lineNumber, path, pass);
    }
    if (file.grewTooLarge())
        addLoadMessage(utf8(grewMessage(path)));
    // Once closed, the file may be included again: twice in a row is allowed, inside itself is
    // not.
    openFiles.pop_back();
    nameUnnamedEndpoints();
    return true;
}

// Takes one line through its checks in order: syntax, number, known option, instance limit, bytes,
// range. The first failure adds a message and drops that line, while the rest of the file is still
// read.
void config::loadStatement(const std::string& line, uint64_t lineNumber, const text& path, loadPass& pass)
{
    statement st;
    if (!splitStatement(line, st))
        return;
    if (!st.hasSeparator) {
        addLoadMessage(utf8("[CONFIG] Invalid statement on line " + lineText(lineNumber)));
        return;
    }
    utf8 name;
    int number = 0;
    splitKey(st.key, name, number);
    // Numbering starts at 1, so bitrate_0 is refused here. A key without '_' arrives as 1 and
    // passes.
    if (number <= 0) {
        addLoadMessage(utf8("[CONFIG] Deprecated statement found on line " + lineText(lineNumber) + " -> " +
                            logEscape(st.key.toStdString()) + " (use " + logEscape(name.toStdString()) +
                            "_1 and higher."));
        return;
    }
    name = toLowerCopy(stripWhitespace(name));
    auto option = optionMap.find(name);
    if (option == optionMap.end()) {
        // the key as written and the file, so a typo can be found in a file of includes
        addLoadMessage(utf8("[CONFIG] Invalid item on line " + lineText(lineNumber) + ": " +
                            logEscape(stripWhitespace(st.key).toStdString(), 64) + " in " +
                            logEscape(path.toStdString())));
        return;
    }
    const optionDescriptor& descriptor = option->second;
    // The number becomes a vector position, so it is bounded before anything is stored. In group 1
    // an instance of 1025 is refused; in other numbered options it is still accepted.
    if (descriptor.isMultiInstance(*this)) {
        const int limit = descriptor.group == 1 ? kMaxEndpointInstance : kMaxListInstance;
        if (number > limit) {
            addLoadMessage(utf8("[CONFIG] Instance number too large on line " + lineText(lineNumber)));
            return;
        }
    }
    utf8 value = st.value;
    if (holdsLineBreakingByte(value)) {
        addLoadMessage(utf8("[CONFIG] Invalid character in value on line " + lineText(lineNumber)));
        return;
    }
    const std::string key = name.toStdString();
    // Tested on the text as written, before conversion, so an out-of-range number is refused
    // instead of being cut to fit. Options without a registered range skip this.
    if (const valueRange* range = valueRange::ofOption(key)) {
        if (!range->holds(value)) {
            addLoadMessage(utf8("[CONFIG] Value out of range on line " + lineText(lineNumber) + ": " +
                                range->refusal(key, value)));
            return;
        }
    }
    if (kPathKeys.count(key))
        normalizePathSeparators(value);
    // Handled on the spot, so the included lines take effect before the remaining lines of this
    // file. The include itself is not stored as an option.
    if (name == utf8("include")) {
        // The count includes the main file: it can have 16 levels of includes below it, and with
        // 17 files open the next one is refused.
        if (pass.openFiles.size() > kMaxIncludeDepth)
            addLoadMessage(utf8("[CONFIG] Include of " + quoted(value) + " skipped (cycle or depth limit)"));
        else
            loadFile(value, false, pass);
        return;
    }
    descriptor.assignFromString(*this, static_cast<uint64_t>(number), value);
}

// Gives slots without a name the same endpointN form that getEndpoint falls back to. It runs at
// the end of each file read, nested ones included, and leaves existing names alone.
void config::nameUnnamedEndpoints()
{
    const optionDescriptor& nameOption = optionMap.at("endpointname");
    for (uint64_t i = 1; i < m_outprotocol.values.size(); ++i) {
        if (configValueAt(m_endpointname.values, i, default_endpointname()).empty())
            nameOption.assignFromString(*this, i, utf8("endpoint" + toString(static_cast<unsigned long long>(i))));
    }
}

// Clears what an earlier inherited file set, so an option missing from the new file does not keep
// its old value.
void config::emptyServerValues()
{
    for (auto& entry : serverOptionMap)
        entry.second.reset(*this);
}

// Reads the server's file against its own option table, separate from optionMap. The values are
// not turned into endpoints here; deriveEndpoints does that, and loadAll calls it only on true.
bool config::loadInherited(const text& path, bool abortFollows)
{
    emptyServerValues();
    configFile file(path);
    if (file.why() != configFile::failure::none) {
        addLoadMessage(utf8(unreadable(file, path, abortFollows ? " - loading will be aborted" : "")));
        return false;
    }
    std::string line;
    while (file.readLine(line)) {
        // False keeps loadAll from deriving endpoints out of a half-read file.
        if (stopDuringLoading())
            return false;
        statement st;
        // malformed lines, and values that could not be written back as one line, are skipped silently
        if (!splitStatement(line, st) || !st.hasSeparator || holdsLineBreakingByte(st.value))
            continue;
        utf8 name;
        int number = 0;
        splitKey(st.key, name, number);
        // Looser than loadStatement: number 0 is accepted here and negative numbers are dropped
        // without a message.
        if (number < 0)
            continue;
        name = toLowerCopy(stripWhitespace(name));
        auto option = serverOptionMap.find(name);
        if (option == serverOptionMap.end())
            continue;
        // the instance number only indexes the server's lists; the stream ids are bounded where they are used
        if (option->second.isMultiInstance(*this) && number > kMaxListInstance) {
            addLoadMessage(utf8("[CONFIG] Instance number too large in " + quoted(path)));
            continue;
        }
        const std::string key = name.toStdString();
        // The server options have a range table of their own, so limits set for the station's
        // options do not apply here.
        if (const valueRange* range = valueRange::ofServerOption(key)) {
            if (!range->holds(st.value)) {
                addLoadMessage(utf8("[CONFIG] Value out of range in " + quoted(path) + ": " +
                                    range->refusal(key, st.value)));
                continue;
            }
        }
        option->second.assignFromString(*this, static_cast<uint64_t>(number), st.value);
    }
    // Growing too large is not a failure: the lines read up to that point are used and the result
    // is still true.
    if (file.grewTooLarge())
        addLoadMessage(utf8(grewMessage(path)));
    return true;
}

// Turns the inherited server values into endpoints, one per distinct stream id. The records are
// collected first and written afterwards, so the checks on the id see the final set.
void config::deriveEndpoints(const text& serverPath)
{
    struct derived {
        int64_t streamId;
        int32_t port;
        utf8 password;
        int32_t protocol;
        utf8 authentication;
        utf8 sourceAddress;
    };
    // The word any, in whatever case, is stored as an empty address.
    utf8 source = stripWhitespace(toLowerCopy(server_srcip()));
    if (source == utf8("any"))
        source.clear();

    // Each element v of the stream-id list stands for a stream: its password is streampassword_v and its id
    // streamid_v. v only indexes (a read never grows a list); the id becomes the endpoint's instance number.
    std::map<int64_t, derived> records;
    const std::vector<int64_t>& ids = m_server_streamid.values;
    for (int64_t v : ids) {
        const uint64_t instance = static_cast<uint64_t>(v);
        // A stream without its own password authenticates with the server's general one.
        utf8 authentication = server_streampassword(instance);
        if (authentication.empty())
            authentication = server_password();
        const int64_t streamId = server_streamid(instance);
        // Keyed by stream id, so when two elements lead to the same id the later one replaces the
        // earlier. The protocol is 3 with yp2 set and 1 without.
        records[streamId] = {streamId, server_portbase(), server_password(), server_yp2() ? 3 : 1, authentication,
                             source};
    }
    // With no stream ids listed there is still one endpoint, number 1, using protocol 1 and an
    // empty authentication.
    if (ids.empty())
        records[1] = {1, server_portbase(), server_password(), 1, utf8(), source};

    for (const auto& entry : records) {
        const derived& r = entry.second;
        // ids below 1 name no endpoint
        if (r.streamId < 1)
            continue;
        // The id is about to become a position in the option vectors, so a huge one would make
        // them grow to match. 1024 is accepted; 1025 is reported and skipped, and the other
        // streams go on.
        if (r.streamId > kMaxStreamId) {
            addLoadMessage(utf8("[CONFIG] Stream id " + toString(static_cast<long long>(r.streamId)) +
                                " too large in " + quoted(serverPath) + " (at most " +
                                toString(static_cast<long long>(kMaxStreamId)) + ")"));
            continue;
        }
        // These setters replace what the main file gave the same number, while options not listed
        // here, such as bitrate, are untouched. Names were filled in before this ran, so an
        // endpoint first created here relies on the fallback name in getEndpoint.
        const uint64_t n = static_cast<uint64_t>(r.streamId);
        set_zintstreamid(n, static_cast<int32_t>(r.streamId));
        set_password(n, r.password);
        set_serverport(n, static_cast<uint16_t>(static_cast<uint32_t>(r.port) & 0xFFFFu));
        set_outprotocol(n, r.protocol);
        set_zintauth(n, r.authentication);
        set_serverip(n, r.sourceAddress);
    }
}

// Settles the log switch after loading; mainFileRead is the result of reading the main file.
void config::fixUpLogging(bool mainFileRead)
{
    // With no log line in the configuration, logging is switched on whatever the built-in default
    // is.
    if (m_log.values.empty())
        setValueAt(m_log.values, 0, true, default_log());
    // A main file that could not be read says nothing about a log file, so the switch stays as it
    // is.
    if (!mainFileRead)
        return;
    if (m_logfile.values.empty()) {
        setValueAt(m_log.values, 0, true, default_log());
        return;
    }
    const utf8& logFile = m_logfile.values[0];
    // These three spellings mean no log file is wanted, so the switch goes off even if log was set
    // to on.
    if (logFile.empty() || equalsIgnoringCase(logFile, "none") || equalsIgnoringCase(logFile, "/dev/null"))
        setValueAt(m_log.values, 0, false, default_log());
}

// Reads the main file, then the inherited server file it names, then settles logging. The order
// matters: the inherited path is known only after the main file is read, and derived values go on
// top of it. The result speaks for the main file alone; an inherited file that fails leaves a
// message but does not change it.
bool config::loadAll(const text& path)
{
    stackLock guard(configLock);
    // The first entry is also the path that writeLocked saves to.
    configFilePath.clear();
    configFilePath.push_back(path);
    // taken before the read: a change made while it reads shows as a change
    m_fileSeen = fileFingerprint::ofPath(path.toStdString());
    const bool ok = load(path, true);
    const utf8 inherited = configValueAt(m_inheritconfig.values, 0, default_inheritconfig());
    if (!inherited.empty() && !stopDuringLoading() && loadInherited(inherited, true)) {
        deriveEndpoints(inherited);
        // Copied only when present, so a server file without a key leaves the station's own
        // djcipher in place.
        const utf8 cipherKey = server_zintcipherkey();
        if (!cipherKey.empty())
            optionMap.at("djcipher").assignFromString(*this, 0, cipherKey);
    }
    fixUpLogging(ok);
    closeLoadMessages();
    return ok;
}

// Loads the first name and returns the others unread, in their order. The result of the load is
// not passed on, and with no names nothing is loaded.
std::vector<config::text> config::loadFromArgs(const std::vector<text>& names)
{
    if (names.empty())
        return {};
    loadAll(names[0]);
    return std::vector<text>(names.begin() + 1, names.end());
}

// True means usable as a configuration file: a directory or a file over the size limit counts as
// not existing.
bool config::fileExists(const text& path)
{
    return configFile(path).why() == configFile::failure::none;
}

// Returns the reason as the tail of a sentence, or empty text when the file is usable. The missing
// flag is set in either case, so callers can tell an absent file from one that is there but
// unusable.
std::string config::fileProblem(const text& path, bool& missing)
{
    const configFile file(path);
    missing = file.missing();
    switch (file.why()) {
    case configFile::failure::none:
        return {};
    case configFile::failure::notRegular:
        return "is not a regular file";
    case configFile::failure::tooLarge:
        return "is larger than " + std::to_string(maxFileBytes / (1024 * 1024)) + " MiB";
    case configFile::failure::notFound:
        break;
    }
    return "is not readable: " + file.errorText();
}
