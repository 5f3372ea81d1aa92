#pragma once
// The form body of an /api request: its content type and its name=value pairs.

#include <string>

#include "admin/api/apiFields.h"

// "application/x-www-form-urlencoded" in any case, with any parameters but a charset other than utf-8
bool isFormContentType(const std::string& contentType);

struct formBodyResult {
    bool ok = false;
    apiFields fields;    // when ok
    std::string badPair; // when not: the pair as received
};

// pairs split at '&' and '=' with empty pieces dropped ("a==b" is a = b, "=x" is x = ""), both sides
// percent-decoded; a pair of more than two parts or with a bad escape fails the whole body
formBodyResult parseFormBody(const std::string& body);
