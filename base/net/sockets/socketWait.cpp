#include "base/net/sockets/socketWait.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "base/util/stopFlag.h"

namespace socketWait {

namespace {

// the descriptor a stop writes to, for one wait
class stopEvent {
public:
    stopEvent()
        : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          m_wake(std::make_unique<stopWakeRegistration>([this] { set(); }))
    {
    }
    ~stopEvent()
    {
        // no wake may write to the descriptor once it is closed (its number may be another file's by then)
        m_wake.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    stopEvent(const stopEvent&) = delete;
    stopEvent& operator=(const stopEvent&) = delete;
    int fd() const { return m_fd; }

private:
    void set()
    {
        const uint64_t one = 1;
        if (m_fd >= 0 && ::write(m_fd, &one, sizeof one) < 0) {
            // a full counter is set already
        }
    }
    const int m_fd;
    std::unique_ptr<stopWakeRegistration> m_wake;
};

// limits run on the monotonic clock: setting the wall clock neither stretches nor cuts them
uint64_t steadyMillis()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

result until(int socket, short events, int ms)
{
    stopEvent stop;
    if (stop.fd() < 0)
        return result::failed;
    const uint64_t start = steadyMillis();
    for (;;) {
        if (stopRequested())
            return result::stopped;
        int left = -1;
        if (ms >= 0) {
            const uint64_t spent = steadyMillis() - start;
            if (spent >= static_cast<uint64_t>(ms))
                return result::timedOut;
            left = static_cast<int>(static_cast<uint64_t>(ms) - spent);
        }
        pollfd watched[2] = {{socket, events, 0}, {stop.fd(), POLLIN, 0}};
        const int ready = ::poll(watched, 2, left);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return result::failed;
        }
        if (watched[1].revents)
            return result::stopped;
        if (watched[0].revents)
            return result::ready;
    }
}

} // namespace socketWait
