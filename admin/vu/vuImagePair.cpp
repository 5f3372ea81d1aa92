/*
 * Keeps one image push per channel and replaces both together. Whatever touches the pushes takes
 * m_lock, so a reload cannot destroy a push while a socket is being handed to it or its images are
 * counted. Levels bypass that lock: setLevels stores into two atomics that the pushes hold by
 * reference, so new pushes see the current levels at once.
 */
#include "admin/vu/vuImagePair.h"

#include <algorithm>

#include "base/threads/stackLock.h"

vuImagePair::vuImagePair(const std::string& directory, const std::string& suffix, const std::string& mimeType) {
    stackLock guard(m_lock);
    build(directory, suffix, mimeType);
}

vuImagePair::~vuImagePair() {
    stackLock guard(m_lock);
    m_left.reset();
    m_right.reset();
}

void vuImagePair::build(const std::string& directory, const std::string& suffix, const std::string& mimeType) {
    // The caller holds m_lock. Each reset joins the old thread and closes its client before the
    // new images are read.
    m_left.reset();
    m_right.reset();
    m_left = std::make_unique<vuImagePush>(directory, suffix, mimeType, m_leftLevel);
    m_right = std::make_unique<vuImagePush>(directory, suffix, mimeType, m_rightLevel);
    m_left->start("vu:left");
    m_right->start("vu:right");
}

void vuImagePair::setLevels(int left, int right) {
    m_leftLevel.store(std::max(left, 0), std::memory_order_relaxed);
    m_rightLevel.store(std::max(right, 0), std::memory_order_relaxed);
}

void vuImagePair::reload(const std::string& directory, const std::string& suffix, const std::string& mimeType) {
    stackLock guard(m_lock);
    build(directory, suffix, mimeType);
}

void vuImagePair::resetClients() {
    // -1 travels through attach like a socket and makes the push drop its client without getting a
    // new one.
    attachLeft(-1);
    attachRight(-1);
}

void vuImagePair::attachLeft(int socket) {
    stackLock guard(m_lock);
    m_left->attach(socket);
}

void vuImagePair::attachRight(int socket) {
    stackLock guard(m_lock);
    m_right->attach(socket);
}

std::size_t vuImagePair::imageCount() const {
    stackLock guard(m_lock);
    return m_left->imageCount();
}
