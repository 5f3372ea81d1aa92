#pragma once
// The text a failing action throws, for tests that check the exact text. Header-only.

#include <stdexcept>
#include <string>

namespace testSupport {

// what() of the E the action throws, or "" when it throws nothing; anything not an E is not caught,
// so a failure of the wrong kind still fails the test
template <class E = std::runtime_error, class F>
std::string failureText(F&& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

} // namespace testSupport
