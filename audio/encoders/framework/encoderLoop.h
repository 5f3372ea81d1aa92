#pragma once
// The thread body every endpoint encoder shares: until the stop flag, wait for PCM from the
// distributor, hand it to the codec, and write what the codec codes into the output ring, waiting
// for room. A codec supplies only its own steps (how much PCM it takes, when it codes, what it does
// after a block); the waits, the hand-over and the held-audio count live here once.

#include <cstdint>
#include <functional>
#include <string>

class encoderBase;
class lockedRingBuffer;

// what one pass of the loop waited for and took
struct encoderPass {
    uint64_t inputWaits = 0;
    uint64_t loadedBytes = 0; // the PCM the distributor held when the pass took some; 0 when it took none
    uint64_t outputWaits = 0;
};

class encoderCodecSteps {
public:
    virtual ~encoderCodecSteps() = default;
    // the codec wants more PCM before it codes again
    virtual bool needsPcm() const = 0;
    // how many 16-bit samples of the available bytes it takes now
    virtual uint32_t pcmSamplesWanted(uint64_t availableBytes) const = 0;
    // where those samples go, as floats
    virtual float* pcmTarget() = 0;
    // records the samples taken; the frames of audio the codec holds uncoded now
    virtual uint64_t tookPcm(uint32_t samples) = 0;
    // it holds enough to code
    virtual bool readyToCode() const = 0;
    // codes what it holds into output; the bytes coded (0 while the codec fills its delay)
    virtual uint32_t code(uint8_t* output, uint32_t capacity, const encoderPass& pass) = 0;
    // after the coded bytes are in the ring
    virtual void coded(uint32_t bytes, const encoderPass& pass) { (void)bytes, (void)pass; }
    // the text thrown when the ring takes less than it said it had room for
    virtual std::string ringWriteFailure() const = 0;
};

namespace encoderLoop {

// Runs the loop until the stop flag (or until a wait ends at the stop); throws what the codec throws.
void run(encoderBase& encoder, lockedRingBuffer& ring, encoderCodecSteps& codec, uint32_t outputBytes,
         const std::function<void(uint64_t)>& setHeldFrames);

// The thread body's frame: runs body, hands a failure's text to failed (nullptr for an exception that
// is no std::exception), then calls ended. Never throws.
int guarded(const std::function<void()>& body, const std::function<void(const char* what)>& failed,
            const std::function<void()>& ended);

} // namespace encoderLoop
