#pragma once
// What is kept of a command's output: at most a number of bytes and of lines. Once either bound is
// reached the rest is dropped; a line the byte bound cut is dropped whole, since a cut line would name
// a file the command never meant.

#include <cstddef>
#include <string>

class boundedOutput {
public:
    boundedOutput(std::size_t maxBytes, std::size_t maxLines);

    void take(const char* data, std::size_t size);

    // keeps only the whole lines: for a command that was ended, whose last line may be cut
    void dropPartialLine();

    const std::string& text() const { return m_text; }
    // some output was dropped
    bool overflowed() const { return m_overflowed; }

private:
    std::size_t m_maxBytes;
    std::size_t m_maxLines;
    std::string m_text;
    std::size_t m_lines = 0;
    bool m_full = false;
    bool m_overflowed = false;
};
