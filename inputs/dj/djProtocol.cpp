#include "inputs/dj/djProtocol.h"

runPermission djProtocol::requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                               const std::string& peerAddress, int peerPort, bool& archive)
{
    m_djName = name;
    m_djPassword = password;
    djMgr* manager = gDjMgr;
    if (!manager)
        return runDenied;
    const runPermission answer = manager->requestRunPermission(name, password, uniString::utf8(peerAddress),
                                                               static_cast<uint32_t>(peerPort), archive);
    if (answer == runGranted)
        m_onAir = true;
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
