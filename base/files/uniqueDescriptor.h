/*
 * Ties the closing of a descriptor to the end of a scope; copying is disabled because two owners
 * would close the same number twice.
 */
#pragma once
// Owns one file descriptor and closes it.

#include <unistd.h>

class uniqueDescriptor {
public:
    explicit uniqueDescriptor(int fd = -1) : m_fd(fd) {}
    ~uniqueDescriptor() { reset(); }
    uniqueDescriptor(const uniqueDescriptor&) = delete;
    uniqueDescriptor& operator=(const uniqueDescriptor&) = delete;

    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        // Descriptor 0 is a valid one, so only a negative value means that nothing is held.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};
