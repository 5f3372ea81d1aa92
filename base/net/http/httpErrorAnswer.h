#pragma once
// Complete raw answers for a request that failed, as a short HTML page naming the failure:
//   "HTTP/1.1 <status>\r\nContent-Type: text/html\r\nContent-Length: <n>\r\n\r\n"
//   "<html><head><title>HEADING</title></head><body>HEADING<p>DETAIL</body></html>"
// Store one as the request's response() and call setResponse().

#include <string>

// detail is put in as given: the caller has escaped it
std::string httpErrorAnswer(const std::string& status, const std::string& heading, const std::string& escapedDetail);

// "400 Bad Request", the text escaped with xmlEscapeUtf8 (markup characters and forbidden control bytes)
std::string httpBadRequestAnswer(const std::string& failureText);
// "500 Internal Server Error" for an exception's text, escaped with xmlEscape (every byte above 127
// also becomes a character reference)
std::string httpInternalErrorAnswer(const std::string& failureText);
