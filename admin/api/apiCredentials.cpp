/*
 * Cuts the Basic credential out of an Authorization header and compares it, still encoded, with
 * the encoded form of the expected pair. credentialMatches makes the decision. presentedUser
 * decodes just far enough to name a user for the log and takes no part in it. Nothing is kept
 * between calls.
 */
#include "admin/api/apiCredentials.h"

#include "base/util/base64.h"

namespace {

const std::string kBlanks = " \t";

// The 6-bit value of a character of the standard Base64 alphabet, or -1 for one outside it, '='
// included.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

// For " Basic  dTpw " the scheme is found at 1 to 5 and the credential at 8 to 11; only blanks
// follow, so "dTpw" is returned.
std::string presentedCredential(const std::string& authorization) {
    const std::size_t schemeStart = authorization.find_first_not_of(kBlanks);
    if (schemeStart == std::string::npos) return std::string();
    const std::size_t schemeEnd = authorization.find_first_of(kBlanks, schemeStart);
    if (schemeEnd == std::string::npos) return std::string();
    std::string scheme = authorization.substr(schemeStart, schemeEnd - schemeStart);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "basic") return std::string();
    const std::size_t start = authorization.find_first_not_of(kBlanks, schemeEnd);
    if (start == std::string::npos) return std::string();
    const std::size_t end = authorization.find_first_of(kBlanks, start);
    // one word only after the scheme
    if (end != std::string::npos && authorization.find_first_not_of(kBlanks, end) != std::string::npos) return std::string();
    return authorization.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string presentedUser(const std::string& authorization) {
    const std::string credential = presentedCredential(authorization);
    std::string decoded;
    unsigned bits = 0;
    int held = 0;
    for (char c : credential) {
        if (c == '=') break;
        const int value = base64Value(c);
        if (value < 0) return std::string();
        // Each character adds six bits, and a byte is taken once eight are held. For "dTpw", d and
        // T give 12 bits, which yield 'u' and leave 4; p makes 10, which yield ':', so the user is
        // "u".
        bits = (bits << 6) | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            const char byte = static_cast<char>((bits >> held) & 0xFF);
            if (byte == ':') return decoded;
            decoded += byte;
        }
    }
    return decoded;
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
    // A length difference is noted at once and no later OR can clear it; without it, "a" and "a"
    // followed by a zero byte would compare equal, as missing bytes count as 0.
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
    // With an empty password the pair user ":" could still compare equal, so it is refused here.
    return equal && !password.empty();
}
