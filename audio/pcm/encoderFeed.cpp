#include "audio/pcm/encoderFeed.h"

encoderFeed::encoderFeed(int64_t fadeSeconds, int sampleRate, int channels)
    : fader(fadeSeconds, sampleRate, channels),
      converter(44100, 2, sampleRate, channels),
      // left uninitialised: only bytes written by the distributor are ever read
      block(new uint8_t[blockCapacity]),
      readPtr(block.get())
{
}
