// The console chooser of a configuration file, answered through standard input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/service/processEvents.h"
#include "config/config.h"
#include "config/configLog.h"
#include "configTestSupport.h"
#include "tests/support/channelCapture.h"

namespace {

using uniString::utf8;

const char* const kInvalid =
    "[CONFIG] You have entered an invalid option. Please enter a number matching the config file required.";

// Runs the chooser in the folder with the given answers on standard input (a pipe); the child reports
// through its exit status: 10 + the index of the loaded file's genre digit, 1 when nothing was loaded.
int chooseThroughStandardInput(const std::string& folder, const std::string& answers)
{
    // Besides the statuses listed above, 3 means that the child could not enter the folder, and -1
    // that the pipe, the writing or the child itself failed.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        // The child must drop its own copy of the writing end, or its standard input would never
        // reach the end of file.
        close(pipeEnds[1]);
        dup2(pipeEnds[0], 0);
        close(pipeEnds[0]);
        // The child leaves through _exit only, so that it neither returns into the test runner nor
        // flushes output buffers copied from the parent.
        if (chdir(folder.c_str()) != 0)
            _exit(3);
        // the lines go to the child's copy of the fixture's logger, which has no thread: none is shown
        config c;
        if (!c.chooseConfigFile())
            _exit(1);
        const std::string genre = c.genre().toStdString();
        // A genre of "0" gives 10; one that is not a single character gives 60, which no expected
        // digit can produce.
        _exit(10 + (genre.size() == 1 ? genre[0] - '0' : 50));
    }
    close(pipeEnds[0]);
    const ssize_t written = write(pipeEnds[1], answers.data(), answers.size());
    // Closing the last writing end lets the child see the end of input once it has read the
    // answers; this has to happen before waiting, or a child still reading would block both.
    close(pipeEnds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (written != static_cast<ssize_t>(answers.size()) || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Keeps a folder for candidate files, a capture of the configuration log and the directory to
// return to. The chooser searches the working directory, so tests move into a prepared folder, and
// TearDown leaves it before the members are destroyed and the folder with them.
class ConfigChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_previous = cwd;
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(m_previous.c_str()), 0);
        gDaemonMode = false;
    }
    // count files c0.conf ... whose genre is their number
    void makeCandidates(int count)
    {
        for (int i = 0; i < count; ++i)
            m_dir.write("c" + std::to_string(i) + ".conf", "genre=" + std::to_string(i) + "\n");
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    }
    std::vector<std::string> texts(char type) const
    {
        return m_log.ofType(type);
    }

    configTest::tempFolder m_dir;
    testSupport::channelCapture m_log{configLog()};
    std::string m_previous;
};

TEST_F(ConfigChooser, DaemonModeDoesNothing)
{
    makeCandidates(2);
    // Two candidates and a valid answer are at hand, so the refusal and the silent log can come
    // only from daemon mode.
    gDaemonMode = true;
    config c;
    std::istringstream answers("0\n");
    EXPECT_FALSE(c.chooseConfigFile(answers));
    EXPECT_TRUE(m_log.lines().empty());
    EXPECT_TRUE(c.configFileName().empty());
}

TEST_F(ConfigChooser, NoCandidates)
{
    makeCandidates(0);
    config c;
    std::istringstream answers("0\n");
    EXPECT_FALSE(c.chooseConfigFile(answers));
    EXPECT_EQ(texts('E'), (std::vector<std::string>{"[CONFIG] Aborting as no config files (*.conf) could be found."}));
}

