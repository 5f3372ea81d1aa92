#pragma once
// The capture thread over one opened and set-up device. It hands the capture ring whole frames only,
// keeps a trailing partial frame for the next read, and drops what does not fit (the newest audio).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture/capture.h"
#include "audio/capture/lostAudioReport.h"
#include "audio/capture/openCaptureDevice.h"
#include "base/threads/thread.h"

class capture::impl : public Tthread<vthread_stub> {
public:
    // opens and sets up the device; throws std::runtime_error with the failure's text
    impl(std::unique_ptr<captureDevice> device, const std::string& path, const std::string& input,
         int32_t sampleRate, int32_t channels, std::function<bool()> djOnAir);
    // ends and joins the thread before the device closes
    ~impl() override;

    int operator()() override;
    void clearRunFlag() { m_running = false; }
    // true once the thread ended by itself (a read error)
    bool ended() const { return m_ended.load(); }

    // the longest a read waits for data, so that a stop is seen this soon
    static constexpr int readWaitMs = 100;
    // the pause after a read that gave nothing, so that such a device is not read in a busy loop
    static constexpr int emptyReadPauseMs = 10;
    // reads that give nothing for this long mean a device at its end or gone: a read error
    static constexpr std::chrono::milliseconds longestEmptyReads{2000};
    static constexpr std::size_t maxReadBytes = 4096;

private:
    void setUp();
    void store(const uint8_t* bytes, std::size_t count);
    void reportLoss(uint64_t bytes);
    // the end of the thread on a read error: the air goes back, the device closes
    void endOnError(const std::string& text);

    const std::string m_path;
    const std::string m_input;
    const int32_t m_sampleRate;
    const int32_t m_channels;
    const int32_t m_bitsPerSample = 16;
    const std::size_t m_frameBytes;
    const std::function<bool()> m_djOnAir;
    openCaptureDevice m_device;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_ended{false};
    lostAudioReport m_lost;
};
