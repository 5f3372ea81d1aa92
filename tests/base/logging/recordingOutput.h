#pragma once
// A log output that keeps what it was given, for tests. The record is shared, so it can be read
// after the logger that owned the output is gone.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/logging/logger_element.h"
#include "base/logging/message.h"

struct outputRecord {
    std::mutex lock;
    std::vector<std::string> lines;   // what log received, formatted
    std::vector<std::string> reports; // what logNoThrow received, formatted
    int rotations = 0;
    int detaches = 0;

    std::vector<std::string> linesCopy() {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
    bool hasLineWith(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

class recordingOutput : public Wexo_logger::logger_element<Wexo_logger::message> {
public:
    explicit recordingOutput(std::shared_ptr<outputRecord> record, bool failing = false)
        : m_record(std::move(record)), m_failing(failing) {}

    void log(const Wexo_logger::message& m) override {
        if (m_failing) throw std::runtime_error("recording output refuses");
        std::lock_guard<std::mutex> hold(m_record->lock);
        m_record->lines.push_back(Wexo_logger::formatLine(m).toStdString());
    }
    void logNoThrow(const Wexo_logger::message& m) override {
        std::lock_guard<std::mutex> hold(m_record->lock);
        m_record->reports.push_back(Wexo_logger::formatLine(m).toStdString());
    }
    void detach() override {
        std::lock_guard<std::mutex> hold(m_record->lock);
        ++m_record->detaches;
    }
    void rotate() override {
        std::lock_guard<std::mutex> hold(m_record->lock);
        ++m_record->rotations;
    }

private:
    std::shared_ptr<outputRecord> m_record;
    bool m_failing;
};
