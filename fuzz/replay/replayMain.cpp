// Runs a fuzz target's entry outside libFuzzer over kept inputs: each file named, or each file of
// each folder named, in name order. An input that crashes, trips a sanitizer, runs too long or
// leaves the process too big fails the run, and its name is on the error output.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

// The fuzz runs allow 2 s and 512 MB under clang's ASan; this build is slower and its ASan keeps
// more, so the bounds are looser, but still far below what a cost fault takes.
const unsigned kSecondsPerInput = 10;
const long kMaxResidentKiB = 1536L * 1024;

// what the alarm handler names; set before each input
char gCurrentInput[4096];

void onAlarm(int)
{
    const char lead[] = "replay: time-out on ";
    ssize_t ignored = ::write(2, lead, sizeof(lead) - 1);
    ignored = ::write(2, gCurrentInput, std::strlen(gCurrentInput));
    ignored = ::write(2, "\n", 1);
    (void)ignored;
    _exit(3);
}

std::vector<std::string> inputsOf(const char* argument)
{
    namespace fs = std::filesystem;
    std::vector<std::string> inputs;
    if (!fs::is_directory(argument)) {
        inputs.emplace_back(argument);
        return inputs;
    }
    for (const auto& entry : fs::directory_iterator(argument))
        if (entry.is_regular_file())
            inputs.push_back(entry.path().string());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

long residentPeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    signal(SIGALRM, onAlarm);

    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> inputs = inputsOf(argv[i]);
        if (inputs.empty()) {
            std::fprintf(stderr, "replay: no inputs in %s\n", argv[i]);
            return 2;
        }
        for (const std::string& name : inputs) {
            std::ifstream file(name, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "replay: cannot read %s\n", name.c_str());
                return 2;
            }
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            std::snprintf(gCurrentInput, sizeof gCurrentInput, "%s", name.c_str());
            std::fprintf(stderr, "replay: %s (%zu bytes)\n", name.c_str(), bytes.size());
            alarm(kSecondsPerInput);
            // as libFuzzer, never a null pointer, not even for an empty input
            const std::uint8_t nothing = 0;
            LLVMFuzzerTestOneInput(bytes.empty() ? &nothing : bytes.data(), bytes.size());
            alarm(0);
            if (residentPeakKiB() > kMaxResidentKiB) {
                std::fprintf(stderr, "replay: %s took the process to %ld MiB\n", name.c_str(), residentPeakKiB() / 1024);
                return 3;
            }
            ++count;
        }
    }
    std::fprintf(stderr, "replay: %zu inputs passed\n", count);
    return 0;
}
