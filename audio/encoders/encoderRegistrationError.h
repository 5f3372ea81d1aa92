#pragma once
// The distributor could not take an encoder: its feed (cross-fader and converter) cannot be built for the
// encoder's format. Carries the endpoint setting that decides the failing part, so the endpoint can be
// refused with a line an operator can act on.

#include <stdexcept>
#include <string>

class encoderRegistrationError : public std::runtime_error {
public:
    encoderRegistrationError(std::string setting, int value, const std::string& reason)
        : std::runtime_error(reason), m_setting(std::move(setting)), m_value(value)
    {
    }
    // "channels", "samplerate" or "xfade"
    const std::string& setting() const { return m_setting; }
    int value() const { return m_value; }

private:
    std::string m_setting;
    int m_value;
};
