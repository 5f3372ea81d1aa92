#pragma once
// Vorbis comments (KEY=value) mapped onto ID3v2 frame values. A decoder owns one state
// per file: numbers, totals and cover-art parts wait in it until their partner arrives or
// finishCommentMapping completes them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

class commentMapState {
public:
    // the value is the handler's own: a cover picture moves on instead of being copied
    using handler = void (commentMapState::*)(const std::string& key, uniString::utf8 value,
                                              const std::string& frameId, metadata& md);

    void mapText(const std::string& key, uniString::utf8 value, const std::string& frameId, metadata& md);
    void mapTrackNumber(const std::string& key, uniString::utf8 value, const std::string& frameId, metadata& md);
    void mapTotalTracks(const std::string& key, uniString::utf8 value, const std::string& frameId, metadata& md);
    void mapDiscNumber(const std::string& key, uniString::utf8 value, const std::string& frameId, metadata& md);
    void mapTotalDiscs(const std::string& key, uniString::utf8 value, const std::string& frameId, metadata& md);
    void mapRating(const std::string& key, uniString::utf8 value, const std::string& frameId, metadata& md);
    void mapCoverArtMime(const std::string& key, uniString::utf8 value, const std::string& frameId, metadata& md);
    void mapCoverArt(const std::string& key, uniString::utf8 value, const std::string& frameId, metadata& md);

    // Count one comment or picture of the file; false once kMaxTagValues comments or
    // kMaxTagPictures pictures were taken (the first refusal logs one warning).
    bool takeComment(const std::string& prefix);
    bool takePicture(const std::string& prefix);
    // true for the first kMaxLoggedProblems problems of the file; the next one logs, once,
    // that the rest go unlogged
    bool mayLogProblem(const std::string& prefix);
    // a key without a row (kept as a user text), named in the one debug line logUnmapped gives
    void noteUnmapped(const std::string& prefix, const uniString::utf8& key);
    void logUnmapped() const;

    bool trackSeen = false;
    bool totalTracksSeen = false;
    bool discSeen = false;
    bool totalDiscsSeen = false;
    bool coverArtMimeSeen = false;
    bool coverArtSeen = false;
    std::int32_t track = 0;
    std::int32_t totalTracks = 0;
    std::int32_t disc = 0;
    std::int32_t totalDiscs = 0;
    uniString::utf8 coverArtMime;
    uniString::utf8 coverArt;

private:
    std::size_t m_comments = 0;
    std::size_t m_pictures = 0;
    std::size_t m_problemsLogged = 0;
    std::string m_unmappedPrefix;
    std::vector<std::string> m_unmappedKeys; // distinct, as logged
    std::size_t m_unmappedUnnamed = 0;
};

// the unmapped keys one file's debug line names; the others are counted
constexpr std::size_t kMaxNamedUnmappedKeys = 20;

// the comment warnings one file may log before the rest go unlogged
constexpr std::size_t kMaxLoggedProblems = 20;

struct commentMapping {
    std::string frameId;
    commentMapState::handler mapper;
};

// upper-case comment key -> frame and handler; filled before main runs
using commentTable = std::map<std::string, commentMapping>;
const commentTable& vorbisCommentTable();

// One KEY=value line. Keys are upper-cased; keys without a row become TXXX. The prefix
// ("[FLAC]" or "[OGG]") opens the warning of an unmappable key.
void mapComment(commentMapState& state, metadata& md, const uniString::utf8& line, const std::string& prefix);
// the same over the bytes of a line as the library holds them, without a copy of the line
void mapComment(commentMapState& state, metadata& md, const unsigned char* line, std::size_t length,
                const std::string& prefix);
void finishCommentMapping(commentMapState& state, metadata& md);

// TRCK or TPOS as "number/total"
void addPartValue(const std::string& frameId, std::int32_t number, std::int32_t total, metadata& md);
// APIC; with encode the data bytes are written as base64, else taken as the text they are
void addPicture(const uniString::utf8& mime, int type, const uniString::utf8& description, uniString::utf8 data,
                bool encode, metadata& md);
