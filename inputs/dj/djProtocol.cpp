#include "inputs/dj/djProtocol.h"

#include <algorithm>

#include "base/text/outside/outsideText.h"
#include "config/config.h"
#include "programming/dj/djLog.h"

int64_t djProtocol::loginDeadlineSeconds()
{
    return std::min<int64_t>(10, gOptions.autodumpsourcetime());
}

runPermission djProtocol::requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                               const std::string& peerAddress, int peerPort, bool& archive,
                                               const std::string& tag, const std::string& shownName)
{
    m_djName = name;
    m_djPassword = password;
    djMgr* manager = gDjMgr;
    runRefusal refusal;
    refusal.why = runRefusal::reason::noAccount;
    const runPermission answer =
        manager ? manager->requestRunPermission(name, password, uniString::utf8(peerAddress),
                                                static_cast<uint32_t>(peerPort), archive, refusal)
                : runDenied;
    if (answer == runGranted)
        m_onAir = true;
    m_loginAccepted = answer != runDenied;
    if (answer == runDenied)
        djLog().warning(tag + "Login denied from " + shownName + " (" + logEscape(peerAddress) + "): " +
                        refusal.text());
    return answer;
}

continuePermission djProtocol::requestContinuePermission(const uniString::utf8& type)
{
    djMgr* manager = gDjMgr;
    if (!manager)
        return continueStop;
    return manager->requestContinuePermission(m_djName, m_djPassword, type);
}

void djProtocol::djDone()
{
    if (!m_onAir)
        return;
    m_onAir = false;
    if (djMgr* manager = gDjMgr)
        manager->djDone(m_djName);
}
