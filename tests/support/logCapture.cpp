#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "base/logging/logger.h"
#include "base/util/clock.h"

namespace testSupport {

namespace {

// a record type of the capture's own: never kept, it only marks how far the logger thread has got
constexpr std::uint32_t kFlushType = 0x7e57f1u;
const uniString::utf8 kFlushField("flush");

} // namespace

// The logger the captures share, with the captures alive now; the innermost gets the lines.
struct logCapture::route {
    std::mutex lock;
    std::condition_variable reached;
    std::vector<std::shared_ptr<std::vector<logLine>>> captures;
    unsigned long long flushesAsked = 0;
    unsigned long long flushesSeen = 0;
    Wexo_logger::logger* logger = nullptr;

    // returns once the logger thread has handed over every line posted before the call
    void flush()
    {
        // a logger the code under test put in its place gets nothing to the capture
        if (gLogger.get() != logger)
            return;
        unsigned long long wanted;
        {
            std::lock_guard<std::mutex> guard(lock);
            wanted = ++flushesAsked;
        }
        Wexo_logger::message mark(kFlushType);
        mark.setField(kFlushField, uniString::utf8(std::to_string(wanted)));
        gLogger->post(mark);
        std::unique_lock<std::mutex> guard(lock);
        if (!reached.wait_for(guard, std::chrono::seconds(30), [&] { return flushesSeen >= wanted; }))
            ADD_FAILURE() << "the captured logger did not hand over its lines within 30 s";
    }
};

namespace {

class captureElement : public Wexo_logger::logger_element<Wexo_logger::message> {
public:
    explicit captureElement(std::shared_ptr<logCapture::route> into) : m_into(std::move(into)) {}

    void log(const Wexo_logger::message& record) override
    {
        std::lock_guard<std::mutex> guard(m_into->lock);
        if (record.type() == kFlushType) {
            const auto mark = record.fields().find(kFlushField);
            if (mark != record.fields().end())
                m_into->flushesSeen = std::max(m_into->flushesSeen, std::stoull(mark->second.toStdString()));
            m_into->reached.notify_all();
            return;
        }
        if (m_into->captures.empty())
            return;
        const auto text = record.fields().find(uniString::utf8("msg"));
        m_into->captures.back()->push_back({static_cast<char>(record.type()),
                                            text == record.fields().end() ? std::string() : text->second.toStdString(),
                                            wallClockSeconds()});
    }
    void detach() override {}

private:
    std::shared_ptr<logCapture::route> m_into;
};

// the route of the captures alive now, if its logger is still the process logger
std::mutex& installLock()
{
    static std::mutex lock;
    return lock;
}

std::weak_ptr<logCapture::route>& activeRoute()
{
    static std::weak_ptr<logCapture::route> active;
    return active;
}

} // namespace

logCapture::logCapture() : m_lines(std::make_shared<std::vector<logLine>>())
{
    std::lock_guard<std::mutex> install(installLock());
    m_route = activeRoute().lock();
    if (m_route && gLogger.get() == m_route->logger) {
        // what was posted so far belongs to the outer capture
        m_route->flush();
    } else {
        m_route = std::make_shared<route>();
        auto next = std::make_unique<Wexo_logger::logger>();
        next->addElement(std::make_unique<captureElement>(m_route));
        next->start();
        m_route->logger = next.get();
        // a logger installed before is stopped and deleted with its last use
        gLogger.exchange(std::move(next));
        activeRoute() = m_route;
    }
    std::lock_guard<std::mutex> guard(m_route->lock);
    m_route->captures.push_back(m_lines);
}

logCapture::~logCapture()
{
    std::lock_guard<std::mutex> install(installLock());
    const bool installed = gLogger.get() == m_route->logger;
    m_route->flush();
    bool last;
    {
        std::lock_guard<std::mutex> guard(m_route->lock);
        auto& captures = m_route->captures;
        captures.erase(std::remove(captures.begin(), captures.end(), m_lines), captures.end());
        last = captures.empty();
    }
    if (last && installed) {
        if (std::shared_ptr<Wexo_logger::logger> mine = gLogger.exchange(nullptr)) {
            mine->post(Wexo_logger::stopMessage());
            mine->join();
        }
    }
}

std::vector<logLine> logCapture::lines() const
{
    m_route->flush();
    std::lock_guard<std::mutex> guard(m_route->lock);
    return *m_lines;
}

bool logCapture::waitFor(const std::string& fragment, double seconds) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (!matching(fragment).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !matching(fragment).empty();
}

void logCapture::clear()
{
    m_route->flush();
    std::lock_guard<std::mutex> guard(m_route->lock);
    m_lines->clear();
}

} // namespace testSupport
