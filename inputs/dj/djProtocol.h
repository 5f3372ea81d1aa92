#pragma once
// The base of the DJ source protocols: the login a DJ asked for the air with, and the DJ manager's
// answers to it. A connection that was granted the air tells the manager once when it is done.

#include <cstdint>

#include "base/text/unicode/uniString.h"
#include "inputs/listener/microProtocol.h"
#include "programming/dj/djMgr.h"

class djProtocol : public microProtocol {
protected:
    // stores name and password, then asks the DJ manager; granted marks this connection on air.
    // Without a DJ manager the answer is denied.
    runPermission requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                       const std::string& peerAddress, int peerPort, bool& archive);
    // for the stored login; the manager records the type as the on-air DJ's. Stop without a manager.
    continuePermission requestContinuePermission(const uniString::utf8& type);
    // tells the manager when this connection is on air; nothing otherwise
    void djDone();

    bool onAir() const { return m_onAir; }
    const uniString::utf8& djName() const { return m_djName; }

private:
    bool m_onAir = false;
    uniString::utf8 m_djName;
    uniString::utf8 m_djPassword;
};
