#pragma once
// One VU image push: to its one client, ten times a second, the picture of its channel's current level
// as a part of an endless multipart answer, on a thread of its own. The level is read from an atomic
// that the audio stores; nothing the audio does waits for this thread or its client.

#include <atomic>
#include <string>
#include <vector>

#include "admin/vu/vuWake.h"
#include "base/threads/mutex.h"
#include "base/threads/thread.h"

class vuImagePush {
public:
    // levels run to 102, so no image past this many can ever be shown
    static constexpr std::size_t maxImages = 103;
    static constexpr std::size_t maxImageBytes = 1024 * 1024;
    static constexpr int framePeriodMs = 100;

    static const std::string header;
    static const std::string boundaryLine;

    // loads directory + "vuimage_" + n + "." + suffix for n = 0, 1, ... up to the first that is missing
    vuImagePush(const std::string& directory, const std::string& suffix, const std::string& mimeType,
                const std::atomic<int>& level);
    // stops and joins the thread; closes the client's socket
    ~vuImagePush();
    vuImagePush(const vuImagePush&) = delete;
    vuImagePush& operator=(const vuImagePush&) = delete;

    void start(const std::string& threadName);
    // the new client replaces the current one, whose socket is closed; -1 only drops the current one.
    // Owns the socket from here on.
    void attach(int socket);

    std::size_t imageCount() const { return m_images.size(); }
    // boundary, part header and the image of that level
    std::string frameFor(int level) const;

private:
    struct threadBody {
        vuImagePush* owner;
        int operator()() { return owner->serve(); }
    };
    int serve();
    // the socket an attach left for the thread; true when there was one
    bool takeAttached(int& socket);

    std::vector<std::string> m_images;
    const std::string m_partHeader;
    const std::atomic<int>& m_level;
    Wexo_namespace::mutex m_lock;
    bool m_attachPending = false; // guarded by m_lock
    int m_attached = -1;          // guarded by m_lock
    vuWake m_wake;
    std::atomic<bool> m_running{true};
    Tthread<threadBody> m_thread;
};
