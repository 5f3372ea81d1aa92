/*
 * Starts and joins POSIX threads and supplies the bodies they run. startThread records the handle
 * and the started flag, and join clears the flag, after which the object can be started again.
 */
#include "base/threads/thread.h"

#include <signal.h>

#include <stdexcept>

int blockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCHLD, SIGWINCH, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void nameThread(pthread_t thread, const std::string& name) {
    // a name the kernel refuses (too long) is cut, not dropped
    pthread_setname_np(thread, name.substr(0, 15).c_str());
}

void nameThisThread(const std::string& name) { nameThread(pthread_self(), name); }

void thread_CORE::join() {
    if (!m_started.load()) return;
    pthread_join(m_handle, nullptr);
    m_started.store(false);
}

void thread_CORE::startThread(void* (*routine)(void*), void* argument) {
    if (m_started.load()) throw std::runtime_error("thread::start() - Already exists");
    pthread_t handle;
    if (pthread_create(&handle, nullptr, routine, argument) != 0)
        throw std::runtime_error("thread::start() - Could not start thread");
    // The new thread may already be running here, so its body cannot rely on handle() or
    // isStarted(). The handle is stored before the flag, so whoever sees the flag set finds a
    // valid handle.
    m_handle = handle;
    m_started.store(true);
}

int fthread_stub::operator()() {
    if (m_intFunction) return m_intFunction();
    if (m_boolFunction) return m_boolFunction() ? 1 : 0;
    return 0;
}

void* threadTrampoline(void* stub) {
    blockSignals();
    // The void pointer must have been made from a vthread_stub pointer, as Tthread::start does,
    // because this cast cannot adjust the address.
    vthread_stub& body = *static_cast<vthread_stub*>(stub);
    return threadDetail::exitValue(body());
}
