// The DJ accounts: listing, adding, changing, deleting, kicking and readmitting.

#include <time.h>

#include <stdexcept>
#include <vector>

#include "admin/api/apiAnswer.h"
#include "admin/api/apiOperations.h"
#include "config/config.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/dj/banDuration.h"
#include "programming/dj/djMgr.h"

namespace {

// Turns a null gDjMgr into an exception, so the operations below can use the reference without a
// null check of their own.
djMgr& djs() {
    if (gDjMgr == nullptr) throw std::runtime_error("no DJ manager");
    return *gDjMgr;
}

std::string line(const std::string& name, int64_t number) { return xmlElement(name, number) + "\n"; }

// Breaks the end of a ban, in seconds since the epoch, into calendar fields in the server's local
// time zone. A value localtime_r can't convert gives an empty string, so the account is then
// listed without a banned element.
std::string banLines(int64_t until) {
    const time_t end = static_cast<time_t>(until);
    struct tm local {};
    if (localtime_r(&end, &local) == nullptr) return std::string();
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 come out as year 2024, month 1.
    return "<banned>\n" + line("year", local.tm_year + 1900LL) + line("month", local.tm_mon + 1) +
           line("day", local.tm_mday) + line("hour", local.tm_hour) + line("minute", local.tm_min) +
           line("second", local.tm_sec) + "</banned>\n";
}

// the password of an account given back as the mask keeps the one stored
uniString::utf8 givenPassword(const apiFields& fields, const std::string& name) {
    const std::string& password = fieldOf(fields, "password");
    // Text other than the mask is a new password and is used as given.
    if (password != apiSecretMask) return password;
    for (const djInfo& account : djs().listDJs())
        if (account.name == uniString::utf8(name)) return account.password;
    return password;
}

} // namespace

std::string apiListDJs(const apiFields& fields, const apiContext&) {
    std::string answer = answerHead(fields, gRestartRequired) + "<data>\n<djlist>\n";
    const std::string& name = fieldOf(fields, "name");
    for (const djInfo& account : djs().listDJs()) {
        // An empty name lists every account; a name that matches none leaves the djlist element
        // empty.
        if (!name.empty() && account.name != uniString::utf8(name)) continue;
        answer += "<dj>\n" + xmlElement("name", account.name.toStdString()) + "\n" +
                  xmlElement("password", maskedSecret(account.password.toStdString())) + "\n" +
                  line("priority", account.priority) + line("enabled", account.enabled ? 1 : 0);
        // 0 stands for no ban. The time is not compared with the clock here, so a ban end already
        // past is still written.
        if (account.banUntil != 0) answer += banLines(account.banUntil);
        answer += "</dj>\n";
    }
    return answer + "</djlist>\n</data>\n" + answerEnd;
}

std::string apiAddDJ(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) {
        if (fieldOf(fields, "name").empty()) throw std::runtime_error("Name is missing");
        if (fieldOf(fields, "password").empty()) throw std::runtime_error("Password is missing");
        // Tested as text, so a priority of "0" passes and just an empty one is refused.
        if (fieldOf(fields, "priority").empty()) throw std::runtime_error("Priority is missing");
        djs().addDJ(fieldOf(fields, "name"), fieldOf(fields, "password"), fieldNumber(fields, "priority"));
    });
}

std::string apiModifyDJ(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) {
        const std::string& name = fieldOf(fields, "name");
        if (name.empty()) throw std::runtime_error("Name is missing");
        if (fieldOf(fields, "password").empty()) throw std::runtime_error("Password is missing");
        if (fieldOf(fields, "priority").empty()) throw std::runtime_error("Priority is missing");
        // An empty password was refused above, so keeping the old one takes the mask, which
        // givenPassword swaps for the stored password.
        djs().modifyDJ(name, givenPassword(fields, name), fieldNumber(fields, "priority"));
    });
}

std::string apiDeleteDJ(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) {
        const std::string& name = fieldOf(fields, "name");
        if (name.empty()) throw std::runtime_error("Name is missing");
        // The events go before the account they name, so a throw here leaves the account in place.
        // Without a calendar there are none to remove.
        if (gCalendarMgr != nullptr) gCalendarMgr->removeDJEvents(name);
        djs().deleteDJ(name);
    });
}

std::string apiKickDJ(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) {
        const std::string& name = fieldOf(fields, "name");
        const std::string& duration = fieldOf(fields, "duration");
        // An empty duration means a quarter of an hour. With no name the ban falls on the active
        // DJ, otherwise on the one named.
        const int32_t seconds = parseBanDuration(duration.empty() ? std::string("00:15:00") : duration);
        if (name.empty())
            djs().banActiveDJ(seconds);
        else
            djs().banDJWithLock(name, seconds);
    });
}

std::string apiUnkickDJ(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) {
        const std::string& name = fieldOf(fields, "name");
        // Unlike a kick, this has no active DJ to fall back on, so the name is required.
        if (name.empty()) throw std::runtime_error("No name provided");
        djs().unbanDJ(name);
    });
}
