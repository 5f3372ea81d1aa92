#include "audio/capture/ossCaptureDevice.h"

#include <fcntl.h>
#include <linux/soundcard.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

ossCaptureDevice::~ossCaptureDevice() { close(); }

int ossCaptureDevice::open(const std::string& path) {
    close();
    // non-blocking, so that neither a busy device nor a FIFO named by the setting holds the main thread
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return m_fd < 0 ? errno : 0;
}

captureDevice::setupAnswer ossCaptureDevice::request(unsigned long command, int value) {
    setupAnswer answer;
    answer.granted = value;
    if (::ioctl(m_fd, command, &answer.granted) == -1) answer.error = errno;
    return answer;
}

captureDevice::setupAnswer ossCaptureDevice::setFormat(int format) { return request(SNDCTL_DSP_SETFMT, format); }

captureDevice::setupAnswer ossCaptureDevice::setChannels(int channels) {
    return request(SNDCTL_DSP_CHANNELS, channels);
}

captureDevice::setupAnswer ossCaptureDevice::setSampleRate(int sampleRate) {
    return request(SNDCTL_DSP_SPEED, sampleRate);
}

captureDevice::readAnswer ossCaptureDevice::read(void* into, std::size_t n, int waitMs) {
    readAnswer answer;
    pollfd wanted{m_fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, waitMs);
    if (ready == 0) {
        answer.timedOut = true;
        return answer;
    }
    if (ready < 0) {
        answer.error = errno;
        return answer;
    }
    if (wanted.revents & POLLNVAL) {
        answer.error = EBADF;
        return answer;
    }
    // data, an error or a hang-up: the read tells which
    const ssize_t got = ::read(m_fd, into, n);
    if (got < 0)
        answer.error = errno;
    else
        answer.bytes = static_cast<std::size_t>(got);
    return answer;
}

void ossCaptureDevice::close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}
