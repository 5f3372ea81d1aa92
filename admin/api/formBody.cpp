/*
 * Tells whether a content type announces a form, and splits a form body into decoded fields. The
 * two functions don't call each other, so checking the type is up to the caller.
 */
#include "admin/api/formBody.h"

#include <exception>
#include <vector>

#include "base/text/url/urlEncoding.h"
#include "base/util/textHelpers.h"

bool isFormContentType(const std::string& contentType) {
    const std::vector<std::string> pieces = tokenize(toLower(contentType), ';');
    if (pieces.empty() || stripWhitespace(pieces.front()) != "application/x-www-form-urlencoded") return false;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::vector<std::string> parts = tokenize(stripWhitespace(pieces[i]), '=');
        if (parts.size() == 2 && parts[0] == "charset" && parts[1] != "utf-8") return false;
    }
    return true;
}

formBodyResult parseFormBody(const std::string& body) {
    formBodyResult result;
    for (const std::string& pair : tokenize(body, '&')) {
        std::vector<std::string> parts = tokenize(pair, '=');
        // "a" and "a=" both give one part, and so an empty value.
        if (parts.size() == 1) parts.emplace_back();
        bool decoded = parts.size() == 2;
        if (decoded) {
            try {
                // A repeated name keeps its last value.
                result.fields[urlDecode(parts[0])] = urlDecode(parts[1]);
            } catch (const std::exception&) {
                decoded = false;
            }
        }
        if (!decoded) {
            // Pairs read before the bad one are dropped too.
            result.fields.clear();
            result.badPair = pair;
            return result;
        }
    }
    result.ok = true;
    return result;
}
