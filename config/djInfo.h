#pragma once
// One DJ account, built from the configuration and kept by the DJ manager.

#include <cstdint>

#include "base/text/unicode/uniString.h"
#include "config/buildDefaults.h"

struct djInfo {
    int32_t priority = 1;
    int64_t banUntil = 0; // seconds since the epoch; 0 means not banned
    uniString::utf8 name = "dj";
    uniString::utf8 password = VANDREL_DEFAULT_DJ_PASSWORD;
    bool enabled = false;
    bool flagC = false;
    bool archive = false;

    djInfo() = default;
    djInfo(int32_t accountPriority, const uniString::utf8& login, const uniString::utf8& secret)
        : priority(accountPriority), name(login), password(secret)
    {
    }
};
