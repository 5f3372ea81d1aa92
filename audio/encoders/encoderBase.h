#pragma once
// The common base of the encoders. An encoder made with the register flag registers itself with the
// decoded-data distributor for its own sample rate and channel count; from then on the distributor holds
// every decoded block for it until it has taken it.

#include <atomic>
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

private:
    std::atomic<bool> m_registered{false};
};
