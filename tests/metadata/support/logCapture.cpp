/*
 * Captures what the code under test logs, and gives tests temporary folders, shell commands and
 * whole-file reads and writes. A logCapture puts its own logger into gLogger, whose single element
 * copies each record into a store held by shared_ptr. Reading the lines first stops and joins that
 * logger, so a capture is read once the logging under test is over.
 */
#include "tests/metadata/support/logCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/logging/logger.h"

namespace metadataTest {

// Owned jointly by the logCapture and its element; lock guards lines between the logging side and
// the reader.
struct logCapture::shared {
    std::mutex lock;
    std::vector<logLine> lines;
};

namespace {

class captureElement : public Wexo_logger::logger_element<Wexo_logger::message> {
public:
    explicit captureElement(std::shared_ptr<logCapture::shared> into) : m_into(std::move(into)) {}
    void log(const Wexo_logger::message& record) override;
    void detach() override {}

private:
    std::shared_ptr<logCapture::shared> m_into;
};

void captureElement::log(const Wexo_logger::message& record)
{
    // A record without a "msg" field is kept with an empty text, so its type still counts.
    const auto it = record.fields().find(uniString::utf8("msg"));
    logLine line{static_cast<char>(record.type()), it == record.fields().end() ? std::string() : it->second.toStdString()};
    std::lock_guard<std::mutex> guard(m_into->lock);
    m_into->lines.push_back(line);
}

} // namespace

logCapture::logCapture() : m_shared(std::make_shared<shared>())
{
    auto next = std::make_unique<Wexo_logger::logger>();
    next->addElement(std::make_unique<captureElement>(m_shared));
    next->start();
    // The logger goes in last, when it already has its element and is started, so records posted
    // from here on reach the store.
    gLogger.exchange(std::move(next));
}

logCapture::~logCapture()
{
    stop();
    gLogger.exchange(nullptr);
}

void logCapture::stop()
{
    if (m_stopped)
        return;
    // Set first, so that lines(), problems() and the destructor can each call stop() while the
    // stop message is posted once.
    m_stopped = true;
    if (Wexo_logger::logger* current = gLogger.get()) {
        current->post(Wexo_logger::stopMessage());
        current->join();
    }
}

std::vector<logLine> logCapture::lines()
{
    stop();
    std::lock_guard<std::mutex> guard(m_shared->lock);
    return m_shared->lines;
}

std::vector<logLine> logCapture::problems()
{
    std::vector<logLine> result;
    for (const auto& line : lines())
        if (line.type == 'E' || line.type == 'W')
            result.push_back(line);
    return result;
}

tempFolder::tempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-metadata-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp overwrites the X characters in place and needs a writable, null-terminated buffer.
    buffer.push_back(0);
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

tempFolder::~tempFolder()
{
    // With an error_code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// A single quote cannot stand inside single quotes, so it closes the word, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    // Reads to the end of the output before pclose, so the command cannot block on a full pipe. A
    // non-zero status is a non-fatal failure: the caller still gets the output and goes on.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string sourceDir()
{
    const char* dir = std::getenv("VANDREL_SOURCE_DIR");
    return dir ? dir : ".";
}

} // namespace metadataTest
