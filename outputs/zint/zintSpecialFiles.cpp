/*
 * Hands out queued files and clear requests one step at a time, through repeated calls of next. An
 * entry stays at the head of the queue while it is announced and read; m_transferPos tells the
 * stage: -1 for no transfer, 0 once announced, then the bytes read so far. Finished entries move
 * to m_transferred, one per kind, and requeueAfterDisconnect puts them back. The public methods
 * that touch the queue take m_lock, while release, finishHead, dropHead and announceHead expect it
 * to be held.
 */
#include "outputs/zint/zintSpecialFiles.h"

#include <cerrno>
#include <stdexcept>
#include <unistd.h>

#include "base/threads/stackLock.h"

std::string zintSpecialFiles::kindName(int32_t kind)
{
    if (kind == backupKind)
        return "backup";
    if (kind == introKind)
        return "intro";
    throw std::runtime_error("Unknown special file type " + std::to_string(kind));
}

zintSpecialFiles::zintSpecialFiles(std::function<void(const std::string&)> released) : m_released(std::move(released))
{
}

zintSpecialFiles::~zintSpecialFiles()
{
    stackLock guard(m_lock);
    for (auto& e : m_queue)
        release(e);
    for (auto& kept : m_transferred)
        release(kept.second);
}

void zintSpecialFiles::release(entry& e)
{
    if (e.file)
        std::fclose(e.file);
    e.file = nullptr;
    // A clear request has neither file nor name, so nothing is reported or deleted for it.
    if (!e.name.empty()) {
        if (m_released)
            m_released(e.name);
        ::unlink(e.name.c_str());
    }
    e.name.clear();
}

void zintSpecialFiles::add(FILE* file, const std::string& name, int32_t kind)
{
    stackLock guard(m_lock);
    m_queue.push_back(entry{file, name, kind});
}

void zintSpecialFiles::addClear(int32_t kind)
{
    stackLock guard(m_lock);
    m_queue.push_back(entry{nullptr, std::string(), kind});
}

void zintSpecialFiles::finishHead()
{
    // Copied before the pop destroys the queued entry. The copy carries the FILE pointer on, so
    // the file keeps a single owner.
    entry head = m_queue.front();
    m_queue.pop_front();
    auto kept = m_transferred.find(head.kind);
    if (kept != m_transferred.end()) {
        // The older file of this kind is deleted only now, when its successor has been read to the
        // end or a clear has been handed out. A clear is then kept in its place.
        release(kept->second);
        kept->second = head;
    } else {
        m_transferred.emplace(head.kind, head);
    }
    m_transferPos = m_transferLength = -1;
}

void zintSpecialFiles::dropHead()
{
    m_transferPos = m_transferLength = -1;
    if (m_queue.empty())
        return;
    release(m_queue.front());
    m_queue.pop_front();
}

zintSpecialFiles::step zintSpecialFiles::announceHead()
{
    entry& head = m_queue.front();
    if (std::fflush(head.file) != 0)
        throw std::runtime_error("Attempt to flush file " + head.name + " caused and error " + std::to_string(errno));
    if (std::fseek(head.file, 0, SEEK_END) != 0)
        throw std::runtime_error("Attempt to seek file " + head.name + " to the end caused an error " +
                                 std::to_string(errno));
    const long length = std::ftell(head.file);
    if (length < 0)
        throw std::runtime_error("Attempt to get file length for file " + head.name + " failed with error " +
                                 std::to_string(errno));
    if (length == 0)
        throw std::runtime_error("Length of file " + head.name + " is zero");
    // Also lets a file whose transfer broke off start again from its first byte.
    if (std::fseek(head.file, 0, SEEK_SET) != 0)
        throw std::runtime_error("Attempt to seek file " + head.name + " to the beginning caused an error " +
                                 std::to_string(errno));
    step s;
    s.what = step::announce;
    s.kind = head.kind;
    s.kindName = kindName(head.kind);
    s.length = length;
    // Set after kindName, which throws for an unknown kind, so a failed announcement leaves no
    // transfer begun.
    m_transferLength = length;
    m_transferPos = 0;
    return s;
}

zintSpecialFiles::step zintSpecialFiles::next(std::size_t maxPayload)
{
    stackLock guard(m_lock);
    try {
        if (m_transferPos != -1) {
            if (m_queue.empty())
                throw std::runtime_error(std::string("specialFileCheck") +
                                         " Fatal internal error, somehow the special file queue got cleared mid-file");
            entry& head = m_queue.front();
            // With 40000 bytes and a maxPayload of 16377 the chunks are 16377, 16377 and 7246
            // bytes. maxPayload must be above 0, or the position would not move.
            const std::size_t k =
                static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(maxPayload), m_transferLength - m_transferPos));
            step s;
            s.what = step::chunk;
            s.kind = head.kind;
            s.kindName = kindName(head.kind);
            s.bytes.resize(k);
            if (std::fread(&s.bytes[0], 1, k, head.file) != k)
                throw std::runtime_error("I/O error reading from file " + head.name);
            m_transferPos += static_cast<int64_t>(k);
            if (m_transferPos == m_transferLength) {
                s.finished = true;
                // Pops the entry that head refers to, so head must not be used after this.
                finishHead();
            }
            return s;
        }
        if (m_queue.empty())
            return step{};
        if (!m_queue.front().file) {
            step s;
            s.what = step::clear;
            s.kind = m_queue.front().kind;
            s.kindName = kindName(s.kind);
            finishHead();
            return s;
        }
        return announceHead();
    } catch (const std::exception& e) {
        // Whatever failed, the head goes, so a bad file is not tried again on the next call. The
        // step returned has what at nothing and only the reason filled in.
        dropHead();
        step s;
        s.failure = e.what();
        return s;
    }
}

void zintSpecialFiles::refusedAnnouncement()
{
    stackLock guard(m_lock);
    // 0 means announced with no chunk read yet. After a clear the position is -1, so its refusal
    // does not drop the entry waiting behind it.
    if (m_transferPos == 0)
        dropHead();
}

void zintSpecialFiles::requeueAfterDisconnect()
{
    stackLock guard(m_lock);
    // The map runs in order of kind, so backup (0) is pushed first and intro (1) lands in front of
    // it. An interrupted file is still in the queue and is announced anew once the position is
    // reset.
    for (auto& kept : m_transferred)
        m_queue.push_front(kept.second);
    m_transferred.clear();
    m_transferPos = m_transferLength = -1;
}

std::size_t zintSpecialFiles::queued()
{
    stackLock guard(m_lock);
    return m_queue.size();
}

bool zintSpecialFiles::transferring()
{
    stackLock guard(m_lock);
    return m_transferPos != -1;
}
