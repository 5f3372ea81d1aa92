#pragma once
// The DJ side of a station for the DJ protocol tests: a DJ manager with enabled accounts, the DJ ring
// and the recordings folder, each installed for the test's scope.

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoders/live/inputRings.h"
#include "base/buffers/lockedRingBuffer.h"
#include "config/config.h"
#include "programming/dj/djMgr.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/tempFolder.h"

namespace djTests {

struct account {
    const char* name;
    std::string password;
    int32_t priority;
    bool archive;
};

class djStation {
public:
    explicit djStation(const std::vector<account>& accounts, uint32_t ringSize = 1 << 20)
        : ring(ringSize), m_manager(gDjMgr, &manager), m_ring(gDjRing, &ring)
    {
        djMgr::accounts_t list;
        for (const account& a : accounts)
            list[uniString::utf8(a.name)] = djInfo(a.priority, uniString::utf8(a.name), uniString::utf8(a.password));
        manager.setDJs(list);
        for (const account& a : accounts)
            manager.enableDJ(uniString::utf8(a.name), a.archive);
        gOptions.setOptions({{"djbroadcasts", recordings.path()}, {"autodumpsourcetime", "2"}});
    }
    ~djStation() { gOptions.setOptions({{"djbroadcasts", VANDREL_DEFAULT_DJ_BROADCASTS}, {"autodumpsourcetime", "30"}}); }

    std::string ringBytes()
    {
        std::string bytes(ring.size(), '\0');
        bytes.resize(ring.read(&bytes[0], static_cast<uint32_t>(bytes.size())));
        return bytes;
    }
    // the paths of the files in the recordings folder, in name order
    std::vector<std::string> recordingFiles() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(recordings.path().c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(recordings.path() + "/" + e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string onAir() const
    {
        uniString::utf8 name;
        return gDjMgr && onAirDJName(name) ? name.toStdString() : std::string();
    }

    testSupport::tempFolder recordings;
    djMgr manager;
    lockedRingBuffer ring;

private:
    testSupport::scopedGlobal<djMgr> m_manager;
    testSupport::scopedGlobal<lockedRingBuffer> m_ring;
};

} // namespace djTests
