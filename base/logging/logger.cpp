/*
 * Producers append records to a locked queue, and one thread takes them off in order and hands
 * each to the outputs. The output list has no lock of its own; it may change only while that
 * thread is not started, which is why dispatch() can walk it freely. A stop record ends the thread
 * after the records queued before it. The fallback instance bypasses queue and thread and writes
 * inside post().
 */
#include "base/logging/logger.h"

#include <unistd.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/threads/stackLock.h"

namespace Wexo_logger {

logger::logger() : m_thread(threadBody{this}) {}

logger::logger(standardErrorOnly) : m_toStandardError(true), m_thread(threadBody{this}) {}

logger::~logger() {
    // a body still waiting on the queue would otherwise keep the join below from returning
    if (isStarted()) {
        try {
            // The stop record goes to the back of the queue, so records posted earlier are taken
            // before the thread ends.
            post(stopMessage());
        } catch (...) {
        }
        m_thread.join();
    }
    for (auto& output : m_elements) output->detach();
    m_elements.clear();
}

logger& logger::standardErrorFallback() {
    // Built once and never destroyed: a thread that posts while the process exits still finds it.
    alignas(logger) static unsigned char storage[sizeof(logger)];
    static logger* const fallback = new (storage) logger(standardErrorOnly{});
    return *fallback;
}

void logger::post(const message& m) {
    if (m_toStandardError) {
        // Stop and rotate records only steer the logger thread and its outputs, and this instance
        // has neither.
        if (m.type() == message::stopType || m.type() == message::rotateType) return;
        const uniString::utf8 line = formatLine(m);
        const ssize_t written = ::write(2, line.data(), line.size());
        (void)written; // nothing is left to report a failure to
        return;
    }
    try {
        stackLock lock(m_queueLock);
        m_queue.push_back(m);
        m_queueCondition.signal();
    } catch (...) {
        // a producer is never failed by its log line
    }
}

void logger::start() {
    if (m_toStandardError) return;
    m_thread.start("logger");
}

void logger::join() { m_thread.join(); }

void logger::requireStopped() const {
    if (isStarted()) throw std::runtime_error("logger outputs cannot change while the logger thread runs");
}

void logger::addElement(std::unique_ptr<element> output) {
    requireStopped();
    // A null output is dropped here, so the loops over the outputs can dereference without a test.
    if (output) m_elements.push_back(std::move(output));
}

std::size_t logger::removeElements(const elementTest& which) {
    requireStopped();
    std::size_t removed = 0;
    for (auto it = m_elements.begin(); it != m_elements.end();) {
        if (which(**it)) {
            (*it)->detach();
            // erase() returns the element after the removed one, so the iterator is advanced only
            // in the other branch.
            it = m_elements.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

std::size_t logger::countElements(const elementTest& which) const {
    std::size_t count = 0;
    for (const auto& output : m_elements)
        if (which(*output)) ++count;
    return count;
}

message logger::pop() {
    // The emptiness test is repeated after each wake-up, so a spurious one cannot lead to front()
    // on an empty queue.
    stackLock lock(m_queueLock);
    while (m_queue.empty()) m_queueCondition.wait(m_queueLock);
    message front = std::move(m_queue.front());
    m_queue.pop_front();
    return front;
}

void logger::dispatch(const message& m) {
    // Rotation travels through the queue like text, so records posted before it land in the old
    // file and later ones in the new.
    if (m.type() == message::rotateType) {
        for (auto& output : m_elements) output->rotate();
        return;
    }
    for (auto& output : m_elements) {
        try {
            output->log(m);
        } catch (const std::exception& failure) {
            // Every output gets the report, the failing one included; logNoThrow keeps a second
            // failure from starting another report. If the second of three outputs fails, the
            // third receives the report first and then the record itself.
            const message report = errorMessage(failure.what());
            for (auto& other : m_elements) other->logNoThrow(report);
        }
    }
}

int logger::runThread() {
    try {
        for (;;) {
            const message m = pop();
            if (m.type() == message::stopType) return 0;
            dispatch(m);
        }
    } catch (...) {
        // Only a stop record gives 0; an exception that dispatch() lets through ends the thread
        // with -1.
        return -1;
    }
}

} // namespace Wexo_logger
