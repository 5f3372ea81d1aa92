/*
 * Drives decoders over real files for the tests and makes the files they need. decodeFile is the
 * centre: it empties the kept store, gets a decoder from the registry, starts it with keepingSink,
 * calls it until it ends, then copies the store into the result and empties it again. The store is
 * global because the sink's signature has no place for a context pointer, so decodes must run one
 * after another. The fixture helpers go through run, which turns a failing command into a test
 * failure instead of an exception.
 */
#include "tests/audio/decoders/support/decoderTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "audio/decoders/decoderRegistry.h"
#include "base/util/pathHelpers.h"

namespace decoderTest {

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t n;
    // Appends by length, since PCM contains zero bytes that would end a C string.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    // This is the shell's exit status; for a pipeline it is that of the last command.
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return output;
}

bytes readFile(const std::string& path)
{
    bytes content;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        // An empty result stands for an unreadable file as well as an empty one; the recorded
        // failure tells them apart.
        return content;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.insert(content.end(), buffer, buffer + n);
    std::fclose(file);
    return content;
}

void writeFile(const std::string& path, const bytes& content)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    // An empty vector may have a null data pointer, so nothing is written and the file stays at
    // size 0.
    if (!content.empty()) {
        EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    }
    std::fclose(file);
}

uint64_t fileSize(const std::string& path)
{
    struct stat status;
    // A missing file gives 0, the same as an empty one.
    return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

void makeWav(const std::string& path, int rate, int channels, double seconds)
{
    // a sweep on the first channel and a second one on the other: any offset or swap shows
    const std::string tones = channels == 1 ? "sine 220-2200" : "sine 220-2200 sine 1500-300";
    run("sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + quoted(path) +
        " synth " + std::to_string(seconds) + " " + tones + " gain -6");
}

namespace {

std::mutex keptLock;
bytes kept;
std::vector<block> keptList;

} // namespace

// The count is in bytes although the data is typed as 16-bit samples. A call with count 0 adds no
// PCM but is still listed as a block, so tests can see how a decoder marks its end.
int32_t keepingSink(uint32_t rate, uint32_t channels, const int16_t* data, int64_t count)
{
    std::lock_guard<std::mutex> guard(keptLock);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    if (count > 0)
        kept.insert(kept.end(), p, p + count);
    keptList.push_back({rate, channels, count});
    return 0;
}

void resetKept()
{
    std::lock_guard<std::mutex> guard(keptLock);
    kept.clear();
    keptList.clear();
}

const bytes& keptPcm()
{
    // Returned by reference and without the lock: read it after the decode has ended, and copy it
    // before the next resetKept.
    return kept;
}

const std::vector<block>& keptBlocks()
{
    return keptList;
}

std::vector<block> formatRuns(const std::vector<block>& blocks)
{
    std::vector<block> runs;
    for (const block& b : blocks) {
        // Empty blocks are dropped, so they neither form a run nor split one: 4096, 0 and 100
        // bytes of the same format become one run of 4100 - 4 + 100 = 4196 bytes.
        if (b.bytes == 0)
            continue;
        if (!runs.empty() && runs.back().rate == b.rate && runs.back().channels == b.channels)
            runs.back().bytes += b.bytes;
        else
            runs.push_back(b);
    }
    return runs;
}

decodeResult decodeFile(const std::string& path, const std::string& type, uint64_t stepLimit,
                        const metadata* knownTags)
{
    decodeResult result;
    resetKept();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return result;
    }
    decoderRegistry registry;
    std::unique_ptr<abstractDecoder> decoder =
        registry.make(type.empty() ? fileExtension(uniString::utf8(path)) : uniString::utf8(type));
    if (!decoder) {
        ADD_FAILURE() << "no decoder for " << path;
        std::fclose(file);
        return result;
    }
    // Asked now because the decoder is already destroyed when the answer decides who closes the
    // file.
    result.ownsFile = decoder->ownsFile();
    if (knownTags) {
        // The tags must be in place before the start, which is handed this same object.
        result.tags = *knownTags;
        decoder->useKnownTags();
    }
    try {
        const abstractDecoder::lengthAndSeconds start = decoder->fileLengthSeconds(file, path, result.tags, keepingSink);
        result.length = start.first;
        result.seconds = start.second;
        uint64_t steps = 0;
        while (decoder->diskDecode()) {
            // With a limit of 3, three true results and then false count as finished; a fourth
            // true result stops the loop with steps at 4, and finished stays false.
            if (++steps > stepLimit) {
                ADD_FAILURE() << "decoding " << path << " does not end";
                break;
            }
        }
        result.finished = steps <= stepLimit;
    } catch (const std::exception& e) {
        result.error = e.what();
        // Keeps an empty error meaning that no exception came, even if one arrives without text.
        if (result.error.empty())
            result.error = "(empty text)";
    }
    // The decoder goes before the file is closed, so its destructor never meets a closed handle.
    decoder.reset();
    if (!result.ownsFile)
        std::fclose(file);
    // Copied after an exception too, so a test can check how much was played before the refusal.
    result.pcm = keptPcm();
    result.blocks = keptBlocks();
    resetKept();
    return result;
}

void encodeCopies(const std::string& wav, const std::string& stem, const std::string& lameOptions)
{
    run("lame --quiet " + lameOptions + " " + quoted(wav) + " " + quoted(stem + ".mp3"));
    run("flac -s -f -o " + quoted(stem + ".flac") + " " + quoted(wav));
    run("oggenc -Q -o " + quoted(stem + ".ogg") + " " + quoted(wav));
}

void expectCleanDecode(const decodeResult& got, const std::string& reference)
{
    // A failed ASSERT returns from this helper only; a caller that goes on to use the result must
    // check HasFatalFailure.
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(got.finished);
    EXPECT_FALSE(got.ownsFile);
    EXPECT_TRUE(got.tags.empty());
    ASSERT_EQ(got.pcm.size(), reference.size());
    EXPECT_TRUE(std::memcmp(got.pcm.data(), reference.data(), reference.size()) == 0);
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        // Counts directory entries, which include the two dot entries and the descriptor opendir
        // itself holds. These are the same in every call, so the difference between two calls is
        // exact.
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

} // namespace decoderTest
