#include "base/threads/waitForObjects.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/threads/event.h"
#include "base/threads/mutex.h"
#include "tests/base/threads/testClock.h"

namespace {

// When a scripted object is signalled: on the tests listed (counted from 1), and on every test
// from "from" on when that is above 0.
struct script {
    std::set<int> on;
    int from = 0;
};
const script always{{}, 1};
const script never{};
script onTests(std::set<int> tests) { return script{std::move(tests), 0}; }

// A waitable object that follows its script and records how often it was tested.
class scriptedObject : public Win32SyncObject {
public:
    explicit scriptedObject(script s, bool throws = false) : m_script(std::move(s)), m_throws(throws) {}
    void wait() override {}
    bool waitTimeout(unsigned ms) override {
        if (ms != 0) ADD_FAILURE() << "the poll must only test";
        ++tests;
        if (m_throws) throw std::runtime_error("broken");
        return m_script.on.count(tests) != 0 || (m_script.from > 0 && tests >= m_script.from);
    }
    int tests = 0;

private:
    script m_script;
    bool m_throws;
};

struct waitCase {
    const char* name;
    std::vector<script> scripts;   // per object
    bool waitAll;
    int ms;
    int expected;
    std::vector<int> expectedTests;       // per object; -1 means "at least ms"
};

class WaitForObjectsRules : public ::testing::TestWithParam<waitCase> {};

TEST_P(WaitForObjectsRules, ResultAndTestsPerObject) {
    const waitCase& c = GetParam();
    std::vector<scriptedObject> objects;
    objects.reserve(c.scripts.size());
    for (const auto& s : c.scripts) objects.emplace_back(s);
    std::vector<Win32SyncObject*> list;
    for (auto& o : objects) list.push_back(&o);

    EXPECT_EQ(c.expected, waitForObjects(static_cast<int>(list.size()), list.data(), c.waitAll, c.ms));
    for (size_t i = 0; i < objects.size(); ++i) {
        if (c.expectedTests[i] < 0)
            EXPECT_GE(objects[i].tests, c.ms) << "object " << i;
        else
            EXPECT_EQ(c.expectedTests[i], objects[i].tests) << "object " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForObjectsRules,
    ::testing::Values(
        // the first signalled object in list order wins, and the ones after it are not tested
        waitCase{"FirstSignalledInOrder", {never, always, always}, false, 1000, 2, {1, 1, 0}},
        waitCase{"FirstObject", {always, always}, false, 1000, 1, {1, 0}},
        waitCase{"SignalledInThirdPass", {never, never, onTests({3})}, false, 1000, 3, {3, 3, 3}},
        // wait for all: each object counts once it was seen, in any order and pass; seen objects
        // are not tested again
        waitCase{"AllInDifferentPasses", {onTests({4}), onTests({1}), onTests({2})}, true, 1000, 1, {4, 1, 2}},
        waitCase{"AllInOnePass", {always, always}, true, 1000, 1, {1, 1}},
        waitCase{"AllButOneTimesOut", {always, never}, true, 50, 0, {1, -1}},
        waitCase{"NothingTimesOut", {never, never}, false, 50, 0, {-1, -1}},
        waitCase{"ZeroTestsOnce", {never, never}, false, 0, 0, {1, 1}},
        waitCase{"ZeroFindsSignalled", {never, always}, false, 0, 2, {1, 1}},
        waitCase{"NoLimit", {never, onTests({200})}, false, -1, 2, {200, 200}}),
    [](const ::testing::TestParamInfo<waitCase>& i) { return std::string(i.param.name); });

TEST(WaitForObjects, TimeOutTakesAtLeastItsTime) {
    scriptedObject silent(never);
    Win32SyncObject* list[] = {&silent};
    testClock clock;
    EXPECT_EQ(0, waitForObjects(1, list, false, 120));
    EXPECT_GE(clock.elapsedMs(), 120);
    EXPECT_LT(clock.elapsedMs(), 20000);
    EXPECT_GE(silent.tests, 120);
}

TEST(WaitForObjects, FailuresGiveMinusOne) {
    scriptedObject fine(never);
    scriptedObject broken(never, true);
    Win32SyncObject* list[] = {&fine, &broken};
    EXPECT_EQ(-1, waitForObjects(2, list, false, 1000));
    EXPECT_EQ(-1, waitForObjects(0, list, false, 1000));
    EXPECT_EQ(-1, waitForObject(broken, 0));
}

// with wait-all, an auto-reset event found signalled is consumed even when the call times out
TEST(WaitForObjects, WaitAllConsumesAutoResetEvents) {
    event automatic(false), manual(true), never(true);
    automatic.set();
    manual.set();
    Win32SyncObject* list[] = {&automatic, &manual, &never};
    EXPECT_EQ(0, waitForObjects(3, list, true, 20));
    EXPECT_FALSE(automatic.waitFor(0));
    EXPECT_TRUE(manual.waitFor(0));
}

TEST(WaitForObjects, EventSetByAnotherThreadIsReported) {
    event quiet(false), wanted(false);
    Win32SyncObject* list[] = {&quiet, &wanted};
    std::thread setter([&] { wanted.set(); });
    EXPECT_EQ(2, waitForObjects(2, list, false, 60000));
    setter.join();
    EXPECT_FALSE(wanted.waitFor(0)) << "the report consumed the auto-reset signal";
}

long contextSwitchesOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// a wait over events sleeps until one is set: an idle second costs a few switches, not one per millisecond
TEST(WaitForObjects, IdleWaitOverEventsSleeps) {
    struct Case { bool waitAll; bool manualReset; };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        event first(c.manualReset), second(c.manualReset);
        if (c.waitAll) first.set();
        Win32SyncObject* list[] = {&first, &second};
        testClock clock;
        const long before = contextSwitchesOfThisThread();
        EXPECT_EQ(0, waitForObjects(2, list, c.waitAll, 1000));
        const long switches = contextSwitchesOfThisThread() - before;
        EXPECT_GE(clock.elapsedMs(), 1000);
        EXPECT_LT(switches, 20) << "waitAll " << c.waitAll << " manual " << c.manualReset;
    }
}

TEST(WaitForObjects, EventSetLaterWakesTheWaitAtOnce) {
    for (const bool waitAll : {false, true}) {
        event quiet(true), wanted(false);
        if (waitAll) quiet.set();
        Win32SyncObject* list[] = {&quiet, &wanted};
        std::thread setter([&] {
            usleep(100000);
            wanted.set();
        });
        testClock clock;
        EXPECT_EQ(waitAll ? 1 : 2, waitForObjects(2, list, waitAll, 60000));
        EXPECT_LT(clock.elapsedMs(), 30000);
        setter.join();
    }
}

TEST(WaitForObject, MutexIsAcquiredOnlyWhenFree) {
    Wexo_namespace::mutex m;
    EXPECT_EQ(1, waitForObject(m, 0));
    std::thread other([&] { EXPECT_EQ(0, waitForObject(m, 0)); });
    other.join();
    m.unlock();
    EXPECT_EQ(1, waitForObject(m, 0));
    m.unlock();
}

} // namespace
