/*
 * Starts the test server as a child process, reads back the files it records, makes MP3 fixtures
 * and feeds bytes into rings at a set rate. The server's queries read their file afresh on each
 * call, so a test can poll them while the server runs. The feeder's thread starts in its
 * constructor and ends when the bytes run out or on a stop, and the destructor joins it. It uses
 * the caller's rings by pointer, so they must outlive it. Progress reaches the test through
 * atomics and a list of marks under a mutex.
 */
#include "tests/outputs/support/outputsTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "base/buffers/lockedRingBuffer.h"
#include "base/util/clock.h"
#include "tests/support/shell.h"

namespace outputsTest {

double now()
{
    return wallClockSeconds();
}

bool run(const std::string& command)
{
    return testSupport::runShell(command).status == 0;
}

std::vector<std::vector<std::string>> readTsv(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        // Cuts at each tab and keeps empty fields: "a", tab, tab, "b" gives "a", "" and "b". The
        // rest after the last tab is added below, so even an empty line yields one empty field.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        f.push_back(line.substr(start));
        rows.push_back(std::move(f));
    }
    return rows;
}

v1Server::v1Server(const std::string& recordDir, const std::string& password, const std::vector<std::string>& extra,
                   int port)
    : m_dir(recordDir)
{
    std::vector<std::string> args = {"--record", recordDir, "--password", password, "--port", std::to_string(port),
                                     "--duration", "300"};
    args.insert(args.end(), extra.begin(), extra.end());
    m_peer = startPeer("v1server.py", args);
    // The port is taken from the started peer and not from the argument, which may be 0.
    m_port = m_peer.port;
}

v1Server::~v1Server()
{
    stop();
}

void v1Server::stop()
{
    stopPeer(m_peer);
}

std::vector<v1Server::arrival> v1Server::arrivals() const
{
    std::vector<arrival> result;
    std::istringstream in(readFile(m_dir + "/arrivals.tsv"));
    arrival a{};
    // Ends at the end of the file or at the first field that does not parse, so a last row still
    // short of fields is left out.
    while (in >> a.connection >> a.offset >> a.length >> a.at)
        result.push_back(a);
    return result;
}

std::vector<v1Server::title> v1Server::titles() const
{
    std::vector<title> result;
    for (const auto& f : readTsv(m_dir + "/titles.tsv")) {
        // Keeps the indexing below in range when the file is read while a row is still being
        // written.
        if (f.size() < 4)
            continue;
        result.push_back(title{std::atof(f[0].c_str()), f[1] == "1", f[2], f[3]});
    }
    return result;
}

std::vector<v1Server::connection> v1Server::connections() const
{
    std::vector<connection> result;
    std::istringstream in(readFile(m_dir + "/connections.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        connection c{};
        int accepted = 0;
        fields >> c.id >> c.at >> accepted;
        // Takes the rest of the line, including the separator after the number, so the text starts
        // with that whitespace. If a number before it fails to parse, the stream has failed and
        // the headers stay empty.
        std::getline(fields, c.headers);
        c.accepted = accepted == 1;
        result.push_back(c);
    }
    return result;
}

std::string v1Server::stream() const
{
    return readFile(m_dir + "/stream.bin");
}

// ---- fixtures ----

std::string makeMp3(const tempFolder& dir, const std::string& name, int seconds, int hz, int kbps)
{
    const std::string wav = dir.file(name + ".wav");
    const std::string mp3 = dir.file(name + ".mp3");
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) +
                                " sine " + std::to_string(hz) + " vol 0.5 && lame --quiet --cbr -b " +
                                std::to_string(kbps) + " -t '" + wav + "' '" + mp3 + "'";
    // lame runs only if sox succeeded, so one check covers both. The exception keeps a test from
    // going on with no audio.
    if (!run(command))
        throw std::runtime_error("could not make " + mp3);
    return readFile(mp3);
}

// ---- the feeder ----

ringFeeder::ringFeeder(std::vector<lockedRingBuffer*> rings, std::string bytes, double bytesPerSecond)
    : m_rings(std::move(rings)), m_bytes(std::move(bytes)), m_rate(bytesPerSecond), m_thread([this] { body(); })
{
}

ringFeeder::~ringFeeder()
{
    stop();
}

void ringFeeder::stop()
{
    m_stop = true;
    // After a join the thread is no longer joinable, so an explicit stop followed by the
    // destructor's does no harm.
    if (m_thread.joinable())
        m_thread.join();
}

double ringFeeder::timeOfOffset(uint64_t offset)
{
    std::lock_guard<std::mutex> guard(m_marksLock);
    // Each mark holds the offset just past its piece, in rising order. With marks at 801 and 1602,
    // offset 800 gets the first time and offset 801 the second.
    for (const auto& mark : m_marks)
        if (mark.first > offset)
            return mark.second;
    return 0;
}

// At 16,000 bytes a second a piece is 16000 / 20 + 1 = 801 bytes. The added byte keeps a piece
// from being empty at rates below 20.
void ringFeeder::body()
{
    // 50 ms pieces; the schedule restarts after a wait for room, as an encoder held back would
    const uint64_t piece = static_cast<uint64_t>(m_rate / 20) + 1;
    double next = now();
    uint64_t at = 0;
    while (!m_stop && at < m_bytes.size()) {
        const double t = now();
        if (t < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const uint64_t n = std::min<uint64_t>(piece, m_bytes.size() - at);
        bool waited = false;
        // Room is awaited in all the rings before any is written, which keeps them at the same
        // offset. A ring too small for one piece would hold the feeder until a stop.
        for (lockedRingBuffer* ring : m_rings) {
            while (!m_stop && ring->space() < n) {
                waited = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // A stop also ends the wait for room, so the rings may still be full here.
        if (m_stop)
            break;
        for (lockedRingBuffer* ring : m_rings)
            ring->write(m_bytes.data() + at, static_cast<uint32_t>(n));
        at += n;
        m_written = at;
        {
            std::lock_guard<std::mutex> guard(m_marksLock);
            m_marks.emplace_back(at, now());
        }
        // Counting from the planned time keeps the oversleeping of one round out of the next: 801
        // bytes at 16,000 a second move it by about 0.05 s. After a wait for room that would cause
        // a burst to catch up, so it counts from the present.
        next = (waited ? now() : next) + static_cast<double>(n) / m_rate;
    }
    // Set after a stop too, so it tells that the thread is through, not that all the bytes were
    // written.
    m_done = true;
}

} // namespace outputsTest
