#pragma once
// The process's one logger: producers on any thread post records; one logger thread writes them
// to every output, in posting order and in the order the outputs were added.
//
// The usual call:  gLogger->post(Wexo_logger::infoMessage("[MAIN] started"));
// It is safe from any thread, also while no logger exists (the line then goes to standard error).

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "base/logging/logger_element.h"
#include "base/logging/message.h"
#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "base/threads/thread.h"

namespace Wexo_logger {

class logger {
public:
    using element = logger_element<message>;
    using elementTest = std::function<bool(const element&)>;

    logger();
    // Stops and joins a thread still running, then detaches and deletes every output.
    ~logger();
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    // appends a copy; never waits for the writing and never fails towards the caller
    void post(const message& m);

    // "thread::start() - Already exists" from a start until the next join, even when the thread
    // has already taken a stop record
    void start();
    void join();
    bool isStarted() const { return m_thread.isStarted(); }

    // The outputs change only while the thread is not started; otherwise these throw
    // "logger outputs cannot change while the logger thread runs".
    void addElement(std::unique_ptr<element> output);
    // detaches and deletes every output the test accepts; returns how many
    std::size_t removeElements(const elementTest& which);
    std::size_t countElements(const elementTest& which) const;
    std::size_t elementCount() const { return m_elements.size(); }

    // The stand-in that gLogger hands out while no logger exists: it writes every text record
    // straight to standard error, formatted as a log line, and never starts a thread.
    static logger& standardErrorFallback();

private:
    struct threadBody {
        logger* owner;
        int operator()() { return owner->runThread(); }
    };
    struct standardErrorOnly {};
    explicit logger(standardErrorOnly);

    int runThread();
    message pop();
    void dispatch(const message& m);
    void requireStopped() const;

    const bool m_toStandardError = false;
    std::vector<std::unique_ptr<element>> m_elements;
    std::deque<message> m_queue;
    Wexo_namespace::mutex m_queueLock;
    conditionVariable m_queueCondition;
    Tthread<threadBody> m_thread;
};

} // namespace Wexo_logger

#include "base/logging/loggerSlot.h"
