#pragma once
// The base of the DJ source protocols: the login a DJ asked for the air with, and the DJ manager's
// answers to it. A connection that was granted the air tells the manager once when it is done.
// With its port's guard, the answers to an address that keeps failing are held back, and the lines
// about its failed logins come at most once a minute.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/text/unicode/uniString.h"
#include "inputs/dj/djLoginGuard.h"
#include "inputs/listener/microProtocol.h"
#include "programming/dj/djMgr.h"

class djProtocol : public microProtocol {
public:
    // a login must be in within this of the accept: 10 s, or autodumpsourcetime when that is shorter
    static int64_t loginDeadlineSeconds();

    // the DJ manager took the login (granted, or waiting for the air)
    bool headComplete() const override { return m_loginAccepted; }

    // before the first step; without one nothing is held back and every failure has its line
    void setLoginGuard(std::shared_ptr<djLoginGuard> guard) { m_guard = std::move(guard); }

protected:
    // stores name and password, then asks the DJ manager; granted marks this connection on air.
    // Without a DJ manager the answer is denied.
    // A denial is logged here, with the peer's address and the manager's reason, after tag (the
    // protocol's) + "Login denied from " + shownName.
    runPermission requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                       const std::string& peerAddress, int peerPort, bool& archive,
                                       const std::string& tag, const std::string& shownName);
    // true while the answer to the login must wait (the guard's delay), with the timer to return
    bool answerHeld(stepResult& wait) const;
    // whether a line about a failure before the login was accepted may be written now; count gets the
    // failures it stands for (0: no guard, or the login was accepted: every line comes)
    bool failureLineDue(const std::string& peerAddress, uint64_t& count);
    // for the listener's failure line of a step: with the guard, before the login, the address and
    // the count follow the text
    bool stepFailureLineDue(const std::string& peerAddress, std::string& suffix);
    // for the stored login; the manager records the type as the on-air DJ's. Stop without a manager.
    continuePermission requestContinuePermission(const uniString::utf8& type);
    // tells the manager when this connection is on air; nothing otherwise
    void djDone();

    bool onAir() const { return m_onAir; }
    const uniString::utf8& djName() const { return m_djName; }

private:
    bool m_onAir = false;
    bool m_loginAccepted = false;
    std::shared_ptr<djLoginGuard> m_guard;
    std::chrono::steady_clock::time_point m_answerDue{};
    uniString::utf8 m_djName;
    uniString::utf8 m_djPassword;
};
