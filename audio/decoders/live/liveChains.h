#pragma once
// The locked entries of the DSP chains as PCM sinks: each runs the block through its source's chain
// into the decoded-data distributor. The live decoders hand their PCM here, the decode thread's file
// sink the playlist file's; the result carries no meaning.

#include <cstdint>

int32_t playlistChainEntry(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);
int32_t djChainEntry(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);
int32_t relayChainEntry(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);
int32_t captureChainEntry(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);
