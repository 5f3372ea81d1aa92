/*
 * Connects the HTTP request objects to the credential check and the form dispatcher. apiCheckAuth
 * and apiDispatch each set an answer on the request and report by their return value what the
 * caller should do next. The user name and password are taken from the options at each check.
 */
#include "admin/api/apiRequests.h"

#include "admin/api/apiCredentials.h"
#include "admin/api/apiDispatch.h"
#include "admin/api/apiLog.h"
#include "base/net/http/httpErrorAnswer.h"
#include "base/util/xmlEscape.h"
#include "config/buildDefaults.h"
#include "config/config.h"

std::string apiUnauthorizedAnswer() {
    const std::string page = "<html><head><title>Unauthorized</title></head><body>Unauthorized</body></html>";
    // The answer is a complete HTTP message, head included; the length is counted from the page,
    // so the page text can change freely.
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vandrel\"\r\nContent-Type: text/html\r\n"
           "Content-Length: " +
           std::to_string(page.size()) + "\r\n\r\n" + page;
}

bool apiCredentialsPass(const httpServer_RequestEntry& request) {
    return credentialMatches(request.getHeader("authorization"), gOptions.adminuser().toStdString(),
                             gOptions.adminpassword().toStdString());
}

bool apiCheckAuth(const httpServer_RequestPtr& request) {
    // On success no answer is set, so the caller still has to give one.
    if (apiCredentialsPass(*request)) return true;
    request->response() = apiUnauthorizedAnswer();
    request->setResponse();
    return false;
}

bool apiDispatch(const httpServer_RequestPtr& request, const apiContext& context) {
    const apiReply reply = apiDispatchForm(request->getHeader("content-type"), request->body(), context);
    switch (reply.kind) {
    case apiReply::xmlAnswer:
        request->setResponse(reply.text, "text/xml");
        break;
    case apiReply::unsupportedMediaType:
        // The content type is the client's own text and is shown in a page, so it is escaped
        // first.
        request->response() = httpErrorAnswer("415 Unsupported Media Type", "Bad Content Type", answerEscape(reply.text));
        request->setResponse();
        break;
    case apiReply::badRequest:
        request->response() = httpBadRequestAnswer(reply.text);
        request->setResponse();
        break;
    }
    // The answer is already set when the caller learns of the restart. Both refusals leave the
    // flag false.
    return reply.restart;
}

void apiWarnAboutPassword() {
    const uniString::utf8 password = gOptions.adminpassword();
    if (password.empty())
        apiLog().warning("[API] adminpassword is empty: the admin interface stays locked until a password is set");
    else if (password == uniString::utf8(VANDREL_DEFAULT_ADMIN_PASSWORD))
        apiLog().warning("[API] adminpassword is still the built-in default: anyone who knows it can steer the station");
}
