#pragma once
// The replay-gain calculator's view of the station: the playlist manager's queue and head start, and
// the audio decoders behind the calculator's small decoder interface.

#include "metadata/replaygain/replayGainDecoding.h"

replayGainFeed replayGainFeedOfRun();
replayGainDecoderMaker replayGainDecoderMakerOfRun();
