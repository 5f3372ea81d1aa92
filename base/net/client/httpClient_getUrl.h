#pragma once
// A one-line GET of an "http://" URL.

#include <string>

// throws "Not an http url", "Address is blank" and the failures of the blocking calls
void httpClient_getUrl(const std::string& url, int& statusCode, std::string& body);
