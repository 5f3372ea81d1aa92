#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/logging/logger.h"

namespace testSupport {

namespace {

// a record type of the capture's own: never shown, it only marks how far the logger has got
constexpr std::uint32_t kFlushType = 0x7e57f1u;
const uniString::utf8 kFlushField("flush");

} // namespace

struct logCapture::shared {
    std::mutex lock;
    std::condition_variable reached;
    std::vector<logLine> lines;
    unsigned long long flushesAsked = 0;
    unsigned long long flushesSeen = 0;
};

namespace {

class captureElement : public Wexo_logger::logger_element<Wexo_logger::message> {
public:
    explicit captureElement(std::shared_ptr<logCapture::shared> into) : m_into(std::move(into)) {}

    void log(const Wexo_logger::message& record) override
    {
        std::lock_guard<std::mutex> guard(m_into->lock);
        if (record.type() == kFlushType) {
            const auto mark = record.fields().find(kFlushField);
            if (mark != record.fields().end())
                m_into->flushesSeen = std::stoull(mark->second.toStdString());
            m_into->reached.notify_all();
            return;
        }
        const auto text = record.fields().find(uniString::utf8("msg"));
        m_into->lines.push_back(
            {static_cast<char>(record.type()), text == record.fields().end() ? std::string() : text->second.toStdString()});
    }
    void detach() override {}

private:
    std::shared_ptr<logCapture::shared> m_into;
};

} // namespace

bool operator==(const logLine& a, const logLine& b) { return a.type == b.type && a.text == b.text; }

std::ostream& operator<<(std::ostream& out, const logLine& line) { return out << line.type << ' ' << line.text; }

logCapture::logCapture() : m_shared(std::make_shared<shared>())
{
    auto next = std::make_unique<Wexo_logger::logger>();
    next->addElement(std::make_unique<captureElement>(m_shared));
    next->start();
    // a logger installed before is stopped and deleted with its last use
    gLogger.exchange(std::move(next));
}

logCapture::~logCapture()
{
    if (std::shared_ptr<Wexo_logger::logger> mine = gLogger.exchange(nullptr)) {
        mine->post(Wexo_logger::stopMessage());
        mine->join();
    }
}

void logCapture::flush() const
{
    unsigned long long wanted;
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        wanted = ++m_shared->flushesAsked;
    }
    Wexo_logger::message mark(kFlushType);
    mark.setField(kFlushField, uniString::utf8(std::to_string(wanted)));
    gLogger->post(mark);
    std::unique_lock<std::mutex> guard(m_shared->lock);
    if (!m_shared->reached.wait_for(guard, std::chrono::seconds(30),
                                    [&] { return m_shared->flushesSeen >= wanted; }))
        ADD_FAILURE() << "the captured logger did not hand over its lines within 30 s";
}

std::vector<logLine> logCapture::lines() const
{
    flush();
    std::lock_guard<std::mutex> guard(m_shared->lock);
    return m_shared->lines;
}

std::vector<logLine> logCapture::problems() const
{
    std::vector<logLine> result;
    for (const auto& line : lines())
        if (line.type == 'E' || line.type == 'W')
            result.push_back(line);
    return result;
}

std::vector<std::string> logCapture::ofType(char type) const
{
    std::vector<std::string> texts;
    for (const auto& line : lines())
        if (line.type == type)
            texts.push_back(line.text);
    return texts;
}

int logCapture::count(char type, const std::string& text) const
{
    int n = 0;
    for (const auto& line : lines())
        if (line.type == type && line.text == text)
            ++n;
    return n;
}

int logCapture::countPrefix(const std::string& prefix) const
{
    int n = 0;
    for (const auto& line : lines())
        if (line.text.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

void logCapture::clear()
{
    flush();
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->lines.clear();
}

} // namespace testSupport
