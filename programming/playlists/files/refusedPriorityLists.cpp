/*
 * Remembers refused lists by path, together with the modification time and size they had when
 * refused. A later check compares those values with a fresh stat, so an edited list counts as new
 * without an explicit call.
 */
#include "programming/playlists/files/refusedPriorityLists.h"

#include <iterator>

refusedPriorityLists::signature refusedPriorityLists::signatureOf(const struct stat& status)
{
    signature result;
    result.modified = status.st_mtim;
    result.size = status.st_size;
    return result;
}

void refusedPriorityLists::refuse(const std::string& path, const struct stat& status)
{
    // Refusing a path again overwrites the older signature.
    m_refused[path] = signatureOf(status);
}

bool refusedPriorityLists::unchanged(const std::string& path, const struct stat& status) const
{
    const auto found = m_refused.find(path);
    if (found == m_refused.end())
        return false;
    const signature now = signatureOf(status);
    // Nanoseconds count too, so an edit within the same second that keeps the size can still be
    // noticed.
    return found->second.size == now.size && found->second.modified.tv_sec == now.modified.tv_sec &&
           found->second.modified.tv_nsec == now.modified.tv_nsec;
}

void refusedPriorityLists::forget(const std::string& path) { m_refused.erase(path); }

void refusedPriorityLists::keepOnly(const std::set<std::string>& present)
{
    // erase returns the next position, so the loop never steps from a removed element.
    for (auto at = m_refused.begin(); at != m_refused.end();)
        at = present.count(at->first) ? std::next(at) : m_refused.erase(at);
}
