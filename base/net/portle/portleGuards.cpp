/*
 * Turns refused and dropped connections into warning lines. Each event is noted in m_lines under a
 * key for its cause; when note returns false no line is written, otherwise the count it filled in
 * goes into the text.
 */
#include "base/net/portle/portleGuards.h"

#include "base/net/portle/portleLog.h"
#include "base/text/outside/outsideText.h"

portleGuards::portleGuards() : m_perAddress(portleConnectionsPerAddress) {}

void portleGuards::refusedAtLimit(int port, const std::string& address) {
    std::uint64_t count = 0;
    // The prefix gives each address its own count and keeps it apart from the "full" key.
    if (!m_lines.note("address " + address, countedLine::clock::now(), count)) return;
    portleLog().warning("[PORTLE] Port " + std::to_string(port) + " refused a connection from " + logEscape(address) +
                        ", which holds " + std::to_string(portleConnectionsPerAddress) + " already (" +
                        countedLine::sinceLastLine(count) + ")");
}

void portleGuards::turnedAway(int port) {
    std::uint64_t count = 0;
    // One key for all clients.
    if (!m_lines.note("full", countedLine::clock::now(), count)) return;
    portleLog().warning("[PORTLE] Port " + std::to_string(port) + " was full: " + std::to_string(count) +
                        (count == 1 ? " connection" : " connections") + " turned away since the last line");
}
