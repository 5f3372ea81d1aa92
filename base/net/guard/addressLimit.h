#pragma once
// Open connections per client address on one server, so that one address cannot hold all of them.
// Thread-safe; an address leaves the table when its last connection is released.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

class addressLimit {
public:
    explicit addressLimit(std::size_t perAddress);

    // false: the address holds its limit already; the caller closes the new connection
    bool tryAdmit(const std::string& address);
    // once per admitted connection, when it closes
    void release(const std::string& address);
    std::size_t count(const std::string& address) const;
    std::size_t perAddress() const { return m_perAddress; }

private:
    const std::size_t m_perAddress;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::size_t> m_open;
};
