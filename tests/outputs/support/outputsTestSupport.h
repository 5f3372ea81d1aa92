#pragma once
// Shared pieces of the output tests: the version-1 test server as a child process, MP3 fixtures
// made with lame, and a feeder that fills encoder rings at a stream's rate in lock step (as the real
// encoders do: a full ring holds every endpoint back).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peerProcess.h"
#include "tests/support/files.h"
#include "tests/outputs/support/channelCapture.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempFolder.h"

class lockedRingBuffer;

namespace outputsTest {

using testSupport::logCapture;
using testSupport::logLine;
using testSupport::readFile;
using testSupport::tempFolder;

// the rows of a tab-separated file a server records, each cut into its fields
std::vector<std::vector<std::string>> readTsv(const std::string& path);

// One version-1 test server (tests/peers/v1server.py) recording into a folder.
class v1Server {
public:
    // port 0 picks a free pair; extra holds further arguments such as {"--mode", "silent"}
    v1Server(const std::string& recordDir, const std::string& password, const std::vector<std::string>& extra = {},
             int port = 0);
    ~v1Server();
    v1Server(const v1Server&) = delete;
    v1Server& operator=(const v1Server&) = delete;

    int basePort() const { return m_port; }
    void stop();

    struct arrival {
        int connection;
        uint64_t offset;
        uint64_t length;
        double at;
    };
    struct title {
        double at;
        bool passwordOk;
        std::string song;
        std::string query;
    };
    struct connection {
        int id;
        double at;
        bool accepted;
        std::string headers; // as JSON
    };
    std::vector<arrival> arrivals() const;
    std::vector<title> titles() const;
    std::vector<connection> connections() const;
    std::string stream() const;

private:
    std::string m_dir;
    peerProcess m_peer;
    int m_port = 0;
};

// runs a shell command, bounded in time; true when it exits with 0
bool run(const std::string& command);

// A CBR MP3 of a sine tone made by sox and lame; its bytes
std::string makeMp3(const tempFolder& dir, const std::string& name, int seconds, int hz, int kbps);

// Writes the bytes into every ring at bytesPerSecond, waiting while any ring is full.
class ringFeeder {
public:
    ringFeeder(std::vector<lockedRingBuffer*> rings, std::string bytes, double bytesPerSecond);
    ~ringFeeder();
    ringFeeder(const ringFeeder&) = delete;
    ringFeeder& operator=(const ringFeeder&) = delete;

    void stop();
    uint64_t written() const { return m_written.load(); }
    bool done() const { return m_done.load(); }
    // wall-clock second at which the byte at offset was handed to the rings (0 when not yet)
    double timeOfOffset(uint64_t offset);

private:
    void body();

    std::vector<lockedRingBuffer*> m_rings;
    std::string m_bytes;
    double m_rate;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<uint64_t> m_written{0};
    std::mutex m_marksLock;
    std::vector<std::pair<uint64_t, double>> m_marks;
    std::thread m_thread;
};

double now();

} // namespace outputsTest
