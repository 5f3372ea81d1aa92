#pragma once
// The intro and backup files of a framed 2.1 endpoint on their way to the server. A file is queued,
// announced, sent in chunks and then kept under its kind, so that after a reconnection the server
// gets it again (intro first, then backup, then whatever waits). A clear request (no file) is sent
// and kept the same way and releases the file of its kind. Every file held here is a temporary
// file that this object owns: releasing it closes and deletes it.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "base/threads/mutex.h"

class zintSpecialFiles {
public:
    static constexpr int32_t backupKind = 0;
    static constexpr int32_t introKind = 1;

    // "backup", "intro"; std::runtime_error "Unknown special file type N" for any other
    static std::string kindName(int32_t kind);

    // released is told the name of every temporary file just before it is deleted
    explicit zintSpecialFiles(std::function<void(const std::string& name)> released = nullptr);
    ~zintSpecialFiles();
    zintSpecialFiles(const zintSpecialFiles&) = delete;
    zintSpecialFiles& operator=(const zintSpecialFiles&) = delete;

    // takes the file and its temporary file
    void add(FILE* file, const std::string& name, int32_t kind);
    void addClear(int32_t kind);

    struct step {
        enum what_t { nothing, announce, clear, chunk } what = nothing;
        int32_t kind = 0;
        std::string kindName;
        int64_t length = 0;   // of an announcement
        std::string bytes;    // of a chunk
        bool finished = false; // the chunk was the file's last
        std::string failure;  // the head was dropped for this
    };
    // The next thing to send, chunks at most maxPayload bytes. A file that cannot be read or is
    // empty is dropped with the reason in failure.
    step next(std::size_t maxPayload);
    // the server refused the announcement of the file at the head: it goes
    void refusedAnnouncement();
    // the connection ended: what the server had is queued again, in front
    void requeueAfterDisconnect();

    std::size_t queued();
    bool transferring();

private:
    struct entry {
        FILE* file = nullptr;
        std::string name;
        int32_t kind = 0;
    };
    void release(entry& e);
    void finishHead();
    void dropHead();
    step announceHead();

    std::function<void(const std::string&)> m_released;
    Wexo_namespace::mutex m_lock;
    std::deque<entry> m_queue;
    std::map<int32_t, entry> m_transferred;
    int64_t m_transferPos = -1;
    int64_t m_transferLength = -1;
};
