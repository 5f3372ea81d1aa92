#pragma once
// The VU meter module as the audio path sees it: levels of every decoded block for the level stream
// and the VU images. This build carries no meter output yet, so the levels go nowhere.

#include <cstdint>

// a pair of VU image sets; exists only while VU images are configured
class vuImagePair {};

// null while no VU images are configured
extern vuImagePair* gVUImages;

// the meter levels of one block (0 for silence or an empty block; mono gives right 0)
void computeLevels(int sampleRate, int channels, const int16_t* samples, uint64_t sampleCount, int& left,
                   int& right);
// hands both levels to every level-stream client; right is -1 for mono
void vuPublishLevels(int left, int right);
// stores both levels for the VU images (negative values as 0)
void vuSetImageLevels(vuImagePair& pair, int left, int right);
