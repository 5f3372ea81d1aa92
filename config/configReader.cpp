// The configuration file reader, the inherited server file and the top-level load.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "base/threads/stackLock.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "base/util/pathHelpers.h"
#include "base/util/textHelpers.h"
#include "config/config.h"

namespace {

using utf8 = uniString::utf8;

constexpr std::size_t kLineBufferSize = 4096;
// nested includes beyond this are skipped; a file read again while it is still open is a cycle
constexpr std::size_t kMaxIncludeDepth = 16;
// no single line may grow a value vector without bound
constexpr int kMaxEndpointInstance = 1024;
constexpr int kMaxListInstance = 65536;
constexpr int64_t kMaxStreamId = 1024;

const std::set<std::string> kPathKeys = {
    "calendarfile", "flashpolicyfile", "logfile", "inheritconfig", "include", "serverbackupfile", "serverintrofile",
    "playlistfile", "playlists", "archive", "playlistfilename", "playlistfilepath", "replaygaintmpdir",
    "vuimagedirectory"};

struct fileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

// One read takes at most 4095 bytes, up to and including the next line feed; false at end of file.
bool readLine(std::FILE* f, std::string& line)
{
    line.clear();
    int c = 0;
    while (line.size() < kLineBufferSize - 1 && (c = std::getc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line.empty();
}

// The parts of one statement line; false for lines that hold no statement (blank or comment).
struct statement {
    utf8 key;
    utf8 value;
    bool hasSeparator = false;
};

bool splitStatement(std::string line, statement& out)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    const char first = line[start];
    if (first == ';' || first == '[' || first == '#')
        return false;
    line.erase(0, start);
    std::size_t separator = line.find_first_of("=\r");
    out.hasSeparator = separator != std::string::npos;
    if (!out.hasSeparator)
        return true;
    std::string key = line.substr(0, separator);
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
    std::vector<utf8> pieces = splitAtChar(key, '_');
    name = pieces.empty() ? utf8() : pieces[0];
    number = pieces.size() > 1 ? optionKind::leadingInt(stripWhitespace(pieces[1])) : 0;
}

std::string lineText(uint64_t lineNumber)
{
    return toString(static_cast<unsigned long long>(lineNumber));
}

bool equalsIgnoringCase(const utf8& text, const char* lowerCase)
{
    return toLowerCopy(text) == utf8(lowerCase);
}

} // namespace

bool config::load(const text& path, bool promptFollows)
{
    std::vector<std::pair<uint64_t, uint64_t>> openFiles;
    return loadFile(path, promptFollows, openFiles);
}

bool config::loadFile(const text& path, bool promptFollows, std::vector<std::pair<uint64_t, uint64_t>>& openFiles)
{
    filePtr file(fileOpen(path, "rb"));
    if (!file) {
        addLoadMessage("[CONFIG] Could not find `" + path +
                       utf8(promptFollows ? "' - will now prompt for a config file to load" : "'"));
        nameUnnamedEndpoints();
        return false;
    }
    struct stat info {};
    std::pair<uint64_t, uint64_t> identity(0, 0);
    if (fstat(fileno(file.get()), &info) == 0)
        identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (std::find(openFiles.begin(), openFiles.end(), identity) != openFiles.end()) {
        addLoadMessage("[CONFIG] Include of `" + path + utf8("' skipped (cycle or depth limit)"));
        nameUnnamedEndpoints();
        return false;
    }
    openFiles.push_back(identity);

    std::string line;
    uint64_t lineNumber = 0;
    while (readLine(file.get(), line)) {
        ++lineNumber;
        statement st;
        if (!splitStatement(line, st))
            continue;
        if (!st.hasSeparator) {
            addLoadMessage(utf8("[CONFIG] Invalid statement on line " + lineText(lineNumber)));
            continue;
        }
        utf8 name;
        int number = 0;
        splitKey(st.key, name, number);
        if (number <= 0) {
            addLoadMessage(utf8("[CONFIG] Deprecated statement found on line " + lineText(lineNumber) + " -> ") +
                           st.key + utf8(" (use ") + name + utf8("_1 and higher."));
            continue;
        }
        name = toLowerCopy(stripWhitespace(name));
        auto option = optionMap.find(name);
        if (option == optionMap.end()) {
            addLoadMessage(utf8("[CONFIG] Invalid item on line " + lineText(lineNumber)));
            continue;
        }
        const optionDescriptor& descriptor = option->second;
        if (descriptor.isMultiInstance(*this)) {
            const int limit = descriptor.group == 1 ? kMaxEndpointInstance : kMaxListInstance;
            if (number > limit) {
                addLoadMessage(utf8("[CONFIG] Instance number too large on line " + lineText(lineNumber)));
                continue;
            }
        }
        utf8 value = st.value;
        if (kPathKeys.count(name.toStdString()))
            normalizePathSeparators(value);
        if (name == utf8("include")) {
            if (openFiles.size() > kMaxIncludeDepth)
                addLoadMessage("[CONFIG] Include of `" + value + utf8("' skipped (cycle or depth limit)"));
            else
                loadFile(value, false, openFiles);
            continue;
        }
        descriptor.assignFromString(*this, static_cast<uint64_t>(number), value);
    }
    openFiles.pop_back();
    file.reset();
    nameUnnamedEndpoints();
    return true;
}

void config::nameUnnamedEndpoints()
{
    const optionDescriptor& nameOption = optionMap.at("endpointname");
    for (uint64_t i = 1; i < m_outprotocol.values.size(); ++i) {
        if (configValueAt(m_endpointname.values, i, default_endpointname()).empty())
            nameOption.assignFromString(*this, i, utf8("endpoint" + toString(static_cast<unsigned long long>(i))));
    }
}

void config::emptyServerValues()
{
    for (auto& entry : serverOptionMap)
        entry.second.reset(*this);
}

bool config::loadInherited(const text& path, bool abortFollows)
{
    emptyServerValues();
    filePtr file(fileOpen(path, "rb"));
    if (!file) {
        addLoadMessage("[CONFIG] Could not find `" + path + utf8(abortFollows ? "' - loading will be aborted" : ""));
        return false;
    }
    std::string line;
    while (readLine(file.get(), line)) {
        statement st;
        if (!splitStatement(line, st) || !st.hasSeparator)
            continue;
        utf8 name;
        int number = 0;
        splitKey(st.key, name, number);
        if (number < 0)
            continue;
        name = toLowerCopy(stripWhitespace(name));
        auto option = serverOptionMap.find(name);
        if (option == serverOptionMap.end())
            continue;
        if (option->second.isMultiInstance(*this) && number > kMaxStreamId) {
            addLoadMessage("[CONFIG] Stream id too large in `" + path + utf8("'"));
            continue;
        }
        option->second.assignFromString(*this, static_cast<uint64_t>(number), st.value);
    }
    return true;
}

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
    utf8 source = stripWhitespace(toLowerCopy(server_srcip()));
    if (source == utf8("any"))
        source.clear();
    const utf8 tooLarge = "[CONFIG] Stream id too large in `" + serverPath + utf8("'");

