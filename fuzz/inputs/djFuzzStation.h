#pragma once
// The station a DJ protocol under fuzzing logs in to: one DJ account "dj" with password "pw",
// enabled, and the DJ ring the stream is written to.

#include "audio/decoders/live/inputRings.h"
#include "base/buffers/lockedRingBuffer.h"
#include "fuzz/support/quietLogger.h"
#include "programming/dj/djMgr.h"

struct djFuzzStation {
    djFuzzStation() : ring(1 << 20)
    {
        installQuietLogger();
        djMgr::accounts_t accounts;
        accounts[uniString::utf8("dj")] = djInfo(1, uniString::utf8("dj"), uniString::utf8("pw"));
        manager.setDJs(accounts);
        manager.enableDJ(uniString::utf8("dj"), false);
        gDjMgr = &manager;
        gDjRing = &ring;
    }
    djMgr manager;
    lockedRingBuffer ring;
};
