/*
 * Feeds damaged, cut, misnamed and endless input to the MP3, FLAC, Ogg and WAV decoders and checks
 * that each decode ends in a known way. Good files are encoded from a generated WAV, spoiled
 * according to a table row, written out and passed to decodeFile(), whose error text, finished
 * flag and PCM are compared with the row. Around the decode the tests also measure what it costs:
 * descriptors left open, time on a device without an end, and bytes read across a huge run of
 * zeros.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/audio/decoders/support/decoderTestSupport.h"
#include "tests/support/bytesRead.h"

using namespace decoderTest;

namespace {

using testSupport::bytesReadSoFar;

// "" for a clean end; a text ending in '*' matches every error that begins with the rest
bool outcomeMatches(const std::string& expected, const std::string& error)
{
    // The '*' itself is left out of the comparison. An error shorter than the prefix doesn't
    // match.
    if (!expected.empty() && expected.back() == '*')
        return error.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
    return error == expected;
}

// Asking for more than there is gives the whole content.
bytes firstPart(const bytes& all, size_t n)
{
    return bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())));
}

} // namespace

TEST(corruptInput, endsWithAClearOutcomeAndReleasesEverything)
{
    tempFolder folder;
    const std::string wav = folder.file("good.wav");
    makeWav(wav, 44100, 2, 20.0);
    encodeCopies(wav, folder.file("good"), "-b 128");

    // The fixed seed gives the same bytes on each run. The garbage is drawn first and each damaged
    // row draws on from there, so adding or moving such a row changes the bytes of the damaged
    // rows after it.
    std::mt19937 random(7);
    bytes garbage(20000);
    for (auto& b : garbage)
        b = static_cast<uint8_t>(random());
    // Overwrites 3000 bytes from a third of the way in, so the headers at the start survive. Works
    // on its own copy; the file needs at least 3000 bytes after its first third.
    auto damaged = [&random](bytes file) {
        for (size_t i = file.size() / 3; i < file.size() / 3 + 3000; ++i)
            file[i] = static_cast<uint8_t>(random());
        return file;
    };
    const std::string flacError = "FLAC__STREAM_DECODER_ERROR_STATUS_*";
    const std::string cutFlac = "[FLAC DECODE] Stream ended before its metadata";
    const std::string notVorbis = "Bitstream does not contain any Vorbis data.";

    // 30 and 60 lie on either side of the end of FLAC's STREAMINFO: 4 bytes of marker, 4 of block
    // header and 34 of content end at 42. In a WAV, 30 bytes stop after 10 of the 16 bytes of fmt
    // content, which begins at byte 20.
    enum cut { half, head30, head60, noise, empty, middleDamaged };
    struct row {
        const char* name;
        const char* format;    // of the content
        cut variant;
        const char* extension; // the file is named with
        std::string outcome;
        // Separate from the outcome, because audio decoded before an error still counts: a
        // truncated FLAC gives both PCM and an error.
        bool somePcm;
    };
    // In the last rows content and extension disagree, and the expected outcome is that of the
    // extension's decoder: the name decides, not the content. "WAV" and "Ogg" also show that case
    // doesn't matter.
    const row table[] = {
        {"truncated MP3", "mp3", half, "mp3", "", true},
        {"MP3 header only", "mp3", head30, "mp3", "", false},
        {"garbage named MP3", "mp3", noise, "mp3", "", false},
        {"empty MP3", "mp3", empty, "mp3", "", false},
        {"damaged MP3", "mp3", middleDamaged, "mp3", "", true},
        {"truncated FLAC", "flac", half, "flac", flacError, true},
        {"FLAC cut in STREAMINFO", "flac", head30, "flac", cutFlac, false},
        {"FLAC cut after STREAMINFO", "flac", head60, "flac", cutFlac, false},
        {"garbage named FLAC", "flac", noise, "flac", flacError, false},
        {"empty FLAC", "flac", empty, "flac", cutFlac, false},
        {"damaged FLAC", "flac", middleDamaged, "flac", flacError, true},
        {"truncated Ogg", "ogg", half, "ogg", "", true},
        {"Ogg cut in its first page", "ogg", head30, "ogg", notVorbis, false},
        {"garbage named Ogg", "ogg", noise, "ogg", notVorbis, false},
        {"empty Ogg", "ogg", empty, "ogg", notVorbis, false},
        {"damaged Ogg", "ogg", middleDamaged, "ogg", "OGG read error", true},
        {"truncated WAV", "wav", half, "wav", "", true},
        {"WAV cut in fmt", "wav", head30, "wav", "BAD WAV File. fmt chunk is shorter than 16 bytes", false},
        {"garbage named WAV", "wav", noise, "wav", "BAD WAV file. No RIFF chunk", false},
        {"empty WAV", "wav", empty, "wav", "Bad WAV file. No RIFF chunk", false},
        {"MP3 named FLAC", "mp3", middleDamaged, "flac", flacError, false},
        {"MP3 named Ogg", "mp3", half, "ogg", notVorbis, false},
        {"MP3 named WAV", "mp3", half, "WAV", "BAD WAV file. No RIFF chunk", false},
        {"FLAC named MP3", "flac", half, "mp3", "", false},
        {"Ogg named FLAC", "ogg", half, "flac", flacError, false},
        {"WAV named Ogg", "wav", half, "Ogg", notVorbis, false},
        {"FLAC named WAV", "flac", half, "wav", "BAD WAV file. No RIFF chunk", false},
    };

    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        const bytes good = readFile(folder.file(std::string("good.") + r.format));
        bytes content;
        switch (r.variant) {
        case half: content = firstPart(good, good.size() / 2); break;
        case head30: content = firstPart(good, 30); break;
        case head60: content = firstPart(good, 60); break;
        case noise: content = garbage; break;
        case empty: break;
        case middleDamaged: content = damaged(good); break;
        }
        const std::string path = folder.file(std::string("case.") + r.extension);
        writeFile(path, content);

        // Taken after the input is written, so a difference afterwards comes from the decode.
        const int descriptors = openDescriptorCount();
        const decodeResult got = decodeFile(path, "", 100000);
        EXPECT_TRUE(outcomeMatches(r.outcome, got.error)) << "got \"" << got.error << "\"";
        EXPECT_TRUE(got.finished || !got.error.empty());
        // Checked in both directions: a row without expected audio fails if any PCM comes out.
        EXPECT_EQ(!got.pcm.empty(), r.somePcm);
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

// A device handed to a decoder directly (the decode thread opens only regular files, other readers may
// not): every decoder ends, with an error or at once, instead of reading without end.
TEST(corruptInput, aDeviceThatNeverEndsEndsEveryDecoder)
{
    // The type is passed explicitly, since /dev/zero has no extension to choose a decoder by.
    for (const char* type : {"mp3", "ogg", "wav", "flac"}) {
        SCOPED_TRACE(type);
        std::promise<decodeResult> outcome;
        std::future<decodeResult> done = outcome.get_future();
        // Decodes on its own thread, so that a decoder that never returns can be noticed from
        // here.
        std::thread worker([&outcome, type] { outcome.set_value(decodeFile("/dev/zero", type, 1000)); });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "the %s decoder still reads /dev/zero after 20 s\n", type);
            // A stuck worker can't be joined, and destroying a thread that is still joinable would
            // terminate the process anyway. Leaving at once after the message at least names the
            // decoder.
            std::_Exit(1);
        }
        worker.join();
        const decodeResult got = done.get();
        EXPECT_TRUE(got.pcm.empty());
        EXPECT_TRUE(!got.error.empty() || got.finished);
    }
}

namespace {

// head, then a hole of gap bytes (zeros that cost no disk), then tail
void writeWithHole(const std::string& path, const bytes& head, uint64_t gap, const bytes& tail)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(head.data(), 1, head.size(), out);
    // Seeking past the end and writing there leaves a gap that reads as zeros.
    ASSERT_EQ(fseeko(out, static_cast<off_t>(head.size() + gap), SEEK_SET), 0);
    if (!tail.empty()) {
        std::fwrite(tail.data(), 1, tail.size(), out);
    } else {
        // Without a tail nothing is written after the seek, so the file wouldn't grow; ftruncate
        // sets the length instead. It works on the descriptor, beneath the stream's buffer, so the
        // head is flushed first.
        std::fflush(out);
        ASSERT_EQ(ftruncate(fileno(out), static_cast<off_t>(head.size() + gap)), 0);
    }
    std::fclose(out);
}

} // namespace

// A run of zeros after the last frame or between frames is searched for a short way only: the
// decoder stops within a few MiB of the last audio instead of reading gigabytes.
TEST(corruptInput, aLongRunOfZerosIsNotReadToItsEnd)
{
    tempFolder folder;
    const std::string wav = folder.file("good.wav");
    makeWav(wav, 44100, 2, 6.0);
    encodeCopies(wav, folder.file("good"), "-b 128");
    // 5 GiB, more than 32 bits can count; the ull keeps the shift from overflowing an int.
    const uint64_t hole = 5ull << 30;
    // 16 MiB on top of the file's real content, far below the hole, so reading through to its end
    // can't pass.
    const uint64_t readBound = 16u << 20;

    enum place { after, between };
    struct row {
        const char* format;
        place where;
        uint64_t gap;
        std::string outcome;
        bool wholePcm;  // every sample of the good file comes out
        bool warned;    // one warning says the rest was skipped
    };
    // The 64 KiB gap is the counterpart to the large ones: it's short enough to be crossed without
    // a warning. The rows with zeros between don't compare the PCM with the good file.
    const row table[] = {
        {"mp3", after, hole, "", true, true},
        {"flac", after, hole, "", true, true},
        {"ogg", after, hole, "", true, true},
        {"mp3", between, 64 << 10, "", false, false},
        {"mp3", between, hole, "", false, true},
        {"flac", between, hole, "", false, true},
        {"ogg", between, hole, "", false, true},
    };
    for (const row& r : table) {
        SCOPED_TRACE(std::string(r.format) + (r.where == after ? " zeros after" : " zeros between") + " " +
                     std::to_string(r.gap));
        const std::string good = folder.file(std::string("good.") + r.format);
        const bytes content = readFile(good);
        // For zeros after the audio the cut is the full size, which leaves the tail empty;
        // otherwise the second half of the file follows the hole.
        const size_t cut = r.where == after ? content.size() : content.size() / 2;
        const std::string path = folder.file(std::string("holey.") + r.format);
        writeWithHole(path, firstPart(content, cut), r.gap, bytes(content.begin() + cut, content.end()));

        channelCapture log{decodeLog()};
        // Taken after the input file was read and written, and the difference is formed before the
        // reference decode below, so neither is charged to the decode under test.
        const uint64_t before = bytesReadSoFar();
        const decodeResult got = decodeFile(path);
        const uint64_t read = bytesReadSoFar() - before;
        EXPECT_LE(read, content.size() + readBound) << "read " << read << " bytes";
        EXPECT_TRUE(outcomeMatches(r.outcome, got.error)) << "got \"" << got.error << "\"";
        EXPECT_FALSE(got.pcm.empty());
        if (r.wholePcm) {
            const decodeResult reference = decodeFile(good);
            // Compared with == inside EXPECT_TRUE, so a failure prints two sizes and not two whole
            // buffers.
            EXPECT_TRUE(got.pcm == reference.pcm) << got.pcm.size() << " bytes, not " << reference.pcm.size();
        }
        int warnings = 0;
        for (const logLine& line : log.lines())
            warnings += line.type == 'W' && line.text.find("skipped") != std::string::npos;
        // An exact count: a warning repeated along the hole fails as much as a missing one.
        EXPECT_EQ(warnings, r.warned ? 1 : 0);
    }
}
