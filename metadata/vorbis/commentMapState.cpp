/*
 * Turns the KEY=value comments of one file into ID3v2 frame values. mapComment splits a line at
 * its first '=', looks the upper-cased key up in a table of frame ids and member functions, and
 * lets the chosen handler add the value; other keys become user texts. Numbers, totals and the two
 * cover-art parts meet in the file's commentMapState, where whichever part comes second adds the
 * joined value. finishCommentMapping has to follow the last line, or parts without a partner and
 * the summary of unmapped keys are lost.
 */
#include "metadata/vorbis/commentMapState.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "metadata/core/frameIds.h"
#include "metadata/core/logExcerpt.h"
#include "metadata/core/metaValue.h"
#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/metadataLog.h"

namespace {

// Spellings that share a pair handler also share its state: of TRACKNUMBER and TRACK only the
// first to arrive counts. Spellings that go to mapText, such as ALBUMARTIST and BAND, each add a
// value of their own.
commentTable vorbisCommentMap()
{
    using S = commentMapState;
    return commentTable{
        {"TITLE", {ID3V2::TIT2(), &S::mapText}},
        {"VERSION", {ID3V2::TPE4(), &S::mapText}},
        {"ALBUM", {ID3V2::TALB(), &S::mapText}},
        {"TRACKNUMBER", {ID3V2::TRCK(), &S::mapTrackNumber}},
        {"TRACK", {ID3V2::TRCK(), &S::mapTrackNumber}},
        {"TOTALTRACKS", {ID3V2::TRCK(), &S::mapTotalTracks}},
        {"ARTIST", {ID3V2::TPE1(), &S::mapText}},
        {"PERFORMER", {ID3V2::TPE2(), &S::mapText}},
        {"COPYRIGHT", {ID3V2::TCOP(), &S::mapText}},
        {"LICENSE", {ID3V2::TOWN(), &S::mapText}},
        {"ORGANIZATION", {ID3V2::TPUB(), &S::mapText}},
        {"ORGANISATION", {ID3V2::TPUB(), &S::mapText}},
        {"GENRE", {ID3V2::TCON(), &S::mapText}},
        {"DATE", {ID3V2::TYER(), &S::mapText}},
        {"ISRC", {ID3V2::TSRC(), &S::mapText}},
        {"ALBUMARTIST", {ID3V2::TPE2(), &S::mapText}},
        {"ALBUM ARTIST", {ID3V2::TPE2(), &S::mapText}},
        {"COMMENT", {ID3V2::COMM(), &S::mapText}},
        {"COMPOSER", {ID3V2::TCOM(), &S::mapText}},
        {"PUBLISHER", {ID3V2::TPUB(), &S::mapText}},
        {"DISCNUMBER", {ID3V2::TPOS(), &S::mapDiscNumber}},
        {"DISKNUMBER", {ID3V2::TPOS(), &S::mapDiscNumber}},
        {"DISC", {ID3V2::TPOS(), &S::mapDiscNumber}},
        {"DISK", {ID3V2::TPOS(), &S::mapDiscNumber}},
        {"TOTALDISKS", {ID3V2::TPOS(), &S::mapTotalDiscs}},
        {"TOTALDISCS", {ID3V2::TPOS(), &S::mapTotalDiscs}},
        {"BAND", {ID3V2::TPE2(), &S::mapText}},
        {"LYRICS", {ID3V2::USLT(), &S::mapText}},
        {"CONDUCTOR", {ID3V2::TPE3(), &S::mapText}},
        {"ENCODING SETTINGS", {ID3V2::TSSE(), &S::mapText}},
        {"ENCODER SETTINGS", {ID3V2::TSSE(), &S::mapText}},
        {"ENCODERSETTINGS", {ID3V2::TSSE(), &S::mapText}},
        {"BPM", {ID3V2::TBPM(), &S::mapText}},
        {"RATING", {ID3V2::POPM(), &S::mapRating}},
        {"COVERARTMIME", {ID3V2::APIC(), &S::mapCoverArtMime}},
        {"COVERART", {ID3V2::APIC(), &S::mapCoverArt}},
    };
}

// Built during static initialization, so static initializers in other files cannot rely on it
// being filled. It is const afterwards, and lookups from several threads need no lock.
const commentTable gVorbisCommentTable = vorbisCommentMap();

// atoi's reading (blanks, sign, digits up to the first other character, 0 without any),
// without its undefined overflow: the result is clamped to 32 bits
std::int32_t readNumber(const uniString::utf8& value)
{
    errno = 0;
    // Reading stops at the first other character: "7/12" gives 7 and "A1" gives 0. A value beyond
    // the range of long comes back as the nearest limit of long, which the checks below then cut
    // to 32 bits.
    const long number = std::strtol(value.charPtr(), nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(number);
}

// T selects the frame's value type; the strings are its fields, so their order in the list
// matters.
template <typename T> void addList(metadata& md, const std::string& frameId, std::vector<uniString::utf8> list)
{
    md.addValue(frameId, std::make_unique<metadata::metaValue<T>>(std::move(list)));
}

// an initializer list would copy its strings; these move
std::vector<uniString::utf8> listOf(uniString::utf8 a)
{
    std::vector<uniString::utf8> list;
    list.push_back(std::move(a));
    return list;
}

std::vector<uniString::utf8> listOf(uniString::utf8 a, uniString::utf8 b)
{
    std::vector<uniString::utf8> list = listOf(std::move(a));
    list.push_back(std::move(b));
    return list;
}

// Counts one item against a limit and tells whether it may be kept.
bool takeCounted(std::size_t& count, std::size_t limit, const std::string& prefix, const char* what)
{
    if (count < limit) {
        ++count;
        return true;
    }
    // The count still grows on a refusal, so the equality holds once only. With a limit of 3 the
    // fourth call finds 3, warns and leaves 4; later calls are refused silently.
    if (count++ == limit)
        metadataLog().warning(prefix + " More than " + std::to_string(limit) + " " + what +
                              ": the rest are not kept");
    return false;
}

// The bytes as valid UTF-8. ASCII (a cover picture's base64) is taken as it is, so the
// one copy made here is the only one; other text is repaired through a second.
uniString::utf8 validText(const unsigned char* bytes, std::size_t length)
{
    uniString::utf8 text(bytes, length);
    for (std::size_t i = 0; i < length; ++i)
        if (bytes[i] >= 0x80)
            return uniString::validUtf8OrLatin1(text);
    return text;
}

// the longest key of the table is shorter; a longer one is not even looked up
constexpr std::size_t kLongestTableKey = 32;

// Only a to z change, whatever the locale; the bytes of multi-byte characters stay as they are.
uniString::utf8 upperKey(const unsigned char* bytes, std::size_t length)
{
    uniString::utf8 key(bytes, length);
    for (auto& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
    return key;
}

} // namespace

const commentTable& vorbisCommentTable()
{
    return gVorbisCommentTable;
}

// Number 3 and total 12 give the single string "3/12". A part that could not be read as a number
// shows up as 0, as in "0/12".
void addPartValue(const std::string& frameId, std::int32_t number, std::int32_t total, metadata& md)
{
    addList<ID3V2::part_t>(md, frameId, {uniString::utf8(std::to_string(number) + "/" + std::to_string(total))});
}

// The fields go in as MIME type, picture type, description and data. Data that is already text is
// moved through, so a large picture is not copied here.
void addPicture(const uniString::utf8& mime, int type, const uniString::utf8& description, uniString::utf8 data,
                bool encode, metadata& md)
{
    std::vector<uniString::utf8> list = listOf(mime, uniString::utf8(std::to_string(type)));
    list.push_back(description);
    list.push_back(encode ? base64Text(data.data(), data.size()) : std::move(data));
    addList<ID3V2::picture_t>(md, ID3V2::APIC(), std::move(list));
}

bool commentMapState::takeComment(const std::string& prefix)
{
    return takeCounted(m_comments, kMaxTagValues, prefix, "comments");
}

// Has its own count, apart from the comments. A COVERART comment is counted by takeComment alone.
bool commentMapState::takePicture(const std::string& prefix)
{
    return takeCounted(m_pictures, kMaxTagPictures, prefix, "pictures");
}

bool commentMapState::mayLogProblem(const std::string& prefix)
{
    if (m_problemsLogged < kMaxLoggedProblems) {
        ++m_problemsLogged;
        return true;
    }
    if (m_problemsLogged++ == kMaxLoggedProblems)
        metadataLog().warning(prefix + " Further comment problems of this file are not logged");
    return false;
}

// Has no "seen" flag, unlike the pair handlers: two ARTIST lines add two values.
void commentMapState::mapText(const std::string&, uniString::utf8 value, const std::string& frameId, metadata& md)
{
    addList<ID3V2::textList>(md, frameId, listOf(std::move(value)));
}

// The first number wins and later ones are ignored. TRACKNUMBER=3 alone adds nothing yet; a
// TOTALTRACKS=12 before or after it makes the pair complete and "3/12" is added once.
void commentMapState::mapTrackNumber(const std::string&, uniString::utf8 value, const std::string& frameId,
                                     metadata& md)
{
    if (trackSeen)
        return;
    trackSeen = true;
    track = readNumber(value);
    if (totalTracksSeen)
        addPartValue(frameId, track, totalTracks, md);
}

// Mirror of mapTrackNumber. Both rows carry the same frame id, so the result does not depend on
// which part comes first.
void commentMapState::mapTotalTracks(const std::string&, uniString::utf8 value, const std::string& frameId,
                                     metadata& md)
{
    if (totalTracksSeen)
        return;
    totalTracksSeen = true;
    totalTracks = readNumber(value);
    if (trackSeen)
        addPartValue(frameId, track, totalTracks, md);
}

// Same pairing as for tracks, with flags and numbers of its own, so disc and track parts never
// mix.
void commentMapState::mapDiscNumber(const std::string&, uniString::utf8 value, const std::string& frameId, metadata& md)
{
    if (discSeen)
        return;
    discSeen = true;
    disc = readNumber(value);
    if (totalDiscsSeen)
        addPartValue(frameId, disc, totalDiscs, md);
}

void commentMapState::mapTotalDiscs(const std::string&, uniString::utf8 value, const std::string& frameId, metadata& md)
{
    if (totalDiscsSeen)
        return;
    totalDiscsSeen = true;
    totalDiscs = readNumber(value);
    if (discSeen)
        addPartValue(frameId, disc, totalDiscs, md);
}

void commentMapState::mapRating(const std::string&, uniString::utf8 value, const std::string& frameId, metadata& md)
{
    const std::int32_t number = readNumber(value);
    // Anything outside 0 to 255 becomes 255: "80" stays 80, while "300" and "-1" both give 255.
    // Text without a leading number gives 0.
    const std::int32_t rating = (number < 0 || number > 255) ? 255 : number;
    addList<ID3V2::popularimeter_t>(md, frameId,
                                    {uniString::utf8(), uniString::utf8(std::to_string(rating)), uniString::utf8()});
}

// Only the first MIME type counts. The picture is added here if its data came earlier, otherwise
// mapCoverArt adds it.
void commentMapState::mapCoverArtMime(const std::string&, uniString::utf8 value, const std::string&, metadata& md)
{
    if (coverArtMimeSeen)
        return;
    coverArtMimeSeen = true;
    coverArtMime = std::move(value);
    // the picture text moves into the value: the state needs it no more
    if (coverArtSeen)
        addPicture(coverArtMime, 3, uniString::utf8("Cover Art"), std::move(coverArt), false, md);
}

void commentMapState::mapCoverArt(const std::string&, uniString::utf8 value, const std::string&, metadata& md)
{
    if (coverArtSeen)
        return;
    coverArtSeen = true;
    coverArt = std::move(value);
    // Moving the data out is harmless because both flags are now set: later cover-art comments
    // return early and finishCommentMapping skips the picture.
    if (coverArtMimeSeen)
        addPicture(coverArtMime, 3, uniString::utf8("Cover Art"), std::move(coverArt), false, md);
}

void mapComment(commentMapState& state, metadata& md, const uniString::utf8& line, const std::string& prefix)
{
    mapComment(state, md, line.data(), line.size(), prefix);
}

void mapComment(commentMapState& state, metadata& md, const unsigned char* line, std::size_t length,
                const std::string& prefix)
{
    const void* found = length ? std::memchr(line, '=', length) : nullptr;
    // A line without '=' is dropped before takeComment, so it does not use up the comment limit.
    if (!found) {
        if (state.mayLogProblem(prefix))
            metadataLog().warning("[FLAC] Bad metadata line in FLAC file " +
                                  logExcerpt(line, length));
        return;
    }
    if (!state.takeComment(prefix))
        return;
    // The first '=' separates, so "TITLE=a=b" has the key TITLE and the value "a=b". An empty
    // value, as in "TITLE=", is passed on like any other.
    const std::size_t equals = static_cast<const unsigned char*>(found) - line;
    // text from files enters the metadata as valid UTF-8
    const uniString::utf8 key = uniString::validUtf8OrLatin1(upperKey(line, equals));
    uniString::utf8 value = validText(line + equals + 1, length - equals - 1);

    if (key.size() <= kLongestTableKey) {
        const auto& table = vorbisCommentTable();
        const auto row = table.find(key.toStdString());
        // The value is moved away only in this branch, which returns; for a key without a row it
        // is still intact for the user text below.
        if (row != table.end()) {
            (state.*(row->second.mapper))(row->first, std::move(value), row->second.frameId, md);
            return;
        }
    }
    // This key has no row on purpose of being kept as a user text under its own name, so it is not
    // reported as unmapped.
    if (key != uniString::utf8("REPLAYGAIN_TRACK_GAIN"))
        state.noteUnmapped(prefix, key);
    addList<ID3V2::userText_t>(md, ID3V2::TXXX(), listOf(key, std::move(value)));
}

void commentMapState::noteUnmapped(const std::string& prefix, const uniString::utf8& key)
{
    if (m_unmappedPrefix.empty())
        m_unmappedPrefix = prefix;
    const std::string shown = logExcerpt(key);
    // The excerpts are compared, not the full keys, so keys that look alike in the log are named
    // once. The list is short enough for a linear search.
    for (const std::string& named : m_unmappedKeys)
        if (named == shown)
            return;
    // Once the list is full, a key not in it is counted at each occurrence, since nothing
    // remembers it.
    if (m_unmappedKeys.size() < kMaxNamedUnmappedKeys)
        m_unmappedKeys.push_back(shown);
    else
        ++m_unmappedUnnamed;
}

// Gives, for example, "[OGG] Keys kept as user texts, not mapped: FOO, BAR". The "and 3 more"
// ending appears only after the list of names has filled up.
void commentMapState::logUnmapped() const
{
    if (m_unmappedKeys.empty())
        return;
    std::string line = m_unmappedPrefix + " Keys kept as user texts, not mapped:";
    for (std::size_t i = 0; i < m_unmappedKeys.size(); ++i)
        line += (i ? ", " : " ") + m_unmappedKeys[i];
    if (m_unmappedUnnamed)
        line += " and " + std::to_string(m_unmappedUnnamed) + " more";
    metadataLog().debug(line);
}

// Call it once per file: the flags are not cleared, so a second call would add the leftover parts
// again.
void finishCommentMapping(commentMapState& state, metadata& md)
{
    // keys a tagger invents are common and harmless: one debug line for the file, not a warning each
    state.logUnmapped();
    // A number without a total is written alone, as "3" with no slash. A total without a number
    // adds nothing.
    if (state.discSeen && !state.totalDiscsSeen)
        addList<ID3V2::part_t>(md, ID3V2::TPOS(), {uniString::utf8(std::to_string(state.disc))});
    if (state.trackSeen && !state.totalTracksSeen)
        addList<ID3V2::part_t>(md, ID3V2::TRCK(), {uniString::utf8(std::to_string(state.track))});
    // Picture data without a MIME type is still kept, with the type left empty. A MIME type
    // without data is dropped.
    if (state.coverArtSeen && !state.coverArtMimeSeen)
        addPicture(uniString::utf8(), 3, uniString::utf8("Cover Art"), std::move(state.coverArt), false, md);
}
