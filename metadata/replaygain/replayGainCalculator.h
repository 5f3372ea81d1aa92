#pragma once
// The replay-gain calculator's thread. This build analyses no files yet: with nothing to do it
// gives the head start at once (playback and the senders wait for it), then waits for the stop flag.

class replayGainCalculator {
public:
    replayGainCalculator() = default;
    replayGainCalculator(const replayGainCalculator&) = delete;
    replayGainCalculator& operator=(const replayGainCalculator&) = delete;

    // the thread body; runs until the stop flag is set
    int operator()();
};
