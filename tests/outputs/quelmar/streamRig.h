#pragma once
// One version-1 sender on its own thread, reading a ring that a feeder fills with real MP3 bytes.

#include <memory>
#include <string>
#include <vector>

#include "base/buffers/lockedRingBuffer.h"
#include "base/threads/thread.h"
#include "outputs/quelmar/quelmarStream.h"
#include "tests/outputs/support/outputsTestSupport.h"

namespace outputsTest {

struct senderRig {
    senderRig(int basePort, const std::string& password, int32_t bitrate)
        : ring(262144),
          sender(uniString::utf8("127.0.0.1"), basePort, uniString::utf8(password), bitrate, uniString::utf8("mp3"), ring)
    {
    }
    lockedRingBuffer ring;
    Tthread<quelmarStream> sender;
};

// Sets the stop flag when a test leaves early, so that the sender threads end before their join.
struct stopOnExit {
    stopOnExit() = default;
    stopOnExit(const stopOnExit&) = delete;
    stopOnExit& operator=(const stopOnExit&) = delete;
    ~stopOnExit();
};

// bytes received on one connection, in order
std::string connectionBytes(const v1Server& server, int connection);
// first and last arrival time of one connection (0, 0 when none)
std::pair<double, double> connectionSpan(const v1Server& server, int connection);
// bytes of one connection that arrived in [from, to)
uint64_t bytesBetween(const v1Server& server, int connection, double from, double to);
// position of the bytes inside the fed data, npos when absent
std::size_t findIn(const std::string& fed, const std::string& piece);
// ffprobe's codec_name, sample_rate and channels of a file, one "key=value" a line
std::string probe(const std::string& path);
// mpg123 decodes the whole file; its complaints (stderr) go to problems
bool decodes(const std::string& path, std::string& problems);

} // namespace outputsTest
