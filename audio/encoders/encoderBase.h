#pragma once
// The common base of the encoders. An encoder made with the register flag registers itself with the
// decoded-data distributor for its own sample rate and channel count; from then on the distributor holds
// every decoded block for it until it has taken it.

#include <atomic>
#include <chrono>
#include <cstdint>

class encoderBase {
public:
    // with registerWithDistributor, registers with gDecodedDataDistributor; std::logic_error while there is
    // none or when already registered; encoderRegistrationError when the distributor cannot build the
    // encoder's feed (unsupported format, delay line too large)
    encoderBase(bool registerWithDistributor, int sampleRate, int channels);
    // unregisters while still registered; never throws
    virtual ~encoderBase();
    encoderBase(const encoderBase&) = delete;
    encoderBase& operator=(const encoderBase&) = delete;

    // opens the codec once; std::runtime_error on failure
    virtual void setup() = 0;
    // encodes the whole input on the caller's thread (length 0 flushes) and returns the encoded bytes
    virtual uint64_t demand_process(const int16_t* input, uint64_t inputBytes, uint8_t* output,
                                    uint64_t capacity) = 0;

    // The exit path of an encoder whose thread ends or whose set-up failed: leaves the distributor so
    // that decoding never waits for it again. Only the first call (or the destructor) unregisters.
    void unregisterFromDistributor();
    bool isRegistered() const { return m_registered.load(); }

    // the audio taken from the distributor whose coded bytes are not in the output ring yet (a part
    // call waiting for the rest, a block being coded or waiting for ring space); read by any thread
    std::chrono::microseconds heldAudio() const;

protected:
    // the encoder thread's count of such audio, in frames of its own rate
    void setHeldFrames(uint64_t frames) { m_heldFrames.store(frames); }

private:
    std::atomic<bool> m_registered{false};
    const uint64_t m_sampleRate;
    std::atomic<uint64_t> m_heldFrames{0};
};
