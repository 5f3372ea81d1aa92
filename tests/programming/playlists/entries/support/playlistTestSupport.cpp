/*
 * Builds the surroundings the playlist tests need and undoes those that are process-wide. Audio
 * fixtures are made by running command-line encoders, so these must be installed. The working
 * directory and the options are changed by objects whose destructors put them back, so such an
 * object must live as long as the code that depends on it.
 */
#include "tests/programming/playlists/entries/support/playlistTestSupport.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "config/config.h"

namespace playlistTest {

void writeFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    testSupport::writeFile(path, bytes);
}

// Reading the listing needs a descriptor itself, hence the subtraction: 0, 1, 2 and the directory
// count as 4 and give 3.
std::size_t openDescriptorCount() {
    std::size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++n;
    closedir(dir);
    return n - 1; // the directory's own descriptor
}

void makeAudioFile(const std::string& path, const std::string& artist, const std::string& album,
                   const std::string& title) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string wav = path + ".source.wav";
    run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 0.5 sine 440 vol 0.3");
    // An empty title leaves out the artist and album too.
    const bool tags = !title.empty();
    if (extension == ".wav") {
        // The move uses up the source file, so this branch returns before the removal at the end.
        run("mv " + quoted(wav) + " " + quoted(path));
        return;
    }
    if (extension == ".mp3") {
        run("lame --quiet --id3v2-only " +
            (tags ? "--ta " + quoted(artist) + " --tl " + quoted(album) + " --tt " + quoted(title) + " " : "") +
            quoted(wav) + " " + quoted(path));
    } else if (extension == ".ogg") {
        run("oggenc --quiet " +
            (tags ? "-a " + quoted(artist) + " -l " + quoted(album) + " -t " + quoted(title) + " " : "") + "-o " +
            quoted(path) + " " + quoted(wav));
    } else if (extension == ".flac") {
        run("flac --silent --force " +
            (tags ? "-T ARTIST=" + quoted(artist) + " -T ALBUM=" + quoted(album) + " -T TITLE=" + quoted(title) + " "
                  : "") +
            "-o " + quoted(path) + " " + quoted(wav));
    } else {
        ADD_FAILURE() << "no fixture for " << path;
    }
    std::remove(wav.c_str());
}

workingDirectory::workingDirectory(const std::string& path) : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

workingDirectory::~workingDirectory() {
    // The overload with an error code does not throw on a failed change, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

optionScope::optionScope(const optionList& values) {
    config::textMap changes;
    for (const auto& value : values)
        changes[uniString::utf8(value.first)] = uniString::utf8(value.second);
    gOptions.setOptions(changes);
}

// Resets every option, not just those set here, so an enclosing scope's values are lost as well.
optionScope::~optionScope() { gOptions.resetAll(); }

} // namespace playlistTest
