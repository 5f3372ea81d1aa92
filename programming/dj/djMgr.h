#pragma once
// The DJ manager: the DJ accounts, by name, and who of them is on the air. A DJ source client asks
// for run permission before its audio is used, for continue permission while it streams, and says
// when it is done; only one DJ is on the air at a time. Accounts are usable only while a calendar DJ
// event has them enabled.
//
// Every public operation holds the manager's mutex from start to end; the manager takes no other lock
// while holding it (apart from posting to the logger).

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "config/djInfo.h"

// answers of djMgr::requestRunPermission
enum runPermission : int32_t {
    runGranted = 0,
    runWait = 1, // ask again later
    runDenied = 2,
};

// answers of djMgr::requestContinuePermission
enum continuePermission : int32_t {
    continueGoOn = 0,
    continueStop = 1,
};

// Why a run request was denied: for the station's log only, the DJ client is told none of it.
struct runRefusal {
    enum class reason { none, noAccount, wrongPassword, notScheduled, banned, outranked };
    reason why = reason::none;
    int64_t bannedUntil = 0;  // banned: the last second of the ban, seconds since the epoch
    uniString::utf8 onAirDJ; // outranked: the DJ on the air
    // notScheduled: when the DJ's next event starts, seconds since the epoch; 0 none is coming, -1 not asked
    int64_t nextEvent = -1;

    // "no such account", "wrong password", "not scheduled now" (with " (the next event starts
    // 2011-03-13 21:00:00)" or " (no event of theirs is coming)" once asked), "banned until 2011-03-13 07:06:40",
    // "a higher-priority DJ is on air (anna)"; empty for none. Times are local.
    std::string text() const;
};

class djMgr {
public:
    using accounts_t = std::map<uniString::utf8, djInfo>;
    // seconds since the epoch
    using clock_t = std::function<std::time_t()>;

    // the wall clock
    djMgr();
    // a clock of the caller's (bans are measured on it)
    explicit djMgr(clock_t clock);
    djMgr(const djMgr&) = delete;
    djMgr& operator=(const djMgr&) = delete;

    // ---- the DJ protocols ----
    // archive is set from the account for every known name, whatever the answer
    runPermission requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                       const uniString::utf8& clientAddress, uint32_t clientPort, bool& archive);
    // the same; a denial fills in why
    runPermission requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                       const uniString::utf8& clientAddress, uint32_t clientPort, bool& archive,
                                       runRefusal& refusal);
    // the password is not looked at; on go-on the stream type becomes the on-air DJ's
    continuePermission requestContinuePermission(const uniString::utf8& name, const uniString::utf8& password,
                                                 const uniString::utf8& streamType);
    void djDone(const uniString::utf8& name);

    // ---- the on-air DJ ----
    // true while a DJ is on the air; the out values are filled only then
    bool getActiveDJ(djInfo& account, uniString::utf8& streamType, uniString::utf8& clientAddress,
                     uint32_t& clientPort) const;
    bool isDJActive() const;
    // the decode thread's window in which a DJ may take the air while none is on it
    void allowTransition();
    void disallowTransition();

    // ---- the calendar's DJ events ----
    // false (with an error line) when there is no such account
    bool enableDJ(const uniString::utf8& name, bool archive);
    void disableDJ(const uniString::utf8& name);

    // ---- the admin interface; failures throw std::runtime_error and change nothing ----
    void addDJ(const uniString::utf8& name, const uniString::utf8& password, int32_t priority);
    void modifyDJ(const uniString::utf8& name, const uniString::utf8& password, int32_t priority);
    void deleteDJ(const uniString::utf8& name);
    void banDJWithLock(const uniString::utf8& name, int32_t seconds);
    void banActiveDJ(int32_t seconds);
    void unbanDJ(const uniString::utf8& name);
    // in name order; a ban that has ended shows as 0 (the account keeps it until the next run request)
    std::vector<djInfo> listDJs() const;

    // ---- start-up and the configuration writer ----
    // replaces every account by the given ones; warns once per account whose name is changed for its
    // recording files and per account with an empty password (it can never go on air)
    void setDJs(const accounts_t& accounts);
    // a copy taken under the manager's own lock, released before returning
    accounts_t copyAllDJs() const;

private:
    // bodies run with m_lock held
    void banDJ(const uniString::utf8& name, int32_t seconds);
    void dumpDJInfo() const;
    bool onAirAs(const uniString::utf8& name) const { return m_djActive && m_activeDJ.name == name; }

    mutable Wexo_namespace::mutex m_lock;
    accounts_t m_accounts;
    bool m_djActive = false;
    djInfo m_activeDJ;
    bool m_djStopRequested = false;
    uniString::utf8 m_djSourceType;
    uniString::utf8 m_djClientAddress;
    uint32_t m_djClientPort = 0;
    bool m_transitionAllowed = true;
    clock_t m_clock;
};

// the one DJ manager of a run; null while none exists
extern djMgr* gDjMgr;

// Whether a DJ is on air in this run's DJ manager, with the DJ's name; false while none exists. The
// live-source choice asks this.
bool onAirDJName(uniString::utf8& name);

// The path of a DJ broadcast's recording: the folder of the option djbroadcasts, the DJ's name made
// safe as a file name (see djRecordingName), the local time formatted by the option djfilepattern
// ("_baddatetime." when that yields nothing) and the extension. Takes no lock.
uniString::utf8 djArchiveFileName(const uniString::utf8& name, const uniString::utf8& extension);
// the same at a given time
uniString::utf8 djArchiveFileName(const uniString::utf8& name, const uniString::utf8& extension, std::time_t when);
// The name as it may stand in a file name of the recordings folder: '/', '\\' and bytes below 0x20
// become '_', and a leading '.' gets a '_' in front, so the path never leaves the folder.
uniString::utf8 djRecordingName(const uniString::utf8& name);
