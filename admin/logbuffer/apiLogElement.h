#pragma once
// The log output that feeds the admin interface's log view: every line the logger writes also goes
// into the current apiLogBuffer.

#include <memory>

#include "admin/logbuffer/apiLogBuffer.h"
#include "base/logging/logger.h"

class apiLogElement : public Wexo_logger::logger::element {
public:
    explicit apiLogElement(std::shared_ptr<apiLogBuffer> buffer) : m_buffer(std::move(buffer)) {}

    void log(const Wexo_logger::message& record) override { m_buffer->add(record); }
    void detach() override {}

    const std::shared_ptr<apiLogBuffer>& buffer() const { return m_buffer; }

private:
    std::shared_ptr<apiLogBuffer> m_buffer;
};

// Adds a log buffer output to gLogger's logger unless that logger holds one already, so a logger
// whose file output is replaced keeps exactly one; the logger's buffer becomes the current one. Call
// only while the logger thread is stopped. When adding fails, no buffer is current and the failure
// goes on to the caller.
void createApiLogElement();

// the buffer the log view reads; null while none was created
std::shared_ptr<apiLogBuffer> currentApiLogBuffer();
