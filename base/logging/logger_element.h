#pragma once
// The interface of one log output. Only the logger thread calls an output, so outputs need no lock.

namespace Wexo_logger {

template <class T>
class logger_element {
public:
    virtual ~logger_element() = default;

    // writes one record; throws std::runtime_error on failure
    virtual void log(const T& record) = 0;
    // log, with every failure swallowed: a failing output must not loop on the report of its own failure
    virtual void logNoThrow(const T& record) {
        try {
            log(record);
        } catch (...) {
        }
    }
    // called by the logger just before it deletes the output
    virtual void detach() = 0;
    virtual void rotate() {}
};

} // namespace Wexo_logger
