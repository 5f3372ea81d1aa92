#include "tests/outputs/zint/framedServer.h"

#include <cstdlib>
#include <set>

namespace outputsTest {

namespace {

std::string fromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

uint16_t typeOf(const std::string& hex)
{
    return static_cast<uint16_t>(std::strtol(hex.c_str(), nullptr, 16));
}

} // namespace

framedServer::framedServer(const std::string& recordDir, const std::vector<std::string>& modes, const std::string& user,
                           const std::string& password)
    : m_dir(recordDir)
{
    std::vector<std::string> args = {"--record", recordDir, "--user", user, "--password", password, "--duration", "300"};
    for (const auto& m : modes) {
        args.push_back("--mode");
        args.push_back(m);
    }
    m_peer = startPeer("framedserver.py", args);
}

std::vector<framedServer::frame> framedServer::frames() const
{
    std::vector<frame> result;
    for (const auto& f : readTsv(m_dir + "/frames.tsv"))
        if (f.size() >= 5)
            result.push_back(frame{std::atoi(f[0].c_str()), std::atof(f[1].c_str()), typeOf(f[2]),
                                   static_cast<std::size_t>(std::atol(f[3].c_str())), fromHex(f[4])});
    return result;
}

std::vector<framedServer::arrival> framedServer::arrivals() const
{
    std::vector<arrival> result;
    for (const auto& f : readTsv(m_dir + "/arrivals.tsv"))
        if (f.size() >= 4)
            result.push_back(arrival{std::atoi(f[0].c_str()), static_cast<uint64_t>(std::atoll(f[1].c_str())),
                                     static_cast<uint64_t>(std::atoll(f[2].c_str())), std::atof(f[3].c_str())});
    return result;
}

uint64_t framedServer::audioBetween(int connection, double from, double to) const
{
    uint64_t total = 0;
    for (const auto& a : arrivals())
        if (a.connection == connection && a.at >= from && a.at < to)
            total += a.length;
    return total;
}

std::vector<framedServer::document> framedServer::documents() const
{
    std::vector<document> result;
    for (const auto& f : readTsv(m_dir + "/documents.tsv"))
        if (f.size() >= 5) {
            const std::string path = m_dir + "/docs/" + f[4];
            result.push_back(document{std::atoi(f[0].c_str()), std::atof(f[1].c_str()), typeOf(f[2]),
                                      std::atoi(f[3].c_str()), readFile(path), path});
        }
    return result;
}

std::vector<framedServer::file> framedServer::files() const
{
    std::vector<file> result;
    for (const auto& f : readTsv(m_dir + "/files.tsv"))
        if (f.size() >= 5)
            result.push_back(file{std::atoi(f[0].c_str()), std::atof(f[1].c_str()), f[2],
                                  static_cast<uint64_t>(std::atoll(f[3].c_str())),
                                  f[4].empty() ? std::string() : readFile(m_dir + "/files/" + f[4])});
    return result;
}

std::vector<framedServer::login> framedServer::logins() const
{
    std::vector<login> result;
    for (const auto& f : readTsv(m_dir + "/logins.tsv"))
        if (f.size() >= 7)
            result.push_back(login{std::atoi(f[0].c_str()), f[2], f[3], f[4], f[5], f[6] == "1"});
    return result;
}

std::string framedServer::audio() const
{
    return readFile(m_dir + "/audio.bin");
}

int framedServer::connections() const
{
    std::set<int> seen;
    for (const auto& f : frames())
        seen.insert(f.connection);
    return static_cast<int>(seen.size());
}

} // namespace outputsTest
