#pragma once
// One /api request from its content type and body to its answer: the form is checked and decoded,
// the seq field required, the operation looked up and run.

#include <string>

#include "admin/api/apiOperations.h"

struct apiReply {
    enum kind_t { xmlAnswer, unsupportedMediaType, badRequest };
    kind_t kind = xmlAnswer;
    // xmlAnswer: the answer (text/xml, status 200); unsupportedMediaType: the content type as received;
    // badRequest: the failure text (a malformed pair, a missing or unknown operation)
    std::string text;
    // the operation was restart and it passed the seq check
    bool restart = false;
};

// An exception of the operation goes on to the caller; nothing else throws.
apiReply apiDispatchForm(const std::string& contentType, const std::string& body, const apiContext& context);

// the answer as the debug log shows it: no secret, at most apiDebugCopyLimit bytes
constexpr std::size_t apiDebugCopyLimit = 4096;
std::string apiDebugCopy(const std::string& answer);
