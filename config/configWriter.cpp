// Saves the running configuration into the file it was loaded from, as plain key=value lines.

#include <sys/stat.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/files/safeFileReplace.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "config/configLog.h"
#include "config/valueCheck.h"

namespace {

using utf8 = uniString::utf8;
using line = std::pair<std::string, utf8>;

// written from the registries of the managers (or the configuration's own lists), not option by option
const std::set<std::string> kListedElsewhere = {"include",  "playlistfilename", "playlistfilepath",
                                                "djlogin", "djpassword",       "djpriority"};

std::string numbered(const std::string& key, uint64_t n)
{
    return key + "_" + toString(static_cast<unsigned long long>(n));
}

} // namespace

void config::writeLine(const std::string& key, const text& value, safeFileReplace& file, const text& path)
{
    const std::string separator = "=";
    const std::string end = "\n";
    if (!file.write(key) || !file.write(separator) || !file.write(value.toStdString()) || !file.write(end))
        throw std::runtime_error("I/O error writing to file " + logEscape(path.toStdString()));
}

void config::setListProviders(listProviders providers)
{
    stackLock guard(configLock);
    m_listProviders = std::move(providers);
}

void config::write()
{
    listProviders from;
    {
        stackLock guard(configLock);
        from = m_listProviders;
    }
    // the other subsystems' locks are taken before, never inside, the configuration lock
    const bool havePlaylistMgr = static_cast<bool>(from.playlists);
    const bool haveDjMgr = static_cast<bool>(from.djs);
    textMap playlists = havePlaylistMgr ? from.playlists() : textMap();
    djMap djs = haveDjMgr ? from.djs() : djMap();

    stackLock guard(configLock);
    writeLocked(havePlaylistMgr ? playlists : playlistRegistry(), haveDjMgr ? djs : djAccounts());
}

void config::writeLocked(const textMap& playlists, const djMap& djs)
{
    const text path = configFilePath.empty() ? text() : configFilePath[0];
    std::vector<line> lines;
    textMap pending = pendingChanges;
    for (const auto& entry : optionMap) {
        const std::string key = entry.first.toStdString();
        const optionDescriptor& descriptor = entry.second;
        if (kListedElsewhere.count(key))
            continue;
        auto waiting = pending.find(entry.first);
        if (waiting != pending.end()) {
            lines.emplace_back(key, waiting->second);
            pending.erase(waiting);
        } else if (descriptor.isMultiInstance(*this)) {
            const uint64_t count = descriptor.instanceCount(*this);
            for (uint64_t n = 1; n < count; ++n) {
                // a password line makes an endpoint exist on reload: only for endpoints that exist now
                if (key == "password" && !(passwordIsSet(n) && n < m_outprotocol.values.size()))
                    continue;
                lines.emplace_back(numbered(key, n), descriptor.valueToString(*this, n));
            }
        } else {
            lines.emplace_back(key, descriptor.valueToString(*this, 0));
        }
    }
    uint64_t n = 0;
    for (const auto& playlist : playlists) {
        ++n;
        lines.emplace_back(numbered("playlistfilename", n), playlist.first);
        lines.emplace_back(numbered("playlistfilepath", n), playlist.second);
    }
    n = 0;
    for (const auto& account : djs) {
        ++n;
        lines.emplace_back(numbered("djlogin", n), account.first);
        lines.emplace_back(numbered("djpassword", n), account.second.password);
        lines.emplace_back(numbered("djpriority", n), utf8(toString(account.second.priority)));
    }
    // the last guard: a value that would break its line never reaches the file
    for (const line& l : lines)
        requireSingleLineValue(utf8(l.first), l.second);

    // an operator's edit made while the station runs is never overwritten
    const bool changed = m_fileSeen.changedOnDisk(path.toStdString());
    const text target = changed ? path + text(".new") : path;
    safeFileReplace file(target.toStdString(), true);
    if (!file.open()) {
        // exact ownership never writes in place: an existing file is replaced whole or not at all
        struct stat existing {};
        const bool exists = ::stat(target.toStdString().c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        throw std::runtime_error("Cannot open config file " + logEscape(target.toStdString()) + " for writing" +
                                 (exists ? ": no file with the same mode, owner and group could be created beside it"
                                         : ""));
    }
    for (const line& l : lines)
        writeLine(l.first, l.second, file, target);
    if (!file.commit())
        throw std::runtime_error("I/O error writing to file " + logEscape(target.toStdString()));
    if (changed)
        configLog().warning("[CONFIG] Config file " + logEscape(path.toStdString()) +
                            " changed on disk since the station read it and is not overwritten; the station's "
                            "configuration was written to " + logEscape(target.toStdString()) + " (configrewrite)");
    else
        m_fileSeen = file.written();
}
