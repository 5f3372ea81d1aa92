#pragma once
// The DJ manager: the DJ accounts, by name.

#include <map>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "config/djInfo.h"

class djMgr {
public:
    using accounts_t = std::map<uniString::utf8, djInfo>;

    djMgr() = default;
    djMgr(const djMgr&) = delete;
    djMgr& operator=(const djMgr&) = delete;

    // replaces every account by the given ones
    void setDJs(const accounts_t& accounts);
    // a copy taken under the manager's own lock, released before returning
    accounts_t copyAllDJs() const;

private:
    mutable Wexo_namespace::mutex m_lock;
    accounts_t m_accounts;
};

// the one DJ manager of a run; null while none exists
extern djMgr* gDjMgr;
