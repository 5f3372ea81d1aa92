/*
 * Joins answer texts as plain strings; the one piece of shared state read here is the global
 * restart flag. An answer begins with answerHead, takes its elements and closes with answerEnd,
 * and answerWithFailures puts that frame around a callback. Element names go in unescaped, so
 * callers must pass valid XML names.
 */
#include "admin/api/apiAnswer.h"

#include <exception>

#include "base/util/xmlEscape.h"
#include "config/config.h"

const std::string apiXmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
const std::string apiSecretMask = "********";
const std::string answerEnd = "</response>\n";

// The mask has a fixed length, so it does not show how long the secret is.
std::string maskedSecret(const std::string& secret) { return secret.empty() ? std::string() : apiSecretMask; }

std::string xmlElement(const std::string& name, const std::string& text) {
    return "<" + name + ">" + answerEscape(text) + "</" + name + ">";
}

std::string xmlElement(const std::string& name, int64_t number) {
    return "<" + name + ">" + std::to_string(number) + "</" + name + ">";
}

std::string xmlFlagElement(const std::string& name, bool flag) { return xmlElement(name, flag ? "1" : "0"); }

std::string errorElement(const std::string& failure) { return "<error>" + xmlEscape(failure, false) + "</error>\n"; }

std::string restartLine(bool restartRequired) { return restartRequired ? "<restart>1</restart>\n" : std::string(); }

std::string answerHead(const apiFields& fields, bool restart) {
    return apiXmlHeader + "<response seq=\"" + answerEscape(fieldOf(fields, "seq")) + "\">\n" + restartLine(restart);
}

std::string missingSeqAnswer() {
    return apiXmlHeader + "<response badsyntax=\"1\"><error>Missing seq parameter</error></response>";
}

std::string answerWithFailures(const apiFields& fields, const std::function<void(std::string& body)>& work,
                               const std::string& failurePrefix) {
    // The flag is read before the work runs, so a restart that the work itself makes necessary
    // shows up in the next answer.
    std::string answer = answerHead(fields, gRestartRequired);
    try {
        work(answer);
    } catch (const std::exception& failure) {
        // What the work appended before it threw stays in the answer, so it should not throw with
        // an element still open.
        answer += errorElement(failurePrefix + failure.what());
    }
    return answer + answerEnd;
}
