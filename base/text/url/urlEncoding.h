#pragma once
// Percent-encoding of URL parts and the splitting of query texts.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text/unicode/uniString.h"

// key/value pairs of a query text, in the order of the text
typedef std::vector<std::pair<uniString::utf8, uniString::utf8> > queryParams;

struct urlRecord {
    std::string scheme; // without "://"
    uniString::utf8 host;
    std::string port; // decimal text, empty when none
    uniString::utf8 userInfo;
    uniString::utf8 path;
    queryParams query;
};

typedef std::set<unsigned char> urlCharClass;

extern const urlCharClass gUrlExcludedOrReserved; // excluded and reserved (24)
extern const urlCharClass gUrlUnreserved;         // letters, digits, mark (71)
extern const urlCharClass gUrlUnreserved3986;     // letters, digits, "-_.~" (66)
// what a query text escapes: the 24 above and every control byte, so a request can never be split
extern const urlCharClass gUrlQueryEscaped;

typedef std::string (*urlCharRule)(unsigned char byte, const urlCharClass& charClass);

std::string percentEscape(unsigned char byte);
std::string keepIfIn(unsigned char byte, const urlCharClass& charClass);
std::string escapeIfIn(unsigned char byte, const urlCharClass& charClass);
std::string urlEncodeWith(const uniString::utf8& text, const urlCharClass& charClass, urlCharRule rule);
std::string urlEncodeWith(const std::string& text, const urlCharClass& charClass, urlCharRule rule);

std::string urlEncodeComponent(const uniString::utf8& text);
std::string urlEncodeQueryText(const std::string& text);
std::string urlEncodeQueryPair(const std::pair<uniString::utf8, uniString::utf8>& pair);
std::string urlEncodeQuery(const queryParams& query);
std::string urlPathAndQuery(const urlRecord& url);
// throws when the host or the port holds a control byte or a space
std::string urlAuthority(const urlRecord& url);
std::string urlToString(const urlRecord& url);

// strict: '+' is a space; throws "Bad data encoding. ..." on a malformed escape
std::string urlDecode(const std::string& text);
// never fails: '+' stays, a malformed escape is copied unchanged
uniString::utf8 urlDecodeLenient(const std::string& text);
// the value of a "%XX" text
unsigned char escapeValue(const std::string& escape);

std::pair<uniString::utf8, uniString::utf8> parseQueryPair(const std::string& piece);
void parseQueryString(const std::string& query, queryParams& params);
queryParams parseQuery(const std::string& query);
