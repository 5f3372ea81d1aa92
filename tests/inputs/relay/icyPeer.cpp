/*
 * Runs icyserver.py as a separate process for one test and reads back what it received. The
 * constructor picks a record path and hands it to the script ahead of the test's options.
 * requests() parses that file anew on each call, so a test can poll it while the server is still
 * running. The destructor stops the process before it deletes the file.
 */
#include "tests/inputs/relay/icyPeer.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace relayTest {

namespace {

int gPeerCount = 0;

// the "request" value of one record line
std::string requestOf(const std::string& line)
{
    const std::string key = "\"request\": \"";
    const std::size_t start = line.find(key);
    if (start == std::string::npos)
        return std::string();
    std::string text;
    for (std::size_t i = start + key.size(); i < line.size() && line[i] != '"'; ++i) {
        // A backslash takes the next character with it: r, n and t become control bytes and others
        // stand for themselves, so an escaped quote does not end the value.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            text += line[i];
            continue;
        }
        const char escaped = line[++i];
        text += escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
    return text;
}

} // namespace

icyPeer::icyPeer(const std::vector<std::string>& options)
{
    m_record = "/tmp/icypeer." + std::to_string(getpid()) + "." + std::to_string(++gPeerCount) + ".jsonl";
    std::remove(m_record.c_str());
    std::vector<std::string> args = {"--record", m_record, "--duration", "120"};
    args.insert(args.end(), options.begin(), options.end());
    m_peer = startPeer("icyserver.py", args);
}

icyPeer::~icyPeer()
{
    stopPeer(m_peer);
    std::remove(m_record.c_str());
}

std::string icyPeer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_peer.port) + path;
}

std::vector<std::string> icyPeer::requests() const
{
    std::vector<std::string> result;
    std::ifstream in(m_record);
    std::string line;
    while (std::getline(in, line))
        result.push_back(requestOf(line));
    return result;
}

} // namespace relayTest
