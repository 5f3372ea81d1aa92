#pragma once
// Shared pieces of the configuration tests: a temporary folder whose files may name it, and a
// watcher for the main-loop message codes the change notifications post.

#include <cstdint>
#include <string>
#include <vector>

#include "config/endpointConfig.h"
#include "config/onChange.h"
#include "tests/support/files.h"
#include "tests/support/channelCapture.h"
#include "tests/support/tempFolder.h"

namespace configTest {

using testSupport::readFile;

class tempFolder : public testSupport::tempFolder {
public:
    // {dir} in the content stands for this folder
    std::string write(const std::string& name, const std::string& content) const
    {
        return testSupport::tempFolder::write(name, expand(content));
    }
    std::string expand(std::string text) const
    {
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
            text.replace(at, 5, path());
        return text;
    }
};

// collects the message codes the change notifications post, while installed
class codeWatcher {
public:
    codeWatcher()
    {
        codes().clear();
        onChange::setMainMessagePoster([](uint32_t code) {
            codes().push_back(code);
            return true;
        });
    }
    ~codeWatcher() { onChange::setMainMessagePoster(nullptr); }
    static std::vector<uint32_t>& codes()
    {
        static std::vector<uint32_t> posted;
        return posted;
    }
};

// a version-1 MP3 endpoint that every check accepts
inline endpointConfig playableEndpoint(const char* name)
{
    endpointConfig e;
    e.name = name;
    e.encoderSettings.encoder = "mp3";
    e.encoderSettings.bitrate = 128000;
    e.encoderSettings.samplerate = 44100;
    e.encoderSettings.channels = 2;
    e.outputSettings.outprotocol = 1;
    e.outputSettings.serverip = "127.0.0.1";
    e.outputSettings.serverport = 8000;
    return e;
}

} // namespace configTest