    std::map<int64_t, derived> records;
    const std::vector<int64_t>& ids = m_server_streamid.values;
    for (int64_t v : ids) {
        if (v < 0 || v > kMaxStreamId) {
            addLoadMessage(tooLarge);
            continue;
        }
        const uint64_t instance = static_cast<uint64_t>(v);
        utf8 authentication = server_streampassword(instance);
        if (authentication.empty())
            authentication = server_password();
        const int64_t streamId = server_streamid(instance);
        if (streamId < 0 || streamId > kMaxStreamId) {
            addLoadMessage(tooLarge);
            continue;
        }
        records[streamId] = {streamId, server_portbase(), server_password(), server_yp2() ? 3 : 1, authentication,
                             source};
    }
    if (ids.empty())
        records[1] = {1, server_portbase(), server_password(), 1, utf8(), source};

    for (const auto& entry : records) {
        const derived& r = entry.second;
        if (r.streamId < 1)
            continue;
        const uint64_t n = static_cast<uint64_t>(r.streamId);
        set_zintstreamid(n, static_cast<int32_t>(r.streamId));
        set_password(n, r.password);
        set_serverport(n, static_cast<uint16_t>(static_cast<uint32_t>(r.port) & 0xFFFFu));
        set_outprotocol(n, r.protocol);
        set_zintauth(n, r.authentication);
        set_serverip(n, r.sourceAddress);
    }
}

void config::fixUpLogging(bool mainFileRead)
{
    if (m_log.values.empty())
        setValueAt(m_log.values, 0, true, default_log());
    if (!mainFileRead)
        return;
    if (m_logfile.values.empty()) {
        setValueAt(m_log.values, 0, true, default_log());
        return;
    }
    const utf8& logFile = m_logfile.values[0];
    if (logFile.empty() || equalsIgnoringCase(logFile, "none") || equalsIgnoringCase(logFile, "/dev/null"))
        setValueAt(m_log.values, 0, false, default_log());
}

bool config::loadAll(const text& path)
{
    stackLock guard(configLock);
    configFilePath.clear();
    configFilePath.push_back(path);
    const bool ok = load(path, true);
    const utf8 inherited = configValueAt(m_inheritconfig.values, 0, default_inheritconfig());
    if (!inherited.empty() && loadInherited(inherited, true)) {
        deriveEndpoints(inherited);
        const utf8 cipherKey = server_zintcipherkey();
        if (!cipherKey.empty())
            optionMap.at("djcipher").assignFromString(*this, 0, cipherKey);
    }
    fixUpLogging(ok);
    return ok;
}

std::vector<config::text> config::loadFromArgs(const std::vector<text>& names)
{
    if (names.empty())
        return {};
    loadAll(names[0]);
    return std::vector<text>(names.begin() + 1, names.end());
}

bool config::fileExists(const text& path)
{
    filePtr file(fileOpen(path, "rb"));
    return static_cast<bool>(file);
}
