/*
 * Supplies the version text and service name as references to statics, and the compile date as a
 * fresh string.
 */
#include "config/versionInfo.h"

#include "base/util/numberText.h"

namespace {
constexpr int kVersionParts[4] = {2, 0, 0, 48};
}

const uniString::utf8& versionString()
{
    // a function-local static: thread-safe one-time construction
    static const uniString::utf8 version = [] {
        std::string text;
        for (int part : kVersionParts) {
            if (!text.empty())
                text += ".";
            text += toString(part);
        }
        return uniString::utf8(text);
    }();
    return version;
}

const uniString::utf8& serviceName()
{
    static const uniString::utf8 name("vandrel");
    return name;
}

std::string buildDate()
{
    return __DATE__;
}
