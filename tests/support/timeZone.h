#pragma once
// The process time zone (TZ) for the lifetime of the scope; the previous setting comes back after it.
// Header-only.

#include <stdlib.h>
#include <time.h>

#include <string>

namespace testSupport {

class timeZone {
public:
    explicit timeZone(const char* rule)
    {
        if (const char* old = getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        setenv("TZ", rule, 1);
        tzset();
    }
    ~timeZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    timeZone(const timeZone&) = delete;
    timeZone& operator=(const timeZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace testSupport
