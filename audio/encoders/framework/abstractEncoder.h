#pragma once
// A running endpoint encoder as the source and endpoint manager holds it.

#include <chrono>
#include <cstdint>
#include <string>

class lockedRingBuffer;

class abstractEncoder {
public:
    // opens the codec before the thread starts, so that the stream's real bit rate is known; the thread
    // then finds it open. std::runtime_error when the codec refuses the settings
    virtual void setup() = 0;
    // "thread::start() - Already exists" on a second start
    // the thread is named for top -H and perf ("enc:N" for endpoint N)
    virtual void startThread(const std::string& name) = 0;
    void startThread() { startThread("enc"); }
    // the caller sets the global stop flag first
    virtual void joinThread() = 0;
    // the encoded stream; the encoder thread is its only writer
    virtual lockedRingBuffer& outputRing() = 0;
    // bits per second: after setup the rate the codec really codes, before it the configured one
    virtual uint32_t bitRate() const = 0;
    // the audio the codec holds before its output, known after setup (zero before)
    virtual std::chrono::microseconds codecDelay() const = 0;
    // the audio the encoder took but has not coded into its ring yet; changes block by block
    virtual std::chrono::microseconds heldAudio() const = 0;
    virtual ~abstractEncoder() = default;
};
