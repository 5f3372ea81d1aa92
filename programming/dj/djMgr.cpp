/*
 * Decides which DJ may be on the air, from the accounts and one on-air record that share a single
 * lock. A run request checks the account and then grants the free slot, asks the caller to wait or
 * denies. Nobody is cut off directly: a ban, a deletion, a disabled account or a stronger DJ sets
 * a stop flag, which the DJ on the air meets at its next continue request. The slot becomes free
 * only when that DJ reports it is done, and the waiting one must then ask again. The functions at
 * the end build recording paths and need no manager.
 */
#include "programming/dj/djMgr.h"

#include <stdexcept>
#include <string>

#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "programming/dj/djLog.h"

djMgr* gDjMgr = nullptr;

namespace {

// Asked again for each line, so the option's current value counts.
bool djDebug() { return gOptions.djdebug(); }

// DJ names come from the accounts and from source clients: every line is escaped whole, since
// none of our own texts holds a control byte
std::string escaped(const uniString::utf8& line) { return logEscape(line.toStdString()); }

void debug(const uniString::utf8& text)
{
    if (djDebug())
        djLog().debug(escaped(text));
}
void info(const uniString::utf8& text) { djLog().info(escaped(text)); }
void warning(const uniString::utf8& text) { djLog().warning(escaped(text)); }
void error(const uniString::utf8& text) { djLog().error(escaped(text)); }

// "[DJMGR] DJ `name" + rest: the name between a grave accent and the apostrophe that rest begins with
uniString::utf8 aboutDJ(const uniString::utf8& name, const char* rest)
{
    return "[DJMGR] DJ `" + name + uniString::utf8(rest);
}

const char* flagText(bool on) { return on ? "1" : "0"; }

} // namespace

// The lambda is needed because std::time takes a pointer while the clock type takes no argument.
djMgr::djMgr() : djMgr([] { return std::time(nullptr); }) {}

djMgr::djMgr(clock_t clock) : m_clock(std::move(clock)) {}

namespace {

std::string localTimeText(int64_t seconds)
{
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&at, &local);
    // The format gives 19 characters for a four-digit year, so the text and its terminator fit.
    char when[32];
    const std::size_t n = std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(when, n);
}

} // namespace

std::string runRefusal::text() const
{
    switch (why) {
    case reason::none: return std::string();
    case reason::noAccount: return "no such account";
    case reason::wrongPassword: return "wrong password";
    case reason::notScheduled:
        // Three cases: a positive time is printed, 0 says that nothing is coming, and the default
        // -1 adds nothing because nobody looked it up.
        if (nextEvent > 0)
            return "not scheduled now (the next event starts " + localTimeText(nextEvent) + ")";
        return nextEvent == 0 ? "not scheduled now (no event of theirs is coming)" : "not scheduled now";
    case reason::banned: return "banned until " + localTimeText(bannedUntil);
    case reason::outranked: return "a higher-priority DJ is on air (" + logEscape(onAirDJ.toStdString()) + ")";
    }
    return std::string();
}

runPermission djMgr::requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                          const uniString::utf8& clientAddress, uint32_t clientPort, bool& archive)
{
    runRefusal ignored;
    return requestRunPermission(name, password, clientAddress, clientPort, archive, ignored);
}

