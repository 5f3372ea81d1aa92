#include "tests/programming/playlists/entries/support/playlistTestSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/logging/logger.h"
#include "config/config.h"

namespace playlistTest {

struct logCapture::shared {
    std::mutex lock;
    std::vector<logLine> lines;
};

namespace {

class captureElement : public Wexo_logger::logger_element<Wexo_logger::message> {
public:
    explicit captureElement(std::shared_ptr<logCapture::shared> into) : m_into(std::move(into)) {}
    void log(const Wexo_logger::message& record) override {
        const auto it = record.fields().find(uniString::utf8("msg"));
        logLine line{static_cast<char>(record.type()),
                     it == record.fields().end() ? std::string() : it->second.toStdString()};
        std::lock_guard<std::mutex> guard(m_into->lock);
        m_into->lines.push_back(line);
    }
    void detach() override {}

private:
    std::shared_ptr<logCapture::shared> m_into;
};

} // namespace

logCapture::logCapture() : m_shared(std::make_shared<shared>()) {
    auto next = std::make_unique<Wexo_logger::logger>();
    next->addElement(std::make_unique<captureElement>(m_shared));
    next->start();
    gLogger.exchange(std::move(next));
}

logCapture::~logCapture() {
    stop();
    gLogger.exchange(nullptr);
}

void logCapture::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    if (Wexo_logger::logger* current = gLogger.get()) {
        current->post(Wexo_logger::stopMessage());
        current->join();
    }
}

std::vector<logLine> logCapture::lines() {
    stop();
    std::lock_guard<std::mutex> guard(m_shared->lock);
    return m_shared->lines;
}

std::vector<std::string> logCapture::texts(char type) {
    std::vector<std::string> result;
    for (const logLine& line : lines())
        if (line.type == type)
            result.push_back(line.text);
    return result;
}

std::size_t logCapture::count(char type, const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : texts(type))
        n += line == text ? 1 : 0;
    return n;
}

tempFolder::tempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-playlists-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

tempFolder::~tempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

workingDirectory::workingDirectory(const std::string& path) : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

workingDirectory::~workingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << output;
    return output;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::size_t openDescriptorCount() {
    std::size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++n;
    closedir(dir);
    return n - 1; // the directory's own descriptor
}

void makeAudioFile(const std::string& path, const std::string& artist, const std::string& album,
                   const std::string& title) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string wav = path + ".source.wav";
    run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 0.5 sine 440 vol 0.3");
    const bool tags = !title.empty();
    if (extension == ".wav") {
        run("mv " + quoted(wav) + " " + quoted(path));
        return;
    }
    if (extension == ".mp3") {
        run("lame --quiet --id3v2-only " +
            (tags ? "--ta " + quoted(artist) + " --tl " + quoted(album) + " --tt " + quoted(title) + " " : "") +
            quoted(wav) + " " + quoted(path));
    } else if (extension == ".ogg") {
        run("oggenc --quiet " +
            (tags ? "-a " + quoted(artist) + " -l " + quoted(album) + " -t " + quoted(title) + " " : "") + "-o " +
            quoted(path) + " " + quoted(wav));
    } else if (extension == ".flac") {
        run("flac --silent --force " +
            (tags ? "-T ARTIST=" + quoted(artist) + " -T ALBUM=" + quoted(album) + " -T TITLE=" + quoted(title) + " "
                  : "") +
            "-o " + quoted(path) + " " + quoted(wav));
    } else {
        ADD_FAILURE() << "no fixture for " << path;
    }
    std::remove(wav.c_str());
}

optionScope::optionScope(const optionList& values) {
    config::textMap changes;
    for (const auto& value : values)
        changes[uniString::utf8(value.first)] = uniString::utf8(value.second);
    gOptions.setOptions(changes);
}

optionScope::~optionScope() { gOptions.resetAll(); }

} // namespace playlistTest
