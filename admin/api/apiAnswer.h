#pragma once
// The XML texts of /api answers: the frame every operation answers in, its elements and the two
// bad-syntax answers. Every text from the station or a client goes through answerEscape, failure
// texts through xmlEscape, so an answer is well-formed whatever names and texts hold.

#include <cstdint>
#include <functional>
#include <string>

#include "admin/api/apiFields.h"

extern const std::string apiXmlHeader;

// what a secret is shown as; given back in a change, it keeps the stored secret
extern const std::string apiSecretMask;
// the mask for a non-empty secret, the empty text for an empty one
std::string maskedSecret(const std::string& secret);

// "<name>" + escaped text + "</name>", no line end
std::string xmlElement(const std::string& name, const std::string& text);
std::string xmlElement(const std::string& name, int64_t number);
std::string xmlFlagElement(const std::string& name, bool flag);
// "<error>" + the failure text (xmlEscape) + "</error>\n"
std::string errorElement(const std::string& failure);

// the declaration, the response start tag with the seq value and the restart line when asked for
std::string answerHead(const apiFields& fields, bool restartLine);
std::string restartLine(bool restartRequired);
extern const std::string answerEnd;

std::string missingSeqAnswer();

// The frame of an operation whose failures are answered inside it: the head (restart line as it is
// now), what the work appends, then, when the work throws, the error element with the failure text
// after failurePrefix, and the end.
std::string answerWithFailures(const apiFields& fields, const std::function<void(std::string& body)>& work,
                               const std::string& failurePrefix = std::string());
