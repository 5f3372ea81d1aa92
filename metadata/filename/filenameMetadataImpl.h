#pragma once
// The compiled form of a file-name pattern: a list of elements matched against the
// name's code points in reverse order (index 0 is the name's last code point).

#include <list>
#include <memory>

#include "metadata/filename/filenameMetadata.h"

class filenameMetadata::impl {
public:
    // [start, end) in the reversed name; not found is [n, n)
    struct range {
        std::size_t start;
        std::size_t end;
    };

    class parseState;
    using stateList = std::list<std::unique_ptr<parseState>>;

    class parseState {
    public:
        virtual ~parseState() = default;
        virtual range locate(const uniString::utf32& reversed, std::size_t from, std::size_t end);
        virtual void captureRange(const uniString::utf32& reversed, range match);
        virtual void emitTokens(tokenMap& tokens) const;
        virtual uniString::utf8 describe() const = 0;
        virtual void clearCapture();
        virtual bool isOptional() const;
        virtual bool isSearchable() const;
    };

    class parseState_fixed;
    class parseState_stringSymbol;
    class parseState_digits;
    class parseState_year;
    class parseState_optional;

    void compile(const uniString::utf8& pattern);
    void match(const uniString::utf8& name);

    uniString::utf32 m_pattern;
    uniString::utf32 m_name;
    tokenMap m_tokens;
    stateList m_states;
};
