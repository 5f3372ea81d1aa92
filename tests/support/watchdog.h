#pragma once
// Sets the process stop flag when a test has not finished in time, so that no wait of the code under
// test can hang the test run. Header-only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/util/stopFlag.h"

namespace testSupport {

class watchdog {
public:
    explicit watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_dismissed; })) {
                  m_fired = true;
                  setStopRequested(true);
              }
          })
    {
    }
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_dismissed = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;
    bool fired() const { return m_fired.load(); }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_dismissed = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace testSupport
