#pragma once
// The replay-gain head start: playback and the stream senders wait until the replay-gain
// calculator is far enough ahead, or has nothing to do. Set once, it stays set.

// sets the head-start event
void signalReplayGainEvent();
// waits until the event is set; returns false when the stop flag ended the wait first
bool waitReplayGainHeadStart();
bool replayGainHeadStartIsSet();
// clears the event for a new life of the program
void resetReplayGainHeadStart();
