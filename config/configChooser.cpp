// The console chooser of a configuration file, for starts without a usable file name.

#include <iostream>
#include <string>
#include <vector>

#include "base/service/processEvents.h"
#include "base/text/outside/outsideText.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "config/configLog.h"

namespace {

// The answer is judged by a single digit, so 0 to 9 is as many files as can be offered.
constexpr std::size_t kListedCandidates = 10;

} // namespace

bool config::chooseConfigFile()
{
    return chooseConfigFile(std::cin);
}

bool config::chooseConfigFile(std::istream& answers)
{
    // Returns before anything is listed or read, so a daemon does not wait for console input.
    if (gDaemonMode)
        return false;
    const std::vector<std::string> candidates = globList("./*.conf");
    if (candidates.empty()) {
        configLog().error("[CONFIG] Aborting as no config files (*.conf) could be found.");
        return false;
    }
    configLog().info("");
    configLog().info("[CONFIG] Choose one of the detected config file(s) to load or");
    configLog().info("[CONFIG] enter `x' to close this instance of the Pellmoor:");
    configLog().info("[CONFIG] Note: Press `Enter' after choosing the config file.");
    if (candidates.size() > kListedCandidates)
        configLog().info("[CONFIG]       Only the first 10 config files detected will be shown.");
    configLog().info("");
    // Each name begins with the "./" of the search pattern; substr(2) drops it for display, so
    // "./a.conf" shows as "a.conf".
    for (std::size_t i = 0; i < candidates.size() && i < kListedCandidates; ++i)
        configLog().info("[CONFIG]  [" + toString(static_cast<unsigned long long>(i)) + "]  :  " +
                         logEscape(candidates[i].substr(2)));
    configLog().info("");

    for (;;) {
        std::string word;
        // End of input has to end the loop, since every further read would fail at once and the
        // prompt would repeat forever.
        if (!(answers >> word) || word.empty())
            return false;
        // Only the first character counts: "12" chooses entry 1 and "xyz" quits.
        const char first = word[0];
        if (first == 'x') {
            configLog().error("[CONFIG] Aborting at user request.");
            return false;
        }
        // With three candidates, 0 to 2 are accepted and 5 asks again. The result of loadAll is
        // final: a file that fails to load does not bring the prompt back.
        if (first >= '0' && first <= '9' && static_cast<std::size_t>(first - '0') < candidates.size())
            return loadAll(uniString::utf8(candidates[static_cast<std::size_t>(first - '0')]));
        configLog().info(
            "[CONFIG] You have entered an invalid option. Please enter a number matching the config file required.");
    }
}
