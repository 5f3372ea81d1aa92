/*
 * Checks what the decoders have in common: which class a type word yields, which sources each
 * class refuses, what unit its length has, and how it treats a missing file or tags the caller
 * already holds. Single calls are probed on decoders taken from decoderRegistry::make, while
 * decodeFile stands for a complete decode and returns length, seconds, tags, PCM and error text
 * together. The audio is encoded at run time into a tempFolder, so the tests that decode need
 * lame, flac and oggenc on the machine.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "audio/decoders/decoderRegistry.h"
#include "audio/decoders/flac/decflac.h"
#include "audio/decoders/mp3/decmp3.h"
#include "audio/decoders/ogg/decogg.h"
#include "audio/decoders/wav/decwav.h"
#include "metadata/core/metaValue.h"
#include "metadata/metadataLog.h"
#include "tests/audio/decoders/support/decoderTestSupport.h"

using namespace decoderTest;

namespace {

// A new decoder class needs a value here and a cast in kindOf; without them it is reported as
// none, the same as a null pointer.
enum class kind { none, mp3, wav, flac, ogg };

// Identifies the concrete class by trying casts in turn. A pointer dynamic_cast to the wrong class
// gives null instead of throwing, so control falls through to the next candidate.
kind kindOf(const abstractDecoder* decoder)
{
    if (!decoder)
        return kind::none;
    if (dynamic_cast<const decmp3*>(decoder))
        return kind::mp3;
    if (dynamic_cast<const decwav*>(decoder))
        return kind::wav;
    if (dynamic_cast<const decflac*>(decoder))
        return kind::flac;
    if (dynamic_cast<const decogg*>(decoder))
        return kind::ogg;
    return kind::none;
}

} // namespace

// The type word is matched whole and without regard to case: "Mp3" and "mpeg" both give the mp3
// decoder, while "mpg", "wave" and "mp3 " with its trailing space give null. Nothing is trimmed,
// and neither a prefix nor a MIME type is accepted.
TEST(decoderFactory, picksTheDecoderByTypeWordWhateverItsCase)
{
    const struct {
        const char* type;
        kind made;
    } table[] = {
        {"mp3", kind::mp3},   {"MP3", kind::mp3},   {"Mp3", kind::mp3},  {"mpeg", kind::mp3},
        {"MPEG", kind::mp3},  {"wav", kind::wav},   {"WAV", kind::wav},  {"flac", kind::flac},
        {"FLAC", kind::flac}, {"ogg", kind::ogg},   {"OGG", kind::ogg},  {"mpg", kind::none},
        {"aac", kind::none},  {"", kind::none},     {"oga", kind::none}, {"mp3 ", kind::none},
        {"wave", kind::none}, {"fla", kind::none},  {"audio/mpeg", kind::none},
    };
    // Capturing starts before the registry exists, so a line logged while it is built would count
    // too.
    channelCapture log{decodeLog()};
    decoderRegistry registry;
    for (const auto& row : table) {
        SCOPED_TRACE(std::string("type \"") + row.type + "\"");
        const std::unique_ptr<abstractDecoder> decoder = registry.make(row.type);
        EXPECT_EQ(kindOf(decoder.get()), row.made);
        if (decoder) {
            // FLAC is the one decoder of the four that takes over the FILE handle and closes it;
            // for the others the handle stays the caller's to close.
            EXPECT_EQ(decoder->ownsFile(), row.made == kind::flac);
        }
    }
    // an unknown type is no error
    EXPECT_TRUE(log.lines().empty());
}

// Each decoder has three live sources, with a decode and a finalize call for each. A source it
// cannot serve must be refused by both calls with the same text, so a caller learns of the mistake
// whichever call comes first.
TEST(decoderFactory, everyDecoderRefusesTheSourcesItCannotServe)
{
    // A null text marks a source the decoder does serve; the loop below skips it, since there is
    // no refusal to expect.
    const char* const served = nullptr;
    const struct {
        const char* type;
        const char* dj;
        const char* relay;
        const char* capture;
    } table[] = {
        {"mp3", served, served, "mp3 decoder cannot be used for a capture source"},
        {"flac", "FLAC decoder cannot be used for a DJ source", "FLAC decoder cannot be used for a Quelmar source",
         "FLAC decoder cannot be used for a capture source"},
        {"ogg", "OGG decoder cannot be used for a DJ source", "OGG decoder cannot be used for a Quelmar source",
         "OGG decoder cannot be used for a capture source"},
        {"wav", "WAV decoder cannot be used for a DJ source", "WAV decoder cannot be used for a Quelmar source",
         served},
    };
    decoderRegistry registry;
    for (const auto& row : table) {
        SCOPED_TRACE(row.type);
        const std::unique_ptr<abstractDecoder> decoder = registry.make(row.type);
        ASSERT_NE(decoder, nullptr);
        using operation = bool (abstractDecoder::*)();
        const struct {
            operation decode;
            operation finalize;
            const char* refusal;
        } kinds[] = {
            {&abstractDecoder::djDecode, &abstractDecoder::djFinalize, row.dj},
            {&abstractDecoder::relayDecode, &abstractDecoder::relayFinalize, row.relay},
            {&abstractDecoder::captureDecode, &abstractDecoder::captureFinalize, row.capture},
        };
        for (const auto& k : kinds) {
            if (!k.refusal)
                continue;
            for (operation op : {k.decode, k.finalize}) {
                try {
                    ((*decoder).*op)();
                    // Reached when the call returns normally. ADD_FAILURE records this and lets
                    // the loop go on, so one missing refusal does not hide the results of the
                    // others.
                    ADD_FAILURE() << "no refusal: " << k.refusal;
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), k.refusal);
                }
            }
        }
    }
}

// Length is a progress measure in the decoder's own unit and cannot be compared between formats.
// Two seconds at 44100 Hz are 88200 samples per channel; the WAV decoder reports 88200 * 4 =
// 352800 bytes, because a 16-bit stereo sample pair takes four. Seconds is the value that agrees
// across formats.
TEST(decoderFactory, lengthUnitsDifferByDecoderForTheSameMusic)
{
    tempFolder folder;
    const std::string wav = folder.file("same.wav");
    makeWav(wav, 44100, 2, 2.0);
    encodeCopies(wav, folder.file("same"), "-b 128 --noreplaygain");
    const struct {
        const char* extension;
        uint64_t length;
    } table[] = {
        {"mp3", fileSize(folder.file("same.mp3"))}, // bytes of audio data
        {"wav", 88200 * 4},                         // bytes of samples
        {"flac", 88200},                            // samples per channel
        {"ogg", 88200},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.extension);
        const decodeResult got = decodeFile(folder.file(std::string("same.") + row.extension));
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.length, row.length);
        EXPECT_TRUE(got.tags.empty());
        // An mp3 frame of 1152 samples lasts about 26 ms at 44100 Hz, so the tolerance covers
        // rounding to whole frames.
        EXPECT_NEAR(got.seconds, 2.0, 0.1);
    }
}

TEST(decoderFactory, aMissingFileIsRefusedWithoutACrash)
{
    const struct {
        const char* type;
        const char* error; // empty: no audio, no error
    } table[] = {
        {"mp3", ""},
        {"wav", "Bad WAV file. No RIFF chunk"},
        {"flac", "FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE"},
        {"ogg", "Bitstream does not contain any Vorbis data."},
    };
    decoderRegistry registry;
    for (const auto& row : table) {
        SCOPED_TRACE(row.type);
        std::unique_ptr<abstractDecoder> decoder = registry.make(row.type);
        ASSERT_NE(decoder, nullptr);
        metadata tags;
        // Stays empty unless something is thrown, so the one comparison after the catch finds both
        // a missing exception and an unexpected one.
        std::string error;
        try {
            // The null handle plays the part of a failed fopen. Only the mp3 row gets past this
            // call; the other three throw here and skip the two checks below it.
            const abstractDecoder::lengthAndSeconds start = decoder->fileLengthSeconds(nullptr, "", tags, keepingSink);
            EXPECT_EQ(start.first, 0u);
            EXPECT_FALSE(decoder->diskDecode());
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, row.error);
    }
}

// A decoder told that the caller holds the file's tags reads none of them (no tag line is logged,
// the caller's metadata is left as it is) and finds the audio where a full read finds it, also
// behind a tag the reader refuses.
TEST(decoderTags, knownTagsAreNotReadAgainAndTheAudioIsTheSame)
{
    tempFolder folder;
    const std::string wav = folder.file("tagged.wav");
    makeWav(wav, 44100, 2, 2.0);
    // The titles written here differ from the one in known, so a decoder that read the file's own
    // tag would show it in the result.
    run("lame --quiet -b 128 --tt Title --ta Artist " + quoted(wav) + " " + quoted(folder.file("tagged.mp3")));
    run("flac -s -f -T TITLE=Title -T ENCODER=x -o " + quoted(folder.file("tagged.flac")) + " " + quoted(wav));
    run("oggenc -Q -t Title -o " + quoted(folder.file("tagged.ogg")) + " " + quoted(wav));
    bytes refused = readFile(folder.file("tagged.mp3"));
    ASSERT_GT(refused.size(), 10u);
    // Byte 5 holds the flags only if the file starts with an ID3v2 header. Without this check the
    // change below could alter audio data instead.
    ASSERT_EQ(std::string(refused.begin(), refused.begin() + 3), "ID3");
    refused[5] |= 0x80; // unsynchronised: the reader refuses the tag
    writeFile(folder.file("refused.mp3"), refused);

    metadata known;
    known.addValue("TIT2", std::make_unique<metadata::metaValue<std::vector<uniString::utf8>>>(
                               std::vector<uniString::utf8>{uniString::utf8("Known")}));
    for (const char* name : {"tagged.mp3", "refused.mp3", "tagged.flac", "tagged.ogg", "tagged.wav"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        const decodeResult full = decodeFile(path);
        ASSERT_EQ(full.error, "");
        // Created after the full decode, whose tag lines are therefore not counted. The message
        // with front() is evaluated only when the check fails, when there is at least one line.
        channelCapture tagLines{metadataLog()};
        const decodeResult got = decodeFile(path, "", 20000000, &known);
        ASSERT_EQ(got.error, "");
        EXPECT_TRUE(tagLines.lines().empty()) << tagLines.lines().front().text;
        EXPECT_EQ(got.tags.getText("TIT2").toStdString(), "Known");
        EXPECT_EQ(got.tags.size(), metadata(known).size());
        EXPECT_EQ(got.length, full.length);
        EXPECT_DOUBLE_EQ(got.seconds, full.seconds);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole PCM buffers.
        EXPECT_TRUE(got.pcm == full.pcm);
    }
}
