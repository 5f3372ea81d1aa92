#pragma once
// The admin server's decision on a request head, made on the runner thread before any body is read:
// a path that needs credentials is refused (401) without them, an unknown path gets its 404 at once,
// and guessing from one address is slowed and logged.

#include "base/net/guard/countedLine.h"
#include "base/net/guard/loginThrottle.h"
#include "base/net/http/httpHeadCheck.h"
#include "base/net/http/httpServer_PathTable.h"

class apiHeadCheck {
public:
    // the paths of the table need credentials, except the open one
    apiHeadCheck(httpServer_PathTable& paths, const std::string& openPath,
                 const loginThrottle::limits& throttle = loginThrottle::limits());
    apiHeadCheck(const apiHeadCheck&) = delete;
    apiHeadCheck& operator=(const apiHeadCheck&) = delete;

    httpHeadVerdict check(const httpServer_RequestPtr& request);

private:
    void noteFailure(const httpServer_RequestEntry& request, std::chrono::steady_clock::time_point now);

    httpServer_PathTable& m_paths;
    const std::string m_openPath;
    loginThrottle m_throttle;
    countedLine m_failureLines;
};
