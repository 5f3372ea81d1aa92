/*
 * Runs thread objects and checks them from both sides: the body records its signal mask, its
 * thread id and a run count in an observation, and the test compares these with what the object
 * reports. Four kinds of body go through the same check: a class, a virtual override and two plain
 * functions. Other tests cover restarting, joining, destruction and naming, with an event as a
 * gate where the body must be held back. An observation must outlive the thread that writes to it.
 */
#include "base/threads/thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/threads/event.h"

namespace {

const int kBlockedSignals[] = {SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCHLD, SIGWINCH, SIGUSR1, SIGUSR2};

// What a body saw of its own thread.
struct observation {
    sigset_t mask;
    pthread_t self;
    // Atomic because a test may poll it while the body runs; mask and self are plain, so they are
    // read only after a join.
    std::atomic<int> runs{0};
};

observation* gObservation = nullptr;   // for the plain-function bodies

void observe(observation& o) {
    // With a null new set the call changes nothing and only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &o.mask);
    o.self = pthread_self();
    ++o.runs;
}

class plainBody {
public:
    explicit plainBody(observation& o, event* gate = nullptr) : m_observation(o), m_gate(gate) {}
    int operator()() {
        if (m_gate) m_gate->waitForever();
        observe(m_observation);
        return 7;
    }

private:
    observation& m_observation;
    event* m_gate;
};

class virtualBody : public Tthread<vthread_stub> {
public:
    explicit virtualBody(observation& o) : m_observation(o) {}
    // Joins here because once this destructor ends, the derived part with m_observation and its
    // operator() is gone, while the thread could still be using them.
    ~virtualBody() override { joinIfStarted(); }
    int operator()() override {
        observe(m_observation);
        return 3;
    }

private:
    observation& m_observation;
};

bool boolFunction() {
    observe(*gObservation);
    return true;
}

int intFunction() {
    observe(*gObservation);
    return 5;
}

// Starts, joins, and hands back the handle the thread object reported.
using runner = std::function<pthread_t(observation&)>;

template <class threadObject>
pthread_t startAndJoin(threadObject& t) {
    t.start();
    // Read before join, after which the handle no longer names a live thread.
    const pthread_t h = t.handle();
    t.join();
    EXPECT_FALSE(t.isStarted());
    return h;
}

struct kindCase {
    const char* name;
    runner run;
};

class ThreadKinds : public ::testing::TestWithParam<kindCase> {
protected:
    // the creating thread must not block them itself, or the new thread would just inherit them
    void SetUp() override {
        sigset_t nine;
        sigemptyset(&nine);
        for (int s : kBlockedSignals) sigaddset(&nine, s);
        // Keeps the old mask so that TearDown can put it back for later tests.
        pthread_sigmask(SIG_UNBLOCK, &nine, &m_savedMask);
    }
    void TearDown() override { pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr); }
    sigset_t m_savedMask;
};

TEST_P(ThreadKinds, BodyRunsWithTheNineSignalsBlocked) {
    observation o;
    // The plain functions take no argument, so they find the observation through this pointer; it
    // can be cleared after run because run has joined the thread.
    gObservation = &o;
    const pthread_t handle = GetParam().run(o);
    gObservation = nullptr;

    ASSERT_EQ(1, o.runs.load());
    EXPECT_TRUE(pthread_equal(handle, o.self)) << "handle() names the thread that ran the body";
    EXPECT_FALSE(pthread_equal(pthread_self(), o.self));
    for (int s : kBlockedSignals) EXPECT_EQ(1, sigismember(&o.mask, s)) << "signal " << s << " not blocked";
    EXPECT_EQ(0, sigismember(&o.mask, SIGALRM)) << "only the nine are blocked";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ThreadKinds,
    ::testing::Values(kindCase{"ClassBody",
                               [](observation& o) {
                                   Tthread<plainBody> t(o);
                                   return startAndJoin(t);
                               }},
                      kindCase{"VirtualBody",
                               [](observation& o) {
                                   virtualBody t(o);
                                   return startAndJoin(t);
                               }},
                      kindCase{"BoolFunction",
                               [](observation&) {
                                   Tthread<fthread_stub> t(boolFunction);
                                   return startAndJoin(t);
                               }},
                      kindCase{"IntFunction",
                               [](observation&) {
                                   Tthread<fthread_stub> t(intFunction);
                                   return startAndJoin(t);
                               }}),
    [](const ::testing::TestParamInfo<kindCase>& i) { return std::string(i.param.name); });

TEST(Thread, SecondStartThrowsUntilJoined) {
    observation o;
    // Manual-reset, so once opened it also lets the second and third runs pass.
    event gate(true);
    Tthread<plainBody> t(o, &gate);
    t.start();
    EXPECT_TRUE(t.isStarted());
    try {
        t.start();
        ADD_FAILURE() << "second start did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("thread::start() - Already exists", e.what());
    }
    gate.set();
    t.join();
    EXPECT_EQ(1, o.runs.load());
    // a finished body that was not joined yet still counts as started
    t.start();
    while (o.runs.load() < 2) sched_yield();
    // The count is raised inside the body, so the body has done its work; yet only join makes the
    // object ready for another start.
    EXPECT_THROW(t.start(), std::runtime_error);
    t.join();
    t.start();
    t.join();
    EXPECT_EQ(3, o.runs.load());
}

TEST(Thread, JoinOfThreadNeverStartedDoesNothing) {
    observation o;
    Tthread<plainBody> t(o);
    t.join();
    t.joinIfStarted();
    EXPECT_FALSE(t.isStarted());
    EXPECT_EQ(0, o.runs.load());
}

TEST(Thread, DestructorJoinsStartedThread) {
    observation o;
    event gate(true);
    {
        Tthread<plainBody> t(o, &gate);
        t.start();
        // Must come before the scope ends, or the destructor would wait for a body still held at
        // the gate.
        gate.set();
    }
    EXPECT_EQ(1, o.runs.load()) << "the body finished before the object was gone";
}

TEST(Thread, BlockSignalsBlocksTheNineInTheCallingThread) {
    sigset_t before, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    ASSERT_EQ(0, blockSignals());
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    // Restores the mask before the checks, so the nine signals do not stay blocked for later
    // tests.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (int s : kBlockedSignals) EXPECT_EQ(1, sigismember(&after, s)) << s;
}

} // namespace

// top -H and perf show who costs what only when every thread has its name; a long one is cut
TEST(Thread, AStartedThreadCarriesItsNameCutToFifteenCharacters) {
    observation o;
    event gate(true);
    Tthread<plainBody> t(o, &gate);
    // The closed gate keeps the thread alive while its name is read. Linux allows 16 bytes
    // including the ending zero, so 15 characters remain.
    t.start("a-very-long-thread-name");
    char name[32] = {};
    ASSERT_EQ(0, pthread_getname_np(t.handle(), name, sizeof name));
    EXPECT_STREQ("a-very-long-thr", name);
    gate.set();
    t.join();

    nameThisThread("main-of-test");
    ASSERT_EQ(0, pthread_getname_np(pthread_self(), name, sizeof name));
    EXPECT_STREQ("main-of-test", name);
}
