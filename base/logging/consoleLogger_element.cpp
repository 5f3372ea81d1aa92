/*
 * Formats each record as one line and hands it unbuffered to one of two descriptors chosen by
 * record type. The descriptors are borrowed: nothing here opens or closes them.
 */
#include "base/logging/consoleLogger_element.h"

#include <unistd.h>

#include <stdexcept>

namespace Wexo_logger {

consoleLogger_element::consoleLogger_element(const uniString::utf8& name) : consoleLogger_element(name, 1, 2) {}

consoleLogger_element::consoleLogger_element(const uniString::utf8& name, int outputDescriptor, int errorDescriptor)
    : m_outputDescriptor(outputDescriptor), m_errorDescriptor(errorDescriptor), m_name(name) {}

void consoleLogger_element::log(const message& m) {
    // Only type 'E' goes to the error descriptor; warnings share the output descriptor with info
    // and debug records.
    const int descriptor = m.type() == message::errorType ? m_errorDescriptor : m_outputDescriptor;
    const uniString::utf8 line = formatLine(m);
    if (descriptor == -1 || ::write(descriptor, line.data(), line.size()) == -1)
        throw std::runtime_error("virtual void Wexo_logger::consoleLogger_element::log(const Wexo_logger::message&)"
                                 " Error writing to console");
}

} // namespace Wexo_logger
