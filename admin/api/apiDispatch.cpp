/*
 * Takes one form through a fixed series of checks: content type, form syntax, known operation, seq
 * field, and then the operation itself. Each failed check returns early with its own reply, so an
 * operation never runs on a request that failed one. With the apidebug option on, the finished
 * answer is also logged, after apiDebugCopy has emptied the secret elements.
 */
#include "admin/api/apiDispatch.h"

#include "admin/api/apiAnswer.h"
#include "admin/api/apiLog.h"
#include "admin/api/formBody.h"
#include "base/text/outside/outsideText.h"
#include "config/config.h"

namespace {

const char* const secretNames[] = {"password", "auth", "adminpassword", "djcipher"};

// empties the text of every element opened by open and closed by close
void blankBetween(std::string& text, const std::string& open, const std::string& close) {
    // After the erase, at stands on the closing tag, so the next search goes forward and the loop
    // ends. "<auth>x</auth>" becomes "<auth></auth>".
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) return;
        text.erase(at, end - at);
    }
}

// Calls of these operations are logged at info level even when apidebug is off.
bool changesSettings(const std::string& op) { return op == "setoptions" || op == "setendpoint" || op == "deleteendpoint"; }

} // namespace

std::string apiDebugCopy(const std::string& answer) {
    std::string copy = answer;
    for (const char* secret : secretNames) {
        const std::string name = secret;
        blankBetween(copy, "<" + name + ">", "</" + name + ">");
        // the test echo shows a field named like a secret as a key and its value
        blankBetween(copy, "<key>" + name + "</key><value>", "</value>");
    }
    // The cut comes after the blanking: done first, it could remove a closing tag and leave the
    // start of a secret unmatched.
    return utf8Prefix(copy, apiDebugCopyLimit);
}

apiReply apiDispatchForm(const std::string& contentType, const std::string& body, const apiContext& context) {
    apiReply reply;
    if (!isFormContentType(contentType)) {
        reply.kind = apiReply::unsupportedMediaType;
        reply.text = contentType;
        return reply;
    }
    formBodyResult form = parseFormBody(body);
    if (!form.ok) {
        reply.kind = apiReply::badRequest;
        reply.text = "badly formed POST data (" + form.badPair + ")";
        return reply;
    }
    const bool debug = gOptions.apidebug();
    const std::string& op = fieldOf(form.fields, "op");
    // A missing op reads as the empty text, which is no key of the table, so it is refused like an
    // unknown one.
    const auto found = apiOperationTable().find(op);
    if (found == apiOperationTable().end()) {
        // a refusal, not an answer of status 200
        reply.kind = apiReply::badRequest;
        reply.text = "Missing or unknown op parameter (" + op + ")";
        return reply;
    }
    if (changesSettings(op))
        apiLog().info("[API] API_" + op + " called");
    else if (debug)
        apiLog().debug("[API] API_" + op + " called");
    // This reply keeps the kind xmlAnswer, so it goes out with status 200, unlike the refusals
    // above.
    if (fieldOf(form.fields, "seq").empty()) {
        if (debug) apiLog().debug("[API] Missing seq parameter");
        reply.text = missingSeqAnswer();
        return reply;
    }
    reply.text = found->second(form.fields, context);
    reply.restart = op == "restart";
    // The answer to logdata is itself made of log lines, and logging it would write them into the
    // log again.
    if (debug && op != "logdata") apiLog().debug("[API] " + logEscape(apiDebugCopy(reply.text), apiDebugCopyLimit));
    return reply;
}
