#pragma once
// Thread objects. Tthread<T> runs T's operator() on its own POSIX thread; the thread blocks the
// process signals before the body runs, so that only the signal thread receives them.
// Threads are never cancelled: the body ends when its owner's stop flag says so, and the owner joins.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

// Adds SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCHLD, SIGWINCH, SIGUSR1 and SIGUSR2 to the
// calling thread's blocked set; returns pthread_sigmask's result (0 on success).
int blockSignals();

// Names a thread as top -H, perf and /proc/PID/task/*/comm show it; the kernel keeps 15 characters.
void nameThread(pthread_t thread, const std::string& name);
void nameThisThread(const std::string& name);

// The started flag and handle of one thread.
class thread_CORE {
public:
    thread_CORE() = default;
    ~thread_CORE() { joinIfStarted(); }
    thread_CORE(const thread_CORE&) = delete;
    thread_CORE& operator=(const thread_CORE&) = delete;

    // waits for the thread and clears the started flag; does nothing for a thread not started
    void join();
    void joinIfStarted() { join(); }
    pthread_t handle() const { return m_handle; }
    bool isStarted() const { return m_started.load(); }
    // names the started thread; nothing before the start
    void setName(const std::string& name) {
        if (isStarted()) nameThread(m_handle, name);
    }

protected:
    // "thread::start() - Already exists" / "thread::start() - Could not start thread"
    void startThread(void* (*routine)(void*), void* argument);

private:
    std::atomic<bool> m_started{false};
    pthread_t m_handle{};
};

// The T of threads whose body is a virtual operation.
class vthread_stub {
public:
    virtual int operator()() = 0;
    virtual ~vthread_stub() = default;
};

// The T of threads whose body is a plain function.
class fthread_stub {
public:
    using intFunction = int (*)();
    using boolFunction = bool (*)();

    explicit fthread_stub(intFunction f) : m_intFunction(f) {}
    explicit fthread_stub(boolFunction f) : m_boolFunction(f) {}

    int operator()();

private:
    intFunction m_intFunction = nullptr;
    boolFunction m_boolFunction = nullptr;
};

// Start routine of Tthread<vthread_stub>: argument is the vthread_stub to run.
void* threadTrampoline(void* stub);

namespace threadDetail {
inline void* exitValue(int result) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(result));
}
} // namespace threadDetail

template <class T>
class Tthread : public thread_CORE, public T {
public:
    template <class... Args>
    explicit Tthread(Args&&... args) : thread_CORE(), T(std::forward<Args>(args)...) {}

    // Joined here, before T is destroyed, so a body still running never sees a dead T.
    ~Tthread() { joinIfStarted(); }

    void start() {
        if constexpr (std::is_same_v<T, vthread_stub>) {
            startThread(&threadTrampoline, static_cast<vthread_stub*>(this));
        } else {
            startThread(&Tthread::startRoutine, this);
        }
    }
    void start(const std::string& name) {
        start();
        setName(name);
    }

private:
    static void* startRoutine(void* self) {
        blockSignals();
        T& body = *static_cast<Tthread*>(self);
        return threadDetail::exitValue(static_cast<int>(body()));
    }
};
