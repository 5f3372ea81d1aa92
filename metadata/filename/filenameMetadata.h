#pragma once
// Tag values taken out of a file name by an operator's pattern such as "*/%R - %N.*".
//
// %A album, %R artist, %N title, %G genre, %Y four-digit year, %# digits (not stored),
// %% a literal '%', * any text (not stored), [ ... ] an optional part (not nested);
// everything else is literal. The name is matched from its end towards its start.

#include <map>
#include <memory>

#include "base/text/unicode/uniString.h"

class filenameMetadata {
public:
    using tokenMap = std::map<uniString::utf8, uniString::utf8>;

    filenameMetadata();
    ~filenameMetadata();
    filenameMetadata(const filenameMetadata&) = delete;
    filenameMetadata& operator=(const filenameMetadata&) = delete;

    // Throws std::runtime_error with the compile message, or uniString::badUnicodeData.
    void setPattern(const uniString::utf8& pattern);
    // On success replaces the tokens. Throws std::runtime_error with the match message,
    // or uniString::badUnicodeData for a name that is not UTF-8.
    void parse(const uniString::utf8& name);

    const tokenMap& getTokens() const;
    std::size_t countTokens() const;
    // an absent frame id is inserted with an empty text
    uniString::utf8& operator[](const uniString::utf8& frameId);
    void deleteToken(const uniString::utf8& frameId);

    class impl;

private:
    impl& checkedImpl(const char* operation) const;

    std::unique_ptr<impl> m_impl;
};
