/*
 * Builds URL texts from their parts and takes query texts apart again. Encoding runs byte by byte
 * through urlEncodeWith, which pairs a byte set with a rule: keepIfIn treats the set as what may
 * stay, escapeIfIn as what must be escaped. urlToString joins scheme, authority, path and query
 * from that, refusing control bytes and spaces in the parts it copies unescaped. In the other
 * direction parseQueryString splits first and decodes afterwards, with the lenient decoder;
 * urlDecode is the strict one.
 */
#include "base/text/url/urlEncoding.h"

#include <cstdio>
#include <stdexcept>

#include "base/util/numberText.h"

namespace {

urlCharClass classOf(const std::string& members) { return urlCharClass(members.begin(), members.end()); }

urlCharClass unite(urlCharClass left, const urlCharClass& right) {
    left.insert(right.begin(), right.end());
    return left;
}

// These strings must stay above the gUrl sets: objects in one file are initialised in the order of
// their definition, and the sets are built from them during start-up.
const std::string kExcluded = std::string(" <>#%\"{}|\\^[]`");
const std::string kReserved = ";/?:@&=+$,";
const std::string kMark = "-_.!~*'()";
const std::string kDigits = "0123456789";
const std::string kSmall = "abcdefghijklmnopqrstuvwxyz";
const std::string kCapital = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kUnreserved3986 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";

// The 33 values 0x00 to 0x1F and 0x7F; the space is not among them, as kExcluded already has it.
urlCharClass controlBytes() {
    urlCharClass controls;
    for (unsigned value = 0; value < 0x20; ++value) controls.insert(static_cast<unsigned char>(value));
    controls.insert(0x7F);
    return controls;
}

bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <class TEXT>
bool holdsControlOrSpace(const TEXT& text) {
    for (auto c : text) {
        // Without the cast, a byte of 0x80 or above would be negative where char is signed and
        // would pass for a control.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// Built at the first call, because gUrlUnreserved is defined further down and is not yet
// constructed when the constants above are. '?', '#' and '%' are not members, so they get escaped
// in a path.
const urlCharClass& pathClass() {
    static const urlCharClass members = unite(gUrlUnreserved, classOf("/;:@&=+$,"));
    return members;
}

// ':' stays, so "user:word" passes unchanged, while '@' and '/' are escaped and can't end the user
// part early.
const urlCharClass& userInfoClass() {
    static const urlCharClass members = unite(gUrlUnreserved, classOf(";:&=+$,"));
    return members;
}

} // namespace

const urlCharClass gUrlExcludedOrReserved = unite(classOf(kExcluded), classOf(kReserved));
const urlCharClass gUrlUnreserved = unite(unite(classOf(kSmall), classOf(kCapital)), unite(classOf(kDigits), classOf(kMark)));
const urlCharClass gUrlUnreserved3986 = classOf(kUnreserved3986);
// Needs gUrlExcludedOrReserved to be constructed already, so it has to follow it.
const urlCharClass gUrlQueryEscaped = unite(gUrlExcludedOrReserved, controlBytes());

std::string percentEscape(unsigned char byte) {
    // Room for '%', two digits and the closing zero: 0x2F gives "%2F".
    char text[4];
    std::snprintf(text, sizeof(text), "%%%02X", static_cast<unsigned>(byte));
    return text;
}

std::string keepIfIn(unsigned char byte, const urlCharClass& charClass) {
    return charClass.count(byte) ? std::string(1, static_cast<char>(byte)) : percentEscape(byte);
}

std::string escapeIfIn(unsigned char byte, const urlCharClass& charClass) {
    return charClass.count(byte) ? percentEscape(byte) : std::string(1, static_cast<char>(byte));
}

// The set and the rule must fit together: a set of harmless characters goes with keepIfIn, a set
// of troublesome ones with escapeIfIn. Swapping the rule inverts the result.
std::string urlEncodeWith(const uniString::utf8& text, const urlCharClass& charClass, urlCharRule rule) {
    std::string result;
    for (unsigned char byte : text) result += rule(byte, charClass);
    return result;
}

std::string urlEncodeWith(const std::string& text, const urlCharClass& charClass, urlCharRule rule) {
    std::string result;
    for (char c : text) result += rule(static_cast<unsigned char>(c), charClass);
    return result;
}

std::string urlEncodeComponent(const uniString::utf8& text) { return urlEncodeWith(text, gUrlUnreserved3986, keepIfIn); }

// '%' is in the set, so text that is already escaped gets escaped again: "%20" becomes "%2520".
// Bytes of 0x80 and above are not in it and pass unchanged.
std::string urlEncodeQueryText(const std::string& text) { return urlEncodeWith(text, gUrlQueryEscaped, escapeIfIn); }

std::string urlEncodeQueryPair(const std::pair<uniString::utf8, uniString::utf8>& pair) {
    std::string result = urlEncodeWith(pair.first, gUrlQueryEscaped, escapeIfIn);
    // An empty value is written without '=', so the pair ("a", "") gives "a", which parseQueryPair
    // reads back as the same pair.
    if (!pair.second.empty()) result += "=" + urlEncodeWith(pair.second, gUrlQueryEscaped, escapeIfIn);
    return result;
}

std::string urlEncodeQuery(const queryParams& query) {
    std::string result;
    for (std::size_t i = 0; i < query.size(); ++i) {
        // '&' and '=' inside keys and values come out as %26 and %3D, so the separators added here
        // stay unambiguous.
        if (i) result += "&";
        result += urlEncodeQueryPair(query[i]);
    }
    return result;
}

std::string urlPathAndQuery(const urlRecord& url) {
    std::string result = urlEncodeWith(url.path, pathClass(), keepIfIn);
    if (!url.query.empty()) result += "?" + urlEncodeQuery(url.query);
    return result;
}

// Host and port are copied without escaping, which is why they are checked before anything is
// built; the user part is escaped instead.
std::string urlAuthority(const urlRecord& url) {
    if (holdsControlOrSpace(url.host)) throw std::runtime_error("urlAuthority - host holds a control byte or a space");
    if (holdsControlOrSpace(url.port)) throw std::runtime_error("urlAuthority - port holds a control byte or a space");
    std::string result;
    if (!url.userInfo.empty()) result += urlEncodeWith(url.userInfo, userInfoClass(), keepIfIn) + "@";
    result += url.host.toStdString();
    if (!url.port.empty()) result += ":" + url.port;
    return result;
}

std::string urlToString(const urlRecord& url) {
    if (holdsControlOrSpace(url.scheme)) throw std::runtime_error("urlToString - scheme holds a control byte or a space");
    // No '/' is put between authority and path, so a path that isn't empty has to bring its own.
    return url.scheme + "://" + urlAuthority(url) + urlPathAndQuery(url);
}

// The first character is not looked at. Zero comes back for a malformed text as well as for "%00",
// so callers check the digits beforehand. "%2F" gives 2 * 16 + 15 = 47.
unsigned char escapeValue(const std::string& escape) {
    if (escape.size() < 3 || !isHexDigit(escape[1]) || !isHexDigit(escape[2])) return 0;
    return static_cast<unsigned char>(hexDigitValue(static_cast<char>(escape[1])) * 16 + hexDigitValue(static_cast<char>(escape[2])));
}

std::string urlDecode(const std::string& text) {
    std::string result;
    std::string pending;
    // 0 means plain text, 1 that '%' was read, 2 that the first digit was read too. For "%41" the
    // states go 1, 2 and back to 0, where 'A' is added.
    int state = 0;
    for (std::size_t position = 0; position < text.size(); ++position) {
        const unsigned char c = static_cast<unsigned char>(text[position]);
        if (state == 0) {
            if (c == '+') {
                result += ' ';
            } else if (c == '%') {
                pending = "%";
                state = 1;
            } else {
                result += static_cast<char>(c);
            }
            continue;
        }
        if (!isHexDigit(c)) {
            // The position is the zero-based index of the offending character: 3 for "a%4g".
            throw std::runtime_error("Bad data encoding. Expected hex digit at position " + toString(static_cast<unsigned long>(position)));
        }
        pending += static_cast<char>(c);
        if (state == 1) {
            state = 2;
        } else {
            result += static_cast<char>(escapeValue(pending));
            state = 0;
        }
    }
    // The text ended inside an escape, as in "a%4"; the position reported is the length of the
    // text.
    if (state != 0) {
        throw std::runtime_error("Bad data encoding. Incomplete escape sequence at position " + toString(static_cast<unsigned long>(text.size())));
    }
    return result;
}

uniString::utf8 urlDecodeLenient(const std::string& text) {
    std::string result;
    std::string pending;
    // Counts the characters held in pending, so it is 0 exactly when pending is empty.
    int state = 0;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool accepted = (state == 0 && c == '%') || (state != 0 && isHexDigit(c));
        if (accepted) {
            pending += ch;
            if (++state == 3) {
                result += static_cast<char>(escapeValue(pending));
                pending.clear();
                state = 0;
            }
            continue;
        }
        // The escape broke off: what was held back goes out as it was, followed by the current
        // character, so "%4g" stays "%4g".
        result += pending;
        pending.clear();
        result += ch;
        state = 0;
    }
    // An escape cut off by the end of the text is still in pending and would be lost without this.
    result += pending;
    return uniString::utf8(result);
}

std::pair<uniString::utf8, uniString::utf8> parseQueryPair(const std::string& piece) {
    // The first '=' separates, so "a=b=c" gives "a" and "b=c". Searching before decoding keeps an
    // escaped %3D inside the key or value.
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos) return std::make_pair(urlDecodeLenient(piece), uniString::utf8());
    return std::make_pair(urlDecodeLenient(piece.substr(0, equals)), urlDecodeLenient(piece.substr(equals + 1)));
}

void parseQueryString(const std::string& query, queryParams& params) {
    params.clear();
    std::size_t start = 0;
    // An '&' at the very end adds no pair, since start then equals the size, but "a&&b" gives an
    // empty pair in the middle.
    while (start < query.size()) {
        const std::size_t ampersand = query.find('&', start);
        if (ampersand == std::string::npos) {
            params.push_back(parseQueryPair(query.substr(start)));
            break;
        }
        params.push_back(parseQueryPair(query.substr(start, ampersand - start)));
        start = ampersand + 1;
    }
}

queryParams parseQuery(const std::string& query) {
    queryParams params;
    parseQueryString(query, params);
    return params;
}
