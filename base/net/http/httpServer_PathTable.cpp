/*
 * Keeps a map from exact request paths to handler records, plus one default record held apart from
 * it. The add and setDefault variants each fill a fresh record outside the lock, then pass it to
 * addPath or setDefault, which store a copy under the lock. Readers also get copies, so a handler
 * in use is unaffected by a later change to the table. lookup does not fall back to the default; a
 * caller that wants it must ask getDefault.
 */
#include "base/net/http/httpServer_PathTable.h"

#include "base/threads/stackLock.h"

namespace {

httpServer_PathHandler handlerOf(std::uint32_t kind) {
    httpServer_PathHandler handler;
    handler.kind = kind;
    return handler;
}

} // namespace

// A path already present has its handler replaced, so the last registration wins.
void httpServer_PathTable::addPath(const std::string& path, const httpServer_PathHandler& handler) {
    stackLock guard(lock);
    paths[path] = handler;
}

void httpServer_PathTable::addApplicationPath(const std::string& path, std::int64_t code) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_APPLICATION);
    handler.code = code;
    addPath(path, handler);
}

// Widens with the sign kept: -1 is stored as the 64-bit -1.
void httpServer_PathTable::addApplicationPath(const std::string& path, int code) {
    addApplicationPath(path, static_cast<std::int64_t>(code));
}

// The user value travels in the record's code field, which application paths use for their code;
// kind tells which meaning applies.
void httpServer_PathTable::addCallbackPath(const std::string& path, const httpServer_Callback& callback, std::int64_t userValue) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_CALLBACK);
    handler.callback = callback;
    handler.code = userValue;
    addPath(path, handler);
}

// Only the name is stored, in content; the file is not opened here, so a missing one goes
// unnoticed at registration.
void httpServer_PathTable::addFilePath(const std::string& path, const std::string& contentType, const uniString::utf8& fileName) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_FILE);
    handler.contentType = contentType;
    handler.content = fileName.toStdString();
    addPath(path, handler);
}

void httpServer_PathTable::addContentPath(const std::string& path, const std::string& contentType, const std::string& content) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_CONTENT);
    handler.contentType = contentType;
    handler.content = content;
    addPath(path, handler);
}

void httpServer_PathTable::addHandoverPath(const std::string& path, const httpServer_HandoverCallback& callback,
                                           std::int64_t userValue) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_HANDOVER);
    handler.handoverCallback = callback;
    handler.code = userValue;
    addPath(path, handler);
}

// Removing an unknown path does nothing.
void httpServer_PathTable::removePath(const std::string& path) {
    stackLock guard(lock);
    paths.erase(path);
}

// The copy is made while the lock is held. Matching is exact: with only "/a" registered, "/a/"
// yields a kind-0 record.
httpServer_PathHandler httpServer_PathTable::lookup(const std::string& path) {
    stackLock guard(lock);
    auto it = paths.find(path);
    return it == paths.end() ? httpServer_PathHandler() : it->second;
}

httpServer_PathHandler httpServer_PathTable::getDefault() {
    stackLock guard(lock);
    return defaultHandler;
}

// Replaces the whole record, so no field of the previous default survives. Until the first call
// the default is kind 0.
void httpServer_PathTable::setDefault(const httpServer_PathHandler& handler) {
    stackLock guard(lock);
    defaultHandler = handler;
}

void httpServer_PathTable::setDefaultApplication(std::int64_t code) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_APPLICATION);
    handler.code = code;
    setDefault(handler);
}

void httpServer_PathTable::setDefaultCallback(const httpServer_Callback& callback, std::int64_t userValue) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_CALLBACK);
    handler.callback = callback;
    handler.code = userValue;
    setDefault(handler);
}

void httpServer_PathTable::setDefaultFile(const std::string& contentType, const std::string& fileName) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_FILE);
    handler.contentType = contentType;
    handler.content = fileName;
    setDefault(handler);
}

void httpServer_PathTable::setDefaultContent(const std::string& contentType, const std::string& content) {
    httpServer_PathHandler handler = handlerOf(httpServer_PathHandler::KIND_CONTENT);
    handler.contentType = contentType;
    handler.content = content;
    setDefault(handler);
}
