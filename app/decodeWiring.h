#pragma once
// The decode thread's surface bound to the objects of the current run: the playlist manager, the
// source and endpoint manager, the stall manager, the DJ manager, the relay, the distributor and the
// DSP manager. The distributor and DSP manager are taken as they are when this is called.

#include "audio/decodethread/decodeSurface.h"

decodeSurface decodeSurfaceOfRun();

// the playlist manager of the run (gPlaylistMgr), asked anew at every call
playlistAccess playlistManagerAccess();
