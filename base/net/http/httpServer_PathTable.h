#pragma once
// The map from an exact request path to one of six kinds of handler.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/net/http/httpServer_RequestEntry.h"
#include "base/net/sockets/socketOps.h"
#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"

// Runs on the runner thread and must not block; true: the request's response is ready.
typedef std::function<bool(httpServer_RequestPtr)> httpServer_Callback;
// Runs on the runner thread; owns the (non-blocking) socket from then on.
typedef std::function<void(httpServer_RequestPtr, socketOps::tSOCKET)> httpServer_HandoverCallback;

struct httpServer_PathHandler {
    enum : std::uint32_t { KIND_NOT_FOUND = 0, KIND_APPLICATION = 1, KIND_CALLBACK = 2, KIND_FILE = 3, KIND_CONTENT = 4, KIND_HANDOVER = 5 };

    std::uint32_t kind = KIND_NOT_FOUND;
    httpServer_Callback callback;
    httpServer_HandoverCallback handoverCallback;
    std::string contentType;
    std::string content; // the body of kind 4, the file name of kind 3
    std::int64_t code = 0;
};

class httpServer_PathTable {
public:
    httpServer_PathTable() = default;
    httpServer_PathTable(const httpServer_PathTable&) = delete;
    httpServer_PathTable& operator=(const httpServer_PathTable&) = delete;

    void addPath(const std::string& path, const httpServer_PathHandler& handler);
    void addApplicationPath(const std::string& path, std::int64_t code);
    void addApplicationPath(const std::string& path, int code);
    void addCallbackPath(const std::string& path, const httpServer_Callback& callback, std::int64_t userValue);
    void addFilePath(const std::string& path, const std::string& contentType, const uniString::utf8& fileName);
    void addContentPath(const std::string& path, const std::string& contentType, const std::string& content);
    void addHandoverPath(const std::string& path, const httpServer_HandoverCallback& callback, std::int64_t userValue);
    void removePath(const std::string& path);

    // a copy of the path's handler, or a kind-0 handler
    httpServer_PathHandler lookup(const std::string& path);
    httpServer_PathHandler getDefault();
    void setDefault(const httpServer_PathHandler& handler);
    void setDefaultApplication(std::int64_t code);
    void setDefaultCallback(const httpServer_Callback& callback, std::int64_t userValue);
    void setDefaultFile(const std::string& contentType, const std::string& fileName);
    void setDefaultContent(const std::string& contentType, const std::string& content);

private:
    Wexo_namespace::mutex lock;
    std::map<std::string, httpServer_PathHandler> paths;
    httpServer_PathHandler defaultHandler;
};
