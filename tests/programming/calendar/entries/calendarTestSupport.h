#pragma once
// Shared by the calendar tests: a recording environment, a log capture, a time-zone scope and
// readable times.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/logging/logger.h"
#include "programming/calendar/entries/calendarEnvironment.h"

namespace calendarTest {

// Records every call; what enableDJ and activatePlaylist answer is set by the test.
class fakeEnvironment : public calendarEnvironment {
public:
    std::time_t clock = 0;
    bool debugOn = false;
    bool capture = true;
    int32_t shuffle = 1;
    std::set<std::string> knownDJs;
    bool playlistAccepted = true;
    std::vector<std::string> calls;

    std::time_t currentTime() override { return clock; }
    bool calendarDebug() override { return debugOn; }
    bool djCapture() override { return capture; }
    int32_t shuffleOption() override { return shuffle; }
    void addRelay(const uniString::utf8& url, int32_t priority) override
    {
        if (url.empty())
            throw std::runtime_error("Url is empty");
        calls.push_back("addRelay " + url.toStdString() + " " + std::to_string(priority));
    }
    void removeRelay(const uniString::utf8& url, int32_t priority) override
    {
        calls.push_back("removeRelay " + url.toStdString() + " " + std::to_string(priority));
    }
    bool enableDJ(const uniString::utf8& djName, bool archive) override
    {
        calls.push_back("enableDJ " + djName.toStdString() + (archive ? " archive" : " live"));
        return knownDJs.count(djName.toStdString()) != 0;
    }
    void disableDJ(const uniString::utf8& djName) override { calls.push_back("disableDJ " + djName.toStdString()); }
    bool activatePlaylist(int32_t calendarId, const uniString::utf8& name, bool loop, int32_t priority, bool shuffleOn,
                          int64_t duration, int64_t now) override
    {
        calls.push_back("activatePlaylist id=" + std::to_string(calendarId) + " " + name.toStdString() +
                        " loop=" + (loop ? "1" : "0") + " prio=" + std::to_string(priority) +
                        " shuffle=" + (shuffleOn ? "1" : "0") + " dur=" + std::to_string(duration) +
                        " now=" + std::to_string(now));
        return playlistAccepted;
    }
    void deactivateByCalendarID(int32_t calendarId) override
    {
        calls.push_back("deactivateByCalendarID " + std::to_string(calendarId));
    }
};

struct logLine {
    char type;
    std::string text;
};

// Installs a logger that keeps every record's type and text until the capture ends.
class logCapture {
public:
    logCapture() : m_shared(std::make_shared<shared>())
    {
        auto next = std::make_unique<Wexo_logger::logger>();
        next->addElement(std::make_unique<element>(m_shared));
        next->start();
        gLogger.exchange(std::move(next));
    }
    ~logCapture()
    {
        stop();
        gLogger.exchange(nullptr);
    }
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;

    // ends the capture (the logger thread writes everything posted so far) and gives the lines
    std::vector<logLine> lines()
    {
        stop();
        std::lock_guard<std::mutex> hold(m_shared->lock);
        return m_shared->lines;
    }
    std::vector<std::string> linesOfType(char type)
    {
        std::vector<std::string> result;
        for (const logLine& line : lines())
            if (line.type == type)
                result.push_back(line.text);
        return result;
    }

private:
    struct shared {
        std::mutex lock;
        std::vector<logLine> lines;
    };
    class element : public Wexo_logger::logger_element<Wexo_logger::message> {
    public:
        explicit element(std::shared_ptr<shared> into) : m_into(std::move(into)) {}
        void log(const Wexo_logger::message& record) override
        {
            const auto it = record.fields().find(uniString::utf8("msg"));
            std::lock_guard<std::mutex> hold(m_into->lock);
            m_into->lines.push_back(
                {static_cast<char>(record.type()), it == record.fields().end() ? "" : it->second.toStdString()});
        }
        void detach() override {}

    private:
        std::shared_ptr<shared> m_into;
    };

    void stop()
    {
        if (m_stopped)
            return;
        m_stopped = true;
        if (Wexo_logger::logger* current = gLogger.get()) {
            current->post(Wexo_logger::stopMessage());
            current->join();
        }
    }

    std::shared_ptr<shared> m_shared;
    bool m_stopped = false;
};

// The process time zone for the lifetime of the scope.
class timeZone {
public:
    explicit timeZone(const char* rule)
    {
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        setenv("TZ", rule, 1);
        tzset();
    }
    ~timeZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    timeZone(const timeZone&) = delete;
    timeZone& operator=(const timeZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

const char* const kUtc = "UTC0";
// central European time: summer time from the last Sunday of March 02:00 to the last Sunday of October 03:00
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// "YYYY-MM-DD HH:MM:SS" in the current zone, or in UTC with a trailing 'Z'
inline std::time_t at(const std::string& text)
{
    std::tm record{};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &record.tm_year, &record.tm_mon, &record.tm_mday,
                    &record.tm_hour, &record.tm_min, &record.tm_sec) != 6)
        throw std::invalid_argument("bad time in test: " + text);
    record.tm_year -= 1900;
    record.tm_mon -= 1;
    if (!text.empty() && text.back() == 'Z')
        return timegm(&record);
    record.tm_isdst = -1;
    return std::mktime(&record);
}

inline std::tm localRecord(std::time_t when)
{
    std::tm record{};
    localtime_r(&when, &record);
    return record;
}

// A folder of the test's own, removed with everything in it at the end.
class tempFolder {
public:
    tempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-calendar-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~tempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = file(name);
        std::ofstream out(path, std::ios::binary);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + path);
        return path;
    }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace calendarTest
