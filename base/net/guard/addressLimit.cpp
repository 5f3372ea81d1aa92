/*
 * Counts the open connections of each address in one map under a mutex: admitting raises a count
 * up to the limit, releasing lowers it, and an address at zero is erased.
 */
#include "addressLimit.h"

addressLimit::addressLimit(std::size_t perAddress) : m_perAddress(perAddress) {}

bool addressLimit::tryAdmit(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t& open = m_open[address];
    if (open >= m_perAddress) {
        // With a limit of 0 the lookup above has just made this entry, and it must not stay.
        if (open == 0)
            m_open.erase(address);
        return false;
    }
    ++open;
    return true;
}

void addressLimit::release(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_open.find(address);
    if (found == m_open.end())
        return;
    if (--found->second == 0)
        m_open.erase(found);
}

std::size_t addressLimit::count(const std::string& address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_open.find(address);
    return found == m_open.end() ? 0 : found->second;
}
