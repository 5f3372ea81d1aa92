#pragma once
// A reader of one relayed stream's layout, stepped by the relay thread: one step does one receive from
// the socket and hands on what it got.

#include <string>

struct relayStepResult {
    bool wantRead = false; // wait until the socket is readable before the next step
    bool failed = true;    // the attempt ends with message
    std::string message = "Action not set";

    static relayStepResult read() { return relayStepResult{true, false, std::string()}; }
    static relayStepResult failure(const std::string& text) { return relayStepResult{false, true, text}; }
};

class relayStreamReader {
public:
    virtual ~relayStreamReader() = default;
    // never throws: a failure is a failed result
    virtual relayStepResult timeSlice(int socket) = 0;
};
