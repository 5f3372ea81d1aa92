#include "programming/dj/djMgr.h"

#include "base/threads/stackLock.h"

djMgr* gDjMgr = nullptr;

void djMgr::setDJs(const accounts_t& accounts)
{
    stackLock guard(m_lock);
    m_accounts = accounts;
}

djMgr::accounts_t djMgr::copyAllDJs() const
{
    stackLock guard(m_lock);
    return m_accounts;
}
