/*
 * Wraps a short HTML page in a status line and headers. The bad-request and internal-error answers
 * each escape their text in their own way and pass it to the general builder, which escapes
 * nothing.
 */
#include "base/net/http/httpErrorAnswer.h"

#include "base/text/unicode/uniString.h"
#include "base/util/numberText.h"
#include "base/util/xmlEscape.h"

std::string httpErrorAnswer(const std::string& status, const std::string& heading, const std::string& escapedDetail) {
    // The page is built first because Content-Length must state its size in bytes.
    const std::string page = "<html><head><title>" + heading + "</title></head><body>" + heading + "<p>" + escapedDetail +
                             "</body></html>";
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " + toString(page.size()) + "\r\n\r\n" +
           page;
}

std::string httpBadRequestAnswer(const std::string& failureText) {
    return httpErrorAnswer("400 Bad Request", "Bad Request", xmlEscapeUtf8(uniString::utf8(failureText)).toStdString());
}

std::string httpInternalErrorAnswer(const std::string& failureText) {
    return httpErrorAnswer("500 Internal Server Error", "Internal Server Error", xmlEscape(failureText, false));
}
