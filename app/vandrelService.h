#pragma once
// The program's service class: its log outputs, its init and its main method, which runs the
// program once and again in the same process while the run asks for a restart.

#include "base/service/argumentList.h"
#include "base/service/stdServiceUnixgeneric.h"
#include "config/config.h"

// names the program's specialisation of the service template
struct vandrel_service {};

template <>
class stdServiceUnix<vandrel_service, config> : public stdServiceUnixgeneric {
public:
    static constexpr int logRotationIntervalMs = 86400000;
    static constexpr int logBackups = 5;

    void addConsoleElements() override;
    void addFileElements(bool restart) override;
    void init() override;
    int main(const argumentList& arguments) override;

    // what main calls for one life of the program; run unless a test build replaces it
    using runFunction = int (*)(stdServiceBase& service);
    static void setRunFunction(runFunction body);
};

// Loads the configuration named by the first word; further words throw
// "Bad cmd line parameters " followed by each of them and a blank.
void parseCommandLine(const argumentList& words);
