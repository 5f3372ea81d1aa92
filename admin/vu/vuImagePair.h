#pragma once
// The left and the right VU image push, built from one image folder. The levels live here as
// atomics, so the audio stores them without any lock while a reload replaces the pushes.

#include <atomic>
#include <memory>
#include <string>

#include "admin/vu/vuImagePush.h"
#include "base/threads/mutex.h"

class vuImagePair {
public:
    vuImagePair(const std::string& directory, const std::string& suffix, const std::string& mimeType);
    ~vuImagePair();
    vuImagePair(const vuImagePair&) = delete;
    vuImagePair& operator=(const vuImagePair&) = delete;

    // negative levels count as 0; never waits
    void setLevels(int left, int right);
    // new pushes from the given images; the clients of the old ones are closed
    void reload(const std::string& directory, const std::string& suffix, const std::string& mimeType);
    void resetClients();
    // own the socket from the call on
    void attachLeft(int socket);
    void attachRight(int socket);

    std::size_t imageCount() const;

private:
    void build(const std::string& directory, const std::string& suffix, const std::string& mimeType);

    std::atomic<int> m_leftLevel{0};
    std::atomic<int> m_rightLevel{0};
    mutable Wexo_namespace::mutex m_lock;
    std::unique_ptr<vuImagePush> m_left;  // guarded by m_lock
    std::unique_ptr<vuImagePush> m_right; // guarded by m_lock
};
