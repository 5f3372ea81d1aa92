#pragma once
// The service base for POSIX systems: empty hooks, the fatal report on the console and the
// recorded working directory.

#include "base/service/stdServiceBase.h"

class stdServiceUnixgeneric : public stdServiceBase {
public:
    void onInit() override {}
    void onStop() override {}
    // a console-only logger for the one error line "<***>\t" + text; failures are swallowed
    void reportFatal(const uniString::utf8& text) override;
    void saveWorkingDirectory() override;
};

// The program's own service class is a specialisation of this template.
template <class Service, class Config>
class stdServiceUnix;
