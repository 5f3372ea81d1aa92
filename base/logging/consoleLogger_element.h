#pragma once
// Log lines on the console: error records to standard error, all others to standard output.

#include "base/logging/logger_element.h"
#include "base/logging/message.h"
#include "base/text/unicode/uniString.h"

namespace Wexo_logger {

class consoleLogger_element : public logger_element<message> {
public:
    explicit consoleLogger_element(const uniString::utf8& name);
    // the same output on other descriptors
    consoleLogger_element(const uniString::utf8& name, int outputDescriptor, int errorDescriptor);

    // one write() per line; throws "... Error writing to console" when the descriptor is -1 or write fails
    void log(const message& m) override;
    void detach() override {}

    const uniString::utf8& name() const { return m_name; }

private:
    int m_outputDescriptor;
    int m_errorDescriptor;
    uniString::utf8 m_name;
};

} // namespace Wexo_logger
