#pragma once
// Options that only a configuration file sets (a change at run time waits for a restart): loads the
// given lines, with the log in the folder, for the life of the object, then resets every option.

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "tests/support/tempFolder.h"

namespace configTest {

class configuredOptions {
public:
    configuredOptions(const testSupport::tempFolder& folder, const std::string& lines)
    {
        const std::string path = folder.write("station.conf", lines + "logfile=" + folder.file("log") + "\n");
        if (!gOptions.loadAll(uniString::utf8(path)))
            ADD_FAILURE() << "configuration not loaded";
    }
    ~configuredOptions() { gOptions.resetAll(); }
    configuredOptions(const configuredOptions&) = delete;
    configuredOptions& operator=(const configuredOptions&) = delete;
};

} // namespace configTest
