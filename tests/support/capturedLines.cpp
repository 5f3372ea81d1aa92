/*
 * Each query calls the virtual lines() once and filters the returned vector, so a result is a
 * snapshot in capture order that later lines do not change.
 */
#include "tests/support/capturedLines.h"

namespace testSupport {

// The time is left out, so a captured line equals a literal such as {'E', "e"} whenever it
// arrived.
bool operator==(const logLine& a, const logLine& b) { return a.type == b.type && a.text == b.text; }

std::ostream& operator<<(std::ostream& out, const logLine& line) { return out << line.type << ' ' << line.text; }

std::vector<logLine> capturedLines::problems() const
{
    std::vector<logLine> result;
    for (const auto& line : lines())
        if (line.type == 'E' || line.type == 'W')
            result.push_back(line);
    return result;
}

std::vector<std::string> capturedLines::ofType(char type) const
{
    std::vector<std::string> texts;
    for (const auto& line : lines())
        if (line.type == type)
            texts.push_back(line.text);
    return texts;
}

int capturedLines::count(char type, const std::string& text) const
{
    int n = 0;
    for (const auto& line : lines())
        if (line.type == type && line.text == text)
            ++n;
    return n;
}

int capturedLines::countPrefix(const std::string& prefix) const
{
    int n = 0;
    // compare clips to the text's length, so a text shorter than the prefix does not match, and an
    // empty prefix counts every line.
    for (const auto& line : lines())
        if (line.text.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

std::vector<logLine> capturedLines::matching(const std::string& fragment) const
{
    std::vector<logLine> found;
    for (const auto& line : lines())
        if (line.text.find(fragment) != std::string::npos)
            found.push_back(line);
    return found;
}

} // namespace testSupport