runPermission djMgr::requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                          const uniString::utf8& clientAddress, uint32_t clientPort, bool& archive,
                                          runRefusal& refusal)
{
    stackLock guard(m_lock);
    // Cleared first, so a caller that reuses the object sees no reason left over from an earlier
    // request. It stays at none for a grant or a wait.
    refusal = runRefusal();
    // Sets only the reason. The details that go with it, such as the end of the ban, are filled in
    // before the call.
    const auto deny = [&refusal](runRefusal::reason why) {
        refusal.why = why;
        return runDenied;
    };
    debug(aboutDJ(name, "' requesting run permission"));

    const auto found = m_accounts.find(name);
    if (found == m_accounts.end()) {
        debug(aboutDJ(name, "' not found. Run permission denied."));
        return deny(runRefusal::reason::noAccount);
    }
    djInfo& account = found->second;
    archive = account.archive;

    // The enabled flag and the ban are tested before the password, so a disabled account reports
    // notScheduled even when the password is wrong too.
    if (!account.enabled) {
        debug(aboutDJ(name, "' not enabled. Run permission denied."));
        return deny(runRefusal::reason::notScheduled);
    }
    if (account.banUntil != 0) {
        // The last second still counts as banned: with banUntil 1060, a request at 1060 is denied
        // and one at 1061 goes on.
        if (static_cast<int64_t>(m_clock()) <= account.banUntil) {
            debug(aboutDJ(name, "' is banned. Run permission denied."));
            refusal.bannedUntil = account.banUntil;
            return deny(runRefusal::reason::banned);
        }
        // The ban has run out. It is cleared here even if the password check below then denies the
        // request.
        account.banUntil = 0;
    }
    // an account without a password would let anybody on air under its name
    if (account.password.empty() || password != account.password) {
        debug(aboutDJ(name, "' bad password. Run permission denied."));
        return deny(runRefusal::reason::wrongPassword);
    }

    if (!m_djActive) {
        // The slot is free but the window is closed. Nothing is reserved for the caller, so
        // whichever valid DJ asks first once the window opens gets the air.
        if (!m_transitionAllowed) {
            debug("[DJMGR] No DJ currently active, but transitioning not yet allowed for " + name);
            return runWait;
        }
        info("[DJMGR] No DJ currently active. Run permission granted for " + name);
        // A copy, not a reference: the account may be modified or deleted while the DJ streams.
        // Later changes to its priority or password therefore do not reach the on-air record.
        m_activeDJ = account;
        m_djClientAddress = clientAddress;
        m_djClientPort = clientPort;
        // The new DJ's type is known only from its first continue request; until then the previous
        // DJ's type must not show.
        m_djSourceType.clear();
        m_djActive = true;
        return runGranted;
    }

    // An equal priority is not enough: against an on-air 5, another DJ with 5 is denied and one
    // with 6 goes on. The on-air DJ's own name passes whatever its priority, so a second
    // connection of that DJ waits for the first one to end.
    if (name != m_activeDJ.name && account.priority <= m_activeDJ.priority) {
        debug(aboutDJ(name, "' does not have greater priority than ") + m_activeDJ.name +
              uniString::utf8(". Run permission denied."));
        refusal.onAirDJ = m_activeDJ.name;
        return deny(runRefusal::reason::outranked);
    }
    // Only a flag: the slot stays taken until djDone. The caller gets a wait and has to repeat the
    // request.
    m_djStopRequested = true;
    debug(aboutDJ(name, "' has permission to run, but we must stop DJ ") + m_activeDJ.name +
          uniString::utf8(" first."));
    return runWait;
}

continuePermission djMgr::requestContinuePermission(const uniString::utf8& name, const uniString::utf8&,
                                                    const uniString::utf8& streamType)
{
    stackLock guard(m_lock);
    if (!m_djActive) {
        error(aboutDJ(name, "' requested continue permission, but no DJ is registered as active."));
        return continueStop;
    }
    if (name != m_activeDJ.name) {
        error(aboutDJ(name, "' requested continue permission, but DJ ") + m_activeDJ.name +
              uniString::utf8(" is the one registered as active."));
        return continueStop;
    }
    // The flag stays set after this answer, so a client that asks again is told to stop again
    // until it reports it is done.
    if (m_djStopRequested) {
        debug(aboutDJ(name, "' is being told to stop."));
        return continueStop;
    }
    m_djSourceType = streamType;
    return continueGoOn;
}

// Ends the on-air state, but only for the name that holds it, so a late message from another DJ
// cannot free the slot.
void djMgr::djDone(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    if (!m_djActive) {
        error(aboutDJ(name, "' said it was done, but no DJ is registered as active."));
        return;
    }
    if (name != m_activeDJ.name) {
        error(aboutDJ(name, "' said it was done, but DJ ") + m_activeDJ.name +
              uniString::utf8(" is the one registered as active."));
        return;
    }
    m_djActive = false;
    // Must be cleared together with the slot, or the next DJ would be stopped at its first
    // continue request.
    m_djStopRequested = false;
    info(aboutDJ(name, "' is done."));
}

bool djMgr::getActiveDJ(djInfo& account, uniString::utf8& streamType, uniString::utf8& clientAddress,
                        uint32_t& clientPort) const
{
    stackLock guard(m_lock);
    if (m_djActive) {
        account = m_activeDJ;
        streamType = m_djSourceType;
        clientAddress = m_djClientAddress;
        clientPort = m_djClientPort;
    }
    return m_djActive;
}

bool djMgr::isDJActive() const
{
    stackLock guard(m_lock);
    return m_djActive;
}

// Affects only grants of a free slot. A DJ already on the air is neither stopped nor protected by
// the window.
void djMgr::allowTransition()
{
    stackLock guard(m_lock);
    m_transitionAllowed = true;
}

