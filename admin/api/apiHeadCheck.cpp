#include "admin/api/apiHeadCheck.h"

#include "admin/api/apiCredentials.h"
#include "admin/api/apiLog.h"
#include "admin/api/apiRequests.h"
#include "base/text/outside/outsideText.h"

apiHeadCheck::apiHeadCheck(httpServer_PathTable& paths, const std::string& openPath, const loginThrottle::limits& throttle)
    : m_paths(paths), m_openPath(openPath), m_throttle(throttle) {}

httpHeadVerdict apiHeadCheck::check(const httpServer_RequestPtr& request) {
    httpHeadVerdict verdict;
    if (request->path == m_openPath) return verdict;
    if (m_paths.lookup(request->path).kind == httpServer_PathHandler::KIND_NOT_FOUND) {
        // nothing to do with a body there: it is not read
        verdict.proceed = false;
        verdict.refusal = httpNotFoundAnswer();
        return verdict;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool passed = apiCredentialsPass(*request);
    // right or wrong, an address that has been guessing waits for its answer
    verdict.delay = m_throttle.answerDelay(request->peer.address, passed, now);
    if (passed) return verdict;
    noteFailure(*request, now);
    verdict.proceed = false;
    verdict.refusal = apiUnauthorizedAnswer();
    return verdict;
}

void apiHeadCheck::noteFailure(const httpServer_RequestEntry& request, std::chrono::steady_clock::time_point now) {
    std::uint64_t count = 0;
    if (!m_failureLines.note(request.peer.address, now, count)) return;
    // the user name only: the password never reaches the log
    apiLog().warning("[API] Login failed from " + logEscape(request.peer.address) + " as user \"" +
                     logEscape(presentedUser(request.getHeader("authorization"))) + "\": " + std::to_string(count) +
                     (count == 1 ? " failure" : " failures") + " since the last such line");
}
