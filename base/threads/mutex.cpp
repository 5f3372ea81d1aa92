#include "base/threads/mutex.h"

#include <errno.h>
#include <unistd.h>

#include <stdexcept>

namespace Wexo_namespace {

mutex::mutex() {
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) throw std::runtime_error("Could not create mutex");
}

mutex::~mutex() { pthread_mutex_destroy(&m_mutex); }

void mutex::lock() {
    if (pthread_mutex_lock(&m_mutex) != 0) throw std::runtime_error("Could not lock mutex");
}

void mutex::unlock() {
    if (pthread_mutex_unlock(&m_mutex) != 0) throw std::runtime_error("Could not unlock mutex");
}

bool mutex::tryLock(int ms) {
    if (ms == -1) {
        lock();
        return true;
    }
    // below 100 ms there is no whole polling step; one try is the useful answer
    const int tries = ms >= 100 ? ms / 100 : 1;
    for (int i = 0; i < tries; ++i) {
        const int r = pthread_mutex_trylock(&m_mutex);
        if (r == 0) return true;
        if (r != EBUSY) throw std::runtime_error("Could not trylock mutex");
        if (ms >= 100) usleep(100000); // a timed lock tries every 100 ms: a mutex tells no waiter it is free
    }
    return false;
}

} // namespace Wexo_namespace