void djMgr::disallowTransition()
{
    stackLock guard(m_lock);
    m_transitionAllowed = false;
}

bool djMgr::enableDJ(const uniString::utf8& name, bool archive)
{
    stackLock guard(m_lock);
    const auto found = m_accounts.find(name);
    if (found == m_accounts.end()) {
        error("[DJMGR] Enable request for DJ `" + name +
              uniString::utf8("' failed because the DJ is not registered with the system."));
        return false;
    }
    found->second.enabled = true;
    // The source client learns this flag from its run request, so a change made while the DJ
    // streams counts from the next request.
    found->second.archive = archive;
    debug(aboutDJ(name, archive ? "' enabled. Archive flag is true" : "' enabled. Archive flag is false"));
    return true;
}

void djMgr::disableDJ(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    const auto found = m_accounts.find(name);
    if (found == m_accounts.end()) {
        error("[DJMGR] Disable request for DJ `" + name +
              uniString::utf8("' failed because the DJ is not registered with the system."));
        return;
    }
    found->second.enabled = false;
    // Without this the DJ would stream on past the end of the event, since continue requests do
    // not look at the account.
    if (onAirAs(name))
        m_djStopRequested = true;
    debug(aboutDJ(name, "' disabled"));
}

void djMgr::addDJ(const uniString::utf8& name, const uniString::utf8& password, int32_t priority)
{
    stackLock guard(m_lock);
    if (m_accounts.count(name) != 0)
        throw std::runtime_error("DJ " + name.toStdString() + " already exists");
    info("[DJMGR] Adding DJ `" + name + uniString::utf8("'(" + toString(priority) + ")"));
    m_accounts[name] = djInfo(priority, name, password);
}

void djMgr::modifyDJ(const uniString::utf8& name, const uniString::utf8& password, int32_t priority)
{
    stackLock guard(m_lock);
    const auto found = m_accounts.find(name);
    if (found == m_accounts.end())
        throw std::runtime_error("DJ " + name.toStdString() + " could not be found");
    info("[DJMGR] Modifying DJ `" + name + uniString::utf8("'(" + toString(priority) + ")"));
    // The enabled flag, the archive flag and any ban are kept. A DJ on the air keeps the priority
    // it was granted with.
    found->second.password = password;
    found->second.priority = priority;
}

void djMgr::deleteDJ(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    const auto found = m_accounts.find(name);
    if (found == m_accounts.end())
        throw std::runtime_error("deleteDJ " + name.toStdString() + " does not exist.");
    if (onAirAs(name))
        m_djStopRequested = true;
    info("[DJMGR] Deleting DJ " + name);
    // the on-air copy stays until the DJ is done
    m_accounts.erase(found);
}

// The caller holds the lock. The stop comes before the account lookup, so a DJ whose account was
// deleted during the broadcast is still taken off the air although no ban can be stored.
void djMgr::banDJ(const uniString::utf8& name, int32_t seconds)
{
    info("[DJMGR] Banning DJ " + name);
    if (onAirAs(name))
        m_djStopRequested = true;
    const auto found = m_accounts.find(name);
    if (found == m_accounts.end()) {
        warning("[DJMGR] DJ " + name + uniString::utf8(" cannot be banned because (s)he's not in the system anymore."));
        return;
    }
    // Added in 64 bits, so a large ban cannot overflow. At clock 1000, 60 seconds give 1060, while
    // a negative length gives a time already past that blocks no later request.
    found->second.banUntil = static_cast<int64_t>(m_clock()) + static_cast<int64_t>(seconds);
}

void djMgr::banDJWithLock(const uniString::utf8& name, int32_t seconds)
{
    stackLock guard(m_lock);
    banDJ(name, seconds);
}

// The lock is held from the look at the active DJ to the ban, so the DJ cannot change in between.
// That is why it calls banDJ and not banDJWithLock.
void djMgr::banActiveDJ(int32_t seconds)
{
    stackLock guard(m_lock);
    if (!m_djActive) {
        warning("[DJMGR] No active DJ available to ban.");
        return;
    }
    // a copy: the ban must not read the name out of the record it may change
    const uniString::utf8 onAir = m_activeDJ.name;
    banDJ(onAir, seconds);
}

void djMgr::unbanDJ(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    info("[DJMGR] Unbanning " + name);
    const auto found = m_accounts.find(name);
    if (found == m_accounts.end())
        throw std::runtime_error("DJ " + name.toStdString() + " was not found");
    found->second.banUntil = 0;
}

