/*
 * Loads the pictures of one channel into memory and feeds them to a single client from its own
 * thread. attach leaves a socket in a one-place mailbox under m_lock and wakes the thread; serve
 * takes it out, sends the header and then one frame per period. The images are complete before
 * start can run the thread and do not change afterwards, so serve reads them without a lock.
 */
#include "admin/vu/vuImagePush.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "admin/vu/vuLog.h"
#include "admin/vu/vuSend.h"
#include "base/files/regularFile.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"

// Ends with a single line break: the one that opens boundaryLine supplies the empty line that
// closes the HTTP headers.
const std::string vuImagePush::header =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=brimsetalor\r\n";
const std::string vuImagePush::boundaryLine = "\r\n--brimsetalor\r\n";

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void closeIfValid(int socket) {
    if (socket >= 0) ::close(socket);
}

} // namespace

vuImagePush::vuImagePush(const std::string& directory, const std::string& suffix, const std::string& mimeType,
                         const std::atomic<int>& level)
    : m_partHeader("Content-Type: " + mimeType + "\r\n\r\n"), m_level(level), m_thread(threadBody{this}) {
    // A missing number ends the loading, while a file that exists but cannot be read is skipped.
    // The images stay without gaps, so after a skip an index is lower than the number in the file
    // name.
    for (std::size_t n = 0; m_images.size() < maxImages; ++n) {
        const std::string path = directory + "vuimage_" + std::to_string(n) + "." + suffix;
        if (!exists(path)) break;
        std::string bytes;
        std::string why;
        if (!readRegularFile(path, maxImageBytes, bytes, why)) {
            vuLog().error("[VUPUSH] Bad file " + logEscape(path));
            continue;
        }
        m_images.push_back(std::move(bytes));
    }
    vuLog().info("[VUPUSH] " + std::to_string(m_images.size()) + " VU images loaded");
}

vuImagePush::~vuImagePush() {
    // Cleared before the wake, because one wait uses the wake up: a thread that still saw true
    // would go back to sleep and the join would hang.
    m_running = false;
    m_wake.wake();
    m_thread.joinIfStarted();
    int left = -1;
    if (takeAttached(left)) closeIfValid(left);
}

void vuImagePush::start(const std::string& threadName) { m_thread.start(threadName); }

void vuImagePush::attach(int socket) {
    int replaced = -1;
    {
        stackLock guard(m_lock);
        // A socket the thread has not fetched yet would be lost by the overwrite, so it is
        // remembered and closed once the lock is free.
        if (m_attachPending) replaced = m_attached;
        m_attached = socket;
        m_attachPending = true;
    }
    closeIfValid(replaced);
    m_wake.wake();
}

bool vuImagePush::takeAttached(int& socket) {
    stackLock guard(m_lock);
    // The flag is needed beside the socket because -1 is a request too: drop the current client.
    if (!m_attachPending) return false;
    socket = m_attached;
    m_attached = -1;
    m_attachPending = false;
    return true;
}

std::string vuImagePush::frameFor(int level) const {
    std::string frame = boundaryLine + m_partHeader;
    if (m_images.empty()) return frame;
    // With 50 images, level 102 gives index 49, the last one, and level -1 gives index 0.
    const std::size_t index = std::min(static_cast<std::size_t>(std::max(level, 0)), m_images.size() - 1);
    return frame + m_images[index];
}

int vuImagePush::serve() {
    int client = -1;
    try {
        std::string frame;
        std::size_t offset = 0;
        while (m_running && !stopRequested()) {
            int attached = -1;
            if (takeAttached(attached)) {
                closeIfValid(client);
                client = attached;
                frame = header;
                offset = 0;
            }
            if (client >= 0 && offset < frame.size()) {
                const vuSendResult sent = vuSendAll(client, frame, offset, m_wake);
                // frame and offset are kept, so the next pass resumes a half-sent frame unless a
                // new client has been attached.
                if (sent == vuSendResult::woken) continue;
                if (sent == vuSendResult::failed || sent == vuSendResult::closed) {
                    vuLog().info("[VUPUSH] Socket error");
                    closeIfValid(client);
                    client = -1;
                    continue;
                }
            }
            if (client < 0 || m_images.empty()) {
                // There is nothing to send without a client or images, so only a wake or a stop
                // ends this wait.
                m_wake.wait(-1, 0, -1);
                continue;
            }
            if (m_wake.wait(-1, 0, framePeriodMs) == vuWake::result::woken) continue;
            frame = frameFor(m_level.load());
            offset = 0;
        }
    } catch (const std::exception& failure) {
        vuLog().error(std::string("[VUPUSH] ") + failure.what());
    } catch (...) {
        vuLog().error("[VUPUSH] Unknown exception");
    }
    closeIfValid(client);
    return 0;
}
