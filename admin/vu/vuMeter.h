#pragma once
// The VU meter module: the levels of every decoded block, the level stream (/vu.bin) and the two
// image pushes (/vumeterleft, /vumeterright). The audio's calls never wait for a client.

#include <cstdint>
#include <string>

#include "admin/vu/vuImagePair.h"

// null while no VU images are configured
extern vuImagePair* gVUImages;

// the meter levels of one block of interleaved PCM, 0 to 102 (0 for silence or an empty block; mono
// gives right 0; a block of more channels without one whole pair gives 0 and 0)
void computeLevels(int sampleRate, int channels, const int16_t* samples, uint64_t sampleCount, int& left,
                   int& right);
// hands both levels to every level-stream client; right is -1 for mono
void vuPublishLevels(int left, int right);
// stores both levels for the VU images (negative values as 0)
void vuSetImageLevels(vuImagePair& pair, int left, int right);

// a level stream on a socket handed over by /vu.bin (owned from the call on)
void vuStartLevelStream(int periodMs, int socket);
void vuEnable();
// disables the module, stops and frees every level-stream client
void vuShutdown();

void vuReloadImages(vuImagePair& pair, const std::string& directory, const std::string& suffix,
                    const std::string& mimeType);
void vuResetImageClients(vuImagePair& pair);
void vuAttachLeft(vuImagePair& pair, int socket);
void vuAttachRight(vuImagePair& pair, int socket);