std::vector<djInfo> djMgr::listDJs() const
{
    stackLock guard(m_lock);
    const int64_t now = static_cast<int64_t>(m_clock());
    std::vector<djInfo> list;
    list.reserve(m_accounts.size());
    for (const auto& entry : m_accounts) {
        list.push_back(entry.second);
        // The same limit as in the run request: a ban until 1060 still shows at 1060 and is 0 from
        // 1061. Only the copy is changed, as this method is const.
        if (list.back().banUntil != 0 && list.back().banUntil < now)
            list.back().banUntil = 0;
    }
    return list;
}

void djMgr::setDJs(const accounts_t& accounts)
{
    stackLock guard(m_lock);
    // The on-air record is not touched, so a DJ already streaming goes on even if the new accounts
    // lack its name.
    m_accounts = accounts;
    for (const auto& entry : m_accounts) {
        const uniString::utf8& name = entry.first;
        const uniString::utf8 fileName = djRecordingName(name);
        // the mapped form only: the name itself may hold line breaks
        if (fileName != name)
            warning("[DJMGR] DJ `" + fileName + uniString::utf8("' (name changed for its recordings): the name holds "
                                                                 "characters that cannot stand in a file name"));
        if (entry.second.password.empty())
            warning("[DJMGR] DJ `" + fileName + uniString::utf8("' has an empty password and can never go on air"));
    }
    if (djDebug())
        dumpDJInfo();
}

djMgr::accounts_t djMgr::copyAllDJs() const
{
    stackLock guard(m_lock);
    return m_accounts;
}

// Called with the lock held. It writes to the channel without testing the debug option, which the
// caller has done.
void djMgr::dumpDJInfo() const
{
    djLog().debug("[DJMGR] DJ Information");
    for (const auto& entry : m_accounts) {
        const djInfo& account = entry.second;
        djLog().debug(
            escaped("[DJMGR] " + entry.first + uniString::utf8(" - L:") + account.name +
                    uniString::utf8(" R:" + toString(account.priority) +
                                    " B:" + toString(static_cast<long long>(account.banUntil)) +
                                    " E:" + flagText(account.enabled) + " C:" + flagText(account.flagC))));
    }
}

uniString::utf8 djRecordingName(const uniString::utf8& name)
{
    uniString::utf8 safe;
    // One more byte than the name, for the underscore that a leading dot may need.
    safe.reserve(name.size() + 1);
    if (!name.empty() && name[0] == '.')
        safe.push_back('_');
    // The bytes are unsigned, so those of multi-byte UTF-8 characters are at least 0x80 and pass
    // unchanged. With the dot rule, "../a" becomes "_.._a".
    for (const unsigned char byte : name)
        safe.push_back(byte == '/' || byte == '\\' || byte < 0x20 ? '_' : byte);
    return safe;
}

uniString::utf8 djArchiveFileName(const uniString::utf8& name, const uniString::utf8& extension)
{
    return djArchiveFileName(name, extension, std::time(nullptr));
}

// Joins the parts with no separator after the name, so the pattern and extension must bring their
// own. With folder "/rec", DJ "anna", pattern "-%Y%m%d." and extension "mp3", 13 March 2011 gives
// "/rec/anna-20110313.mp3".
uniString::utf8 djArchiveFileName(const uniString::utf8& name, const uniString::utf8& extension, std::time_t when)
{
    uniString::utf8 path = gOptions.djbroadcasts();
    // An empty folder gets no slash, which keeps the path relative instead of pointing at the
    // root.
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path += djRecordingName(name);

    std::tm local{};
    localtime_r(&when, &local);
    char stamp[128];
    const std::string pattern = gOptions.djfilepattern().toStdString();
    // strftime returns 0 when the result and its terminator do not fit in 128 bytes. The buffer's
    // content is then undefined, so the length decides whether it is used.
    const std::size_t length = pattern.empty() ? 0 : std::strftime(stamp, sizeof stamp, pattern.c_str(), &local);
    path += length > 0 ? uniString::utf8(stamp, length) : uniString::utf8("_baddatetime.");
    path += extension;
    return path;
}

bool onAirDJName(uniString::utf8& name)
{
    djInfo account;
    uniString::utf8 type, address;
    uint32_t port = 0;
    // The null test must come first. The name is written only when a DJ is on the air, and the
    // whole answer comes from one locked call, so it cannot mix two DJs.
    if (!gDjMgr || !gDjMgr->getActiveDJ(account, type, address, port))
        return false;
    name = account.name;
    return true;
}
