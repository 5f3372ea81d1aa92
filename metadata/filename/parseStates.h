/*
 * Declares the states a file-name pattern is compiled into, each a parseState that overrides just
 * the steps it needs. The matching steps work on reversed UTF-32 text: locate is given the text
 * with two positions and returns a range, and captureRange takes such a range. States that keep
 * text hold it in a member between captureRange and emitTokens, and clearCapture empties it. The
 * optional state nests a list of further states.
 */
#pragma once
// The elements of a compiled file-name pattern.

#include "metadata/filename/filenameMetadataImpl.h"

class filenameMetadata::impl::parseState_fixed : public filenameMetadata::impl::parseState {
public:
    explicit parseState_fixed(const uniString::utf32& text) : m_text(text) {}
    range locate(const uniString::utf32& reversed, std::size_t from, std::size_t end) override;
    uniString::utf8 describe() const override;
    bool isSearchable() const override { return true; }

private:
    uniString::utf32 m_text;
};

// a named symbol (%A, %R, %N, %G) or, with an empty frame id, the wildcard *
class filenameMetadata::impl::parseState_stringSymbol : public filenameMetadata::impl::parseState {
public:
    explicit parseState_stringSymbol(const uniString::utf8& frameId) : m_frameId(frameId) {}
    void captureRange(const uniString::utf32& reversed, range match) override;
    void emitTokens(tokenMap& tokens) const override;
    uniString::utf8 describe() const override;
    // Empties the captured text and leaves the frame id, which belongs to the pattern, so the
    // object can serve for another name.
    void clearCapture() override { m_captured.clear(); }

private:
    uniString::utf8 m_frameId;
    uniString::utf32 m_captured;
};

// Has no member and overrides neither captureRange nor emitTokens, so it keeps nothing of its own
// from a match.
class filenameMetadata::impl::parseState_digits : public filenameMetadata::impl::parseState {
public:
    range locate(const uniString::utf32& reversed, std::size_t from, std::size_t end) override;
    uniString::utf8 describe() const override;
};

class filenameMetadata::impl::parseState_year : public filenameMetadata::impl::parseState {
public:
    range locate(const uniString::utf32& reversed, std::size_t from, std::size_t end) override;
    void captureRange(const uniString::utf32& reversed, range match) override;
    void emitTokens(tokenMap& tokens) const override;
    uniString::utf8 describe() const override;
    void clearCapture() override { m_captured.clear(); }
    bool isSearchable() const override { return true; }

private:
    uniString::utf32 m_captured;
};

class filenameMetadata::impl::parseState_optional : public filenameMetadata::impl::parseState {
public:
    // The reference is mutable: the nested states are added through it after construction.
    stateList& children() { return m_states; }

    range locate(const uniString::utf32& reversed, std::size_t from, std::size_t end) override;
    void captureRange(const uniString::utf32& reversed, range match) override;
    void emitTokens(tokenMap& tokens) const override;
    uniString::utf8 describe() const override;
    void clearCapture() override;
    bool isOptional() const override { return true; }
    bool isSearchable() const override;

private:
    stateList m_states;
};
