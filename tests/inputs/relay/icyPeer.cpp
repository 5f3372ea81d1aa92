#include "tests/inputs/relay/icyPeer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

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
    const char* peers = std::getenv("VANDREL_PEERS_DIR");
    if (!peers)
        throw std::runtime_error("VANDREL_PEERS_DIR is not set");
    m_record = "/tmp/icypeer." + std::to_string(getpid()) + "." + std::to_string(++gPeerCount) + ".jsonl";
    std::remove(m_record.c_str());
    std::vector<std::string> args = {"/usr/bin/python3", std::string(peers) + "/icyserver.py", "--record", m_record,
                                     "--duration", "120"};
    args.insert(args.end(), options.begin(), options.end());
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(out[0]);
    if (line.compare(0, 6, "READY ") != 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("icyserver did not start: " + line);
    }
    m_port = std::atoi(line.c_str() + 6);
}

icyPeer::~icyPeer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    std::remove(m_record.c_str());
}

std::string icyPeer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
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
