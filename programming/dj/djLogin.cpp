/*
 * Cuts a login at its first colon, dropping it: "anna:a:b" gives "anna" and "a:b".
 */
#include "programming/dj/djLogin.h"

bool splitDJLogin(const uniString::utf8& text, uniString::utf8& name, uniString::utf8& password) {
    // A copy, so an output may alias text.
    const std::string whole = text.toStdString();
    const std::size_t colon = whole.find(':');
    if (colon == std::string::npos) return false;
    name = uniString::utf8(whole.substr(0, colon));
    password = uniString::utf8(whole.substr(colon + 1));
    return true;
}
