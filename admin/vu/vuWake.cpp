/*
 * Lets a thread sleep in poll on an eventfd and, if given, a socket. wake adds to the eventfd's
 * counter, which stays set until a wait reads it, so a wake between two waits is not lost and
 * several count as one.
 */
#include "admin/vu/vuWake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

vuWake::vuWake() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_fd < 0) throw std::runtime_error("cannot create the VU client's wake descriptor");
    // Registered once the descriptor is valid, because the callback writes to it.
    m_stopWake = std::make_unique<stopWakeRegistration>([this] { wake(); });
}

vuWake::~vuWake() {
    // no stop may write to the descriptor once it is closed
    m_stopWake.reset();
    ::close(m_fd);
}

void vuWake::wake() {
    const uint64_t one = 1;
    if (::write(m_fd, &one, sizeof one) < 0) {
        // a full counter is a wake already
    }
}

vuWake::result vuWake::wait(int socket, short events, int ms) {
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    for (;;) {
        if (stopRequested()) return result::woken;
        int left = -1;
        if (ms >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
            if (spent >= ms) return result::timedOut;
            // Recomputed from the start on each pass, so a signal does not lengthen the wait: 100
            // ms interrupted after 30 leaves 70.
            left = static_cast<int>(ms - spent);
        }
        pollfd watched[2] = {{m_fd, POLLIN, 0}, {socket, events, 0}};
        const int ready = ::poll(watched, socket >= 0 ? 2 : 1, left);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed in a VU client's wait");
        }
        // Checked before the socket, so a wake wins when both are ready. The read sets the counter
        // back to 0; without it the next wait would return at once.
        if (watched[0].revents != 0) {
            uint64_t count = 0;
            if (::read(m_fd, &count, sizeof count) < 0) {
                // drained already by an earlier read
            }
            return result::woken;
        }
        // Errors and hang-ups count as ready too; the caller's next socket call reports them.
        if (socket >= 0 && watched[1].revents != 0) return result::ready;
    }
}
