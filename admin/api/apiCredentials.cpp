#include "admin/api/apiCredentials.h"

#include "base/util/base64.h"

std::string presentedCredential(const std::string& authorization) {
    const std::size_t end = authorization.find_last_not_of(' ');
    if (end == std::string::npos) return std::string();
    const std::size_t blank = authorization.find_last_of(' ', end);
    const std::size_t start = blank == std::string::npos ? 0 : blank + 1;
    return authorization.substr(start, end + 1 - start);
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    const std::string& shorter = a.size() >= b.size() ? b : a;
    for (std::size_t i = 0; i < longer.size(); ++i) {
        const unsigned char other = i < shorter.size() ? static_cast<unsigned char>(shorter[i]) : 0;
        difference |= static_cast<unsigned char>(longer[i]) ^ other;
    }
    return difference == 0;
}

bool credentialMatches(const std::string& authorization, const std::string& user, const std::string& password) {
    std::string expected;
    const std::string pair = user + ":" + password;
    base64Encode(pair.data(), pair.size(), expected);
    const bool equal = constantTimeEqual(presentedCredential(authorization), expected);
    return equal && !password.empty();
}
