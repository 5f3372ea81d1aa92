#include "admin/api/apiHeadCheck.h"

#include "admin/api/apiRequests.h"

apiHeadCheck::apiHeadCheck(httpServer_PathTable& paths, const std::string& openPath) : m_paths(paths), m_openPath(openPath) {}

httpHeadVerdict apiHeadCheck::check(const httpServer_RequestPtr& request) {
    httpHeadVerdict verdict;
    if (request->path == m_openPath) return verdict;
    if (m_paths.lookup(request->path).kind == httpServer_PathHandler::KIND_NOT_FOUND) {
        // nothing to do with a body there: it is not read
        verdict.proceed = false;
        verdict.refusal = httpNotFoundAnswer();
        return verdict;
    }
    if (apiCredentialsPass(*request)) return verdict;
    verdict.proceed = false;
    verdict.refusal = apiUnauthorizedAnswer();
    return verdict;
}