TEST_F(ConfigChooser, AnswersTable)
{
    struct answerCase {
        int candidates;
        const char* answers;
        char choice; // the digit of the file loaded, or 0
        bool loaded;
        int invalidAnswers;
        bool aborted;
    };
    // Only the start of an answer counts: "2nd" picks 2, "xyz" aborts like x, and "10" picks 1
    // even with twelve files. Answers are separated by white space, so "7 8 9" is three invalid
    // ones. Running out of input loads nothing but is not logged as an abort.
    const answerCase cases[] = {
        {3, "5\nx\n", 0, false, 1, true},
        {3, "0\n", '0', true, 0, false},
        {3, "2nd\n", '2', true, 0, false},
        {3, "what\n1\n", '1', true, 1, false},
        {3, "xyz\n", 0, false, 0, true},
        {3, "", 0, false, 0, false},
        {3, "7 8 9", 0, false, 3, false},
        {12, "9\n", '9', true, 0, false},
        {12, "10\n", '1', true, 0, false},
    };
    for (const answerCase& t : cases) {
        SCOPED_TRACE(std::to_string(t.candidates) + " candidates, answers " + t.answers);
        // Each row gets its own folder, so files of an earlier row cannot add to its candidates.
        configTest::tempFolder folder;
        for (int i = 0; i < t.candidates; ++i)
            folder.write("c" + std::to_string(i) + ".conf", "genre=" + std::to_string(i) + "\n");
        ASSERT_EQ(chdir(folder.path().c_str()), 0);
        // The capture is shared by all rows, so lines of the previous row must go before the
        // counting starts.
        m_log.clear();
        config c;
        std::istringstream answers(t.answers);
        EXPECT_EQ(c.chooseConfigFile(answers), t.loaded);

        const std::vector<std::string> info = texts('I');
        std::vector<std::string> listed;
        for (const std::string& line : info)
            if (line.rfind("[CONFIG]  [", 0) == 0)
                listed.push_back(line);
        // At most ten files are listed, which keeps each choice to a single digit.
        const int shown = t.candidates < 10 ? t.candidates : 10;
        ASSERT_EQ(listed.size(), static_cast<std::size_t>(shown));
        EXPECT_EQ(std::count(info.begin(), info.end(), kInvalid), t.invalidAnswers);
        EXPECT_EQ(std::count(info.begin(), info.end(),
                             "[CONFIG]       Only the first 10 config files detected will be shown."),
                  t.candidates > 10 ? 1 : 0);
        EXPECT_EQ(info.at(2), "[CONFIG] enter `x' to close this instance of the Pellmoor:");
        EXPECT_EQ(texts('E'), t.aborted ? std::vector<std::string>{"[CONFIG] Aborting at user request."}
                                        : std::vector<std::string>{});
        if (t.loaded) {
            // the chosen line of the list names the file that was loaded
            const std::string digit(1, t.choice);
            // The file behind a digit is read from the list itself, so the test does not depend on
            // the order in which the files were found.
            const std::string prefix = "[CONFIG]  [" + digit + "]  :  ";
            std::string chosen;
            for (const std::string& line : listed)
                if (line.rfind(prefix, 0) == 0)
                    chosen = line.substr(prefix.size());
            ASSERT_FALSE(chosen.empty());
            EXPECT_EQ(c.configFileName(), utf8("./" + chosen));
            // Taking off the leading "c" and the ending ".conf" leaves the number: "c10.conf" has
            // 8 characters, so 8 - 6 = 2 are taken from index 1, giving "10".
            EXPECT_EQ(c.genre(), utf8(chosen.substr(1, chosen.size() - 6)));
        }
    }
}

TEST_F(ConfigChooser, StandardInputOfTheProcess)
{
    makeCandidates(1);
    // With one candidate 4 is refused and the next answer 0 loads c0.conf, whose genre 0 gives the
    // status 10 + 0. Aborting and an empty input both load nothing and end with 1.
    EXPECT_EQ(chooseThroughStandardInput(m_dir.path(), "4\n0\n"), 10);
    EXPECT_EQ(chooseThroughStandardInput(m_dir.path(), "x\n"), 1);
    EXPECT_EQ(chooseThroughStandardInput(m_dir.path(), ""), 1);
}

} // namespace
