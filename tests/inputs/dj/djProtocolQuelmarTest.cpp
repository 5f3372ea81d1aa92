// The version-1 DJ source, byte script by byte script: the login line's bounds and splitting, the
// header block, the stream into the ring and the recording, every stall, a reset reply, a DJ who must
// wait for the air and one whom the manager stops.

#include <sys/ioctl.h>
#include <sys/socket.h>


#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "inputs/dj/djProtocolQuelmar.h"
#include "programming/dj/djLog.h"
#include "tests/inputs/dj/djStation.h"
#include "tests/inputs/listener/protocolDriver.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"

namespace {

using namespace listenerTests;
using namespace djTests;

// Sends login lines, header blocks and audio through a socket pair and checks what a
// djProtocolQuelmar replies, logs and passes on. A djStation supplies the accounts and tells who
// is on air and which bytes reached the ring, while a session joins one protocol object to its
// socket pair and a fakeClock. Time-outs are reached by moving that clock; only the held answers
// of a login guard are waited for in real time. Each test declares its station before its
// sessions, because a session that ends while streaming still has to give up the air there.
const std::string ok = "OK2\r\nicy-caps:11\r\n\r\n";
const std::string refused = "invalid password\r\n";
const std::string headers = "icy-name:Night shift\r\nicy-genre:jazz\r\nicy-pub:1\r\n\r\n";
// Together with "long:" this makes 5 + 245 = 250 characters, the longest login accepted; one more
// p makes the 251 that are refused.
const std::string password245(245, 'p');

// carol's password holds a colon, so her login works only if the line is split at the first colon.
// bob's 5 outranks the 1 of the others, which lets him take the air from alice.
std::vector<account> accounts()
{
    return {{"alice", "secret", 1, false},
            {"carol", "a:b", 1, false},
            {"long", password245, 1, false},
            {"bob", "bpw", 5, false}};
}

// one DJ connection through a socket pair, with its port's guard if one is given
struct session {
    explicit session(fakeClock& clock, std::shared_ptr<djLoginGuard> guard = nullptr)
        : protocol("127.0.0.1", 4000, clock.function())
    {
        if (guard)
            protocol.setLoginGuard(std::move(guard));
    }
    driven step() { return drive(protocol, pair.server()); }
    // Declared before the protocol and so destroyed after it: the sockets are still open while the
    // protocol object shuts down.
    socketPair pair;
    djProtocolQuelmar protocol;
};

// a port's guard whose held answers wait only milliseconds
std::shared_ptr<djLoginGuard> quickGuard(int firstMillis, int longestMillis)
{
    // Only the two delays are shortened. The other limits keep their defaults, so the tests still
    // meet five free failures before the first held answer.
    loginThrottle::limits quick;
    quick.firstDelay = std::chrono::milliseconds(firstMillis);
    quick.longestDelay = std::chrono::milliseconds(longestMillis);
    return std::make_shared<djLoginGuard>(quick);
}

TEST(DjProtocolQuelmar, ByteScripts)
{
    // Bounds come in pairs, the last accepted length beside the first refused: 250 and 251
    // characters of login, 1024 and 1025 bytes of header line, both counted without CR LF. For
    // content-type the case of the letters does not matter, but a blank after the colon leaves the
    // type at its default of mpeg and mp3.
    const struct {
        const char* name;
        std::string bytes;
        bool hangUp; // the peer half-closes after its bytes
        // Empty where the connection closes unanswered. A login that is too long or has no colon
        // gets no reply, whereas one that can be split but does not match an account gets the
        // refusal.
        std::string reply;
        driven end;
        std::string error;   // the one error line, or none
        std::string ring;    // what reached the DJ ring
        std::string subtype; // contentSubtype and streamType after the script
        std::string type;
    } cases[] = {
        {"a stream", "alice:secret\r\n" + headers + "AUDIO", false, ok, driven::waitingToRead, "", "AUDIO", "mpeg", "mp3"},
        {"LF alone", "alice:secret\n" + headers + "AUDIO", false, ok, driven::waitingToRead, "", "AUDIO", "mpeg", "mp3"},
        {"a 250-character login", "long:" + password245 + "\r\n", false, ok, driven::waitingToRead, "", "", "mpeg", "mp3"},
        {"a 251-character login", "long:" + password245 + "p\r\n", false, "", driven::closed,
         "[DJPROTOCOLQUELMAR] Password length has been exceeded", "", "mpeg", "mp3"},
        {"a CR inside the password", "alice:sec\rret\r\n", false, ok, driven::waitingToRead, "", "", "mpeg", "mp3"},
        {"two colons", "carol:a:b\r\n", false, ok, driven::waitingToRead, "", "", "mpeg", "mp3"},
        {"a leading colon", ":secret\r\n", false, refused, driven::closed, "", "", "mpeg", "mp3"},
        {"no colon", "secret\r\n", false, "", driven::closed, "[DJPROTOCOLQUELMAR] Received password is in wrong format",
         "", "mpeg", "mp3"},
        {"an empty login", "\r\n", false, "", driven::closed, "[DJPROTOCOLQUELMAR] Received password is in wrong format",
         "", "mpeg", "mp3"},
        {"a wrong password", "alice:guess\r\n", false, refused, driven::closed, "", "", "mpeg", "mp3"},
        {"the peer leaves during the login", "alice:sec", true, "", driven::closed,
         "[DJPROTOCOLQUELMAR] Remote socket was closed while waiting for password", "", "mpeg", "mp3"},
        {"content type in mixed case", "alice:secret\r\nContent-Type:Audio/AACP\r\n\r\nA", false, ok,
         driven::waitingToRead, "", "A", "aacp", "aac"},
        {"content type with a blank", "alice:secret\r\nContent-Type: audio/ogg\r\n\r\nA", false, ok,
         driven::waitingToRead, "", "A", "mpeg", "mp3"},
        {"another subtype", "alice:secret\r\ncontent-type:audio/ogg\r\n\r\n", false, ok, driven::waitingToRead, "", "",
         "ogg", "ogg"},
        {"an empty line first", "alice:secret\r\n\r\nAUDIO", false, ok, driven::closed,
         "[DJPROTOCOLQUELMAR] Empty icy data line", "", "mpeg", "mp3"},
        {"the end inside the headers", "alice:secret\r\nicy-name:x\r\n", true, ok, driven::closed,
         "[DJPROTOCOLQUELMAR] Remote socket closed while waiting for icy data", "", "mpeg", "mp3"},
        {"a 1024-byte header line", "alice:secret\r\n" + std::string(1024, 'h') + "\r\n\r\nA", false, ok,
         driven::waitingToRead, "", "A", "mpeg", "mp3"},
        {"a 1025-byte header line", "alice:secret\r\n" + std::string(1025, 'h') + "\r\n\r\nA", false, ok,
         driven::closed, "[DJPROTOCOLQUELMAR] writeTHROW overflow error.", "", "mpeg", "mp3"},
        {"the end of the stream", "alice:secret\r\n" + headers + "AUDIO", true, ok, driven::closed, "", "AUDIO",
         "mpeg", "mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        testSupport::channelCapture log(djLog());
        fakeClock clock;
        // The results are copied out because the inner block destroys the session before the
        // checks. A script that ends while still streaming leaves the air only through that
        // destruction, and the onAir() check below relies on it.
        std::string reply;
        driven end;
        std::string subtype;
        std::string type;
        {
            session s(clock);
            s.pair.send(c.bytes);
            // Closing only the sending direction lets the protocol read the end of the input after
            // the last byte, while the peer can still receive the reply.
            if (c.hangUp)
                ::shutdown(s.pair.peer(), SHUT_WR);
            end = s.step();
            reply = s.pair.received();
            subtype = s.protocol.contentSubtype();
            type = s.protocol.streamType();
        }
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(reply, c.reply);
        // Error lines without the protocol's own prefix are left out. The rest are compared as a
        // whole list, so a second error line fails the case too.
        std::vector<std::string> errors;
        for (const std::string& e : log.ofType('E'))
            if (e.rfind("[DJPROTOCOLQUELMAR] ", 0) == 0)
                errors.push_back(e);
        EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        EXPECT_EQ(station.ringBytes(), c.ring);
        EXPECT_EQ(subtype, c.subtype);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(station.onAir(), "") << "every ended connection leaves the air";
        for (const std::string& w : log.ofType('W'))
            EXPECT_EQ(w.find("secret"), std::string::npos) << "no password reaches the log: " << w;
    }
}

TEST(DjProtocolQuelmar, NormalEndsAndRefusalsAreLoggedAtTheirLevel)
{
    // In the raw byte case the escape ends before the g, which is no hex digit, so the name holds
    // the single byte 0xFF. The log has to show it as the four characters \xFF.
    const struct {
        const char* name;
        std::string bytes;
        bool hangUp;
        char level;       // of the one line that tells what happened
        std::string line; // that line
    } cases[] = {
        {"the client library's probe", "!POKE\r\nicy-name:libshout server poke request\r\n\r\n", false, 'D',
         "[DJPROTOCOLQUELMAR] Probe connection (!POKE) from 127.0.0.1"},
        {"a DJ who hangs up", "alice:secret\r\n" + headers + "AUDIO", true, 'I',
         "[DJPROTOCOLQUELMAR] Source dropped connection. disconnecting."},
        {"a wrong password", "alice:guess\r\n", false, 'W',
         "[DJPROTOCOLQUELMAR] Login denied from alice (127.0.0.1): wrong password"},
        {"no such account", "zed:x\r\n", false, 'W',
         "[DJPROTOCOLQUELMAR] Login denied from zed (127.0.0.1): no such account"},
        {"a raw 0xFF in the name", "ni\xFFght:x\r\n", false, 'W',
         "[DJPROTOCOLQUELMAR] Login denied from ni\\xFFght (127.0.0.1): no such account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        testSupport::channelCapture log(djLog());
        fakeClock clock;
        {
            session s(clock);
            s.pair.send(c.bytes);
            if (c.hangUp)
                ::shutdown(s.pair.peer(), SHUT_WR);
            EXPECT_EQ(s.step(), driven::closed);
        }
        EXPECT_EQ(log.count(c.level, c.line), 1) << "lines: " << ::testing::PrintToString(log.lines());
        // A probe, a hang-up and a refused login are ordinary events: none may produce an error
        // line, and the first two may not produce a warning either.
        EXPECT_EQ(log.ofType('E'), std::vector<std::string>{});
        if (c.level != 'W') {
            EXPECT_EQ(log.ofType('W'), std::vector<std::string>{});
        }
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.text.find("guess"), std::string::npos) << "no password reaches the log";
            EXPECT_EQ(line.text.find('\xFF'), std::string::npos) << "no raw byte reaches the log";
        }
    }
}

TEST(DjProtocolQuelmar, TheHeaderBlockHasATotalBound)
{
    // These 64 lines take only 694 bytes, far below the byte limit, so the case with a 65th line
    // can fail on the line count alone.
    std::string lines64;
    for (int i = 0; i < 64; ++i)
        lines64 += "icy-x" + std::to_string(i) + ":y\r\n";
    const struct {
        const char* name;
        std::string bytes;
        int secondsPerLine; // the clock moves this much before each further header line
        driven end;
        std::string error;
    } cases[] = {
        {"64 lines", "alice:secret\r\n" + lines64 + "\r\nAUDIO", 0, driven::waitingToRead, ""},
        {"65 lines", "alice:secret\r\n" + lines64 + "icy-one:more\r\n\r\n", 0, driven::closed,
         "[DJPROTOCOLQUELMAR] Icy data has more than 64 lines"},
        {"17 lines of 1000 bytes", "alice:secret\r\n" + [] {
             // Each line is 6 + 992 + 2 = 1000 bytes. Sixteen of them make 16000 and would fit,
             // the seventeenth makes 17000 and passes 16384, while both the line length and the
             // line count stay within their own limits.
             std::string block;
             for (int i = 0; i < 17; ++i)
                 block += "icy-n:" + std::string(992, 'n') + "\r\n";
             return block;
         }(), 0, driven::closed, "[DJPROTOCOLQUELMAR] Icy data is longer than 16384 bytes"},
        // each line is fresh, yet the block is not over within 10 s
        {"a line every 2 s", "alice:secret\r\nicy-a:1\r\n", 2, driven::closed,
         "[DJPROTOCOLQUELMAR] Timeout waiting for icy data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        // The limit on silence also bounds how long the headers may take, so it is raised to 30 s
        // to leave the fixed 10 s as the one that ends the block.
        gOptions.setOptions({{"autodumpsourcetime", "30"}});
        testSupport::channelCapture log(djLog());
        fakeClock clock;
        session s(clock);
        s.pair.send(c.bytes);
        driven end = s.step();
        // Runs only for the timed case. Lines arriving at 2, 4, 6, 8 and 10 s are accepted and the
        // one at 12 s finds the block too old; the count of 20 keeps the loop finite if the close
        // never comes.
        for (int i = 0; c.secondsPerLine > 0 && end == driven::waitingToRead && i < 20; ++i) {
            clock.advance(c.secondsPerLine);
            s.pair.send("icy-b:" + std::to_string(i) + "\r\n");
            end = s.step();
            // The clock is taken to start at 1000, so the difference is the number of seconds
            // since the session began.
            if (clock.now && *clock.now - 1000 <= 10) {
                EXPECT_EQ(end, driven::waitingToRead) << "10 s are allowed";
            }
        }
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(log.ofType('E'), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        if (c.end == driven::waitingToRead) {
            EXPECT_EQ(station.ringBytes(), "AUDIO");
        }
    }
}

TEST(DjProtocolQuelmar, TheLoginMustBeInWithin10SecondsOfTheAccept)
{
    djStation station(accounts());
    gOptions.setOptions({{"autodumpsourcetime", "30"}});
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    session s(clock);
    // The line feed is left out on purpose, so the login never completes. With 13 bytes sent at
    // one per second, byte 12 arrives at 11 s, just past the deadline; a login shorter than that
    // would run out before the time-out could show.
    const std::string login = "alice:secret\r";
    driven end = driven::waitingToRead;
    // a byte a second keeps the line fresh; only the deadline ends it
    for (std::size_t i = 0; i < login.size() && end == driven::waitingToRead; ++i) {
        s.pair.send(login.substr(i, 1));
        end = s.step();
        if (*clock.now - 1000 <= 10) {
            EXPECT_EQ(end, driven::waitingToRead) << "10 s are allowed";
        }
        clock.advance(1);
    }
    EXPECT_EQ(end, driven::closed);
    EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[DJPROTOCOLQUELMAR] Timeout while waiting to receive password"});
}

TEST(DjProtocolQuelmar, GuessingIsSlowedAndItsLinesAreCounted)
{
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    const auto guard = quickGuard(200, 400);
    fakeClock clock;
    // one login from the same address: the reply, and whether it was held back
    const auto attempt = [&](const std::string& login, bool& held) {
        session s(clock, guard);
        s.pair.send(login);
        held = false;
        driven end = s.step();
        // Held answers are released in real time, so this loop sleeps and polls. The 10 s bound
        // only keeps a lost answer from hanging the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (end == driven::waitingOnTimer && std::chrono::steady_clock::now() < until) {
            // the answer is held by a timer, not by the listener's thread
            held = held || s.pair.received().empty();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            end = s.step();
        }
        return s.pair.received();
    };
    bool held = false;
    // Five failures are free: guess0 to guess4 must be answered without a hold.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(attempt("alice:guess" + std::to_string(i) + "\r\n", held), refused);
        EXPECT_FALSE(held) << "attempt " << i << " is within the free failures";
    }
    EXPECT_EQ(attempt("alice:guess5\r\n", held), refused);
    EXPECT_TRUE(held) << "the sixth failure within a minute is answered late";
    EXPECT_EQ(attempt("alice:secret\r\n" + headers, held), ok);
    EXPECT_TRUE(held) << "a right password from that address waits too";
    // Without the success just before it, this would be the seventh failure and be held; it is
    // answered at once because the count has started again.
    EXPECT_EQ(attempt("alice:guess6\r\n", held), refused);
    EXPECT_FALSE(held) << "the success forgot the address";

    // Seven wrong passwords were sent, guess0 to guess6, yet they leave one line, even though the
    // success in between lifted the delay.
    EXPECT_EQ(log.matching("Login denied from alice (127.0.0.1): wrong password").size(), 1u)
        << "one line a minute per address";
    EXPECT_EQ(log.ofType('E'), std::vector<std::string>{});
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("guess"), std::string::npos) << "no password reaches the log";
}

TEST(DjProtocolQuelmar, AHeldRightLoginKeepsItsWholeHeaderWindow)
{
    djStation station(accounts());
    gOptions.setOptions({{"autodumpsourcetime", "30"}});
    testSupport::channelCapture log(djLog());
    const auto guard = quickGuard(50, 50);
    fakeClock clock;
    // Uses up the five free failures. Each connection closes in its first step, which shows that
    // none of them was held.
    for (int i = 0; i < 5; ++i) {
        session s(clock, guard);
        s.pair.send("alice:guess" + std::to_string(i) + "\r\n");
        ASSERT_EQ(s.step(), driven::closed);
    }
    session s(clock, guard);
    s.pair.send("alice:secret\r\n");
    driven end = s.step();
    ASSERT_EQ(end, driven::waitingOnTimer) << "the right login after five failures is held";
    // the hold lasts longer than the header window; the client sends its headers once it has the reply
    clock.advance(12);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The hold is waited out in real time. The reply therefore goes out after the fake clock has
    // moved, with that clock at 12 s.
    while (end == driven::waitingOnTimer && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        end = s.step();
    }
    EXPECT_EQ(s.pair.received(), ok);
    // The headers now come 21 s after the login but 9 s after the reply. Counted from the login
    // they would be too late, counted from the reply they are within the 10 s.
    clock.advance(9);
    s.pair.send(headers + "AUDIO");
    EXPECT_EQ(s.step(), driven::waitingToRead) << "10 s from the reply are allowed";
    EXPECT_EQ(station.ringBytes(), "AUDIO");
    EXPECT_EQ(log.ofType('E'), std::vector<std::string>{});
}

TEST(DjProtocolQuelmar, FailuresBeforeTheLoginAreCountedPerAddress)
{
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    // Delays of 1 and 2 ms keep the twenty attempts quick, although most of them come after the
    // free failures.
    const auto guard = quickGuard(1, 2);
    fakeClock clock;
    for (int i = 0; i < 20; ++i) {
        session s(clock, guard);
        // Even rounds send a login for an unknown account and odd rounds a line that cannot be
        // split, ten of each.
        s.pair.send(i % 2 ? "no colon\r\n" : "zed:x\r\n");
        driven end = s.step();
        for (int wait = 0; end == driven::waitingOnTimer && wait < 500; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            end = s.step();
        }
        EXPECT_EQ(end, driven::closed);
    }
    // Both kinds of failure share one count per address. The first one, zed:x in round 0, is
    // logged, and the other 19 add no line of their own.
    EXPECT_EQ(log.problems().size(), 1u) << "20 failed logins from one address in a minute: "
                                         << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count('W', "[DJPROTOCOLQUELMAR] Login denied from zed (127.0.0.1): no such account"), 1);

    // a line before the login names the address the failure came from
    log.clear();
    // A new guard has no record of the address, so this failure is logged. With a guard set the
    // line ends with the address; the scripts that run without a guard expect the same text
    // without it.
    session s(clock, std::make_shared<djLoginGuard>());
    s.pair.send("no colon\r\n");
    EXPECT_EQ(s.step(), driven::closed);
    EXPECT_EQ(log.ofType('E'),
              std::vector<std::string>{"[DJPROTOCOLQUELMAR] Received password is in wrong format (from 127.0.0.1)"});
}

TEST(DjProtocolQuelmar, AFloodOfCRBytesDoesNotHoldTheListener)
{
    const struct {
        const char* name;
        std::string before;
    } cases[] = {{"in the login", "alice:"}, {"in the headers", "alice:secret\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        fakeClock clock;
        session s(clock);
        s.pair.send(c.before);
        s.step();
        // Takes the login reply out of the socket, so that the later look at the peer's side finds
        // only what the CR bytes caused.
        s.pair.received();
        s.pair.send(std::string(60000, '\r'));
        // one step returns while CR bytes are still waiting: the others get their turn
        const stepResult r = s.protocol.run(s.pair.server());
        EXPECT_FALSE(r.wantClose);
        char byte;
        // MSG_PEEK with MSG_DONTWAIT gives -1 when nothing has arrived on an open connection; a
        // closed one would give 0 and fail here as well.
        EXPECT_EQ(::recv(s.pair.peer(), &byte, 1, MSG_DONTWAIT | MSG_PEEK), -1) << "nothing is sent";
        int pending = 0;
        ::ioctl(s.pair.server(), FIONREAD, &pending);
        // FIONREAD reports the bytes still unread. Of the 60000 sent, more than 50000 must be
        // left, so a single run() may take fewer than 10000.
        EXPECT_GT(pending, 50000);
    }
}

TEST(DjProtocolQuelmar, EveryStateHasItsTimeOut)
{
    const struct {
        const char* name;
        std::string before; // sent before the clock moves
        int steps;          // seconds the clock moves, one at a time, sending one more byte each time
        std::string trickle;
        std::string error;
    } cases[] = {
        {"a half login", "alice:sec", 3, "", "[DJPROTOCOLQUELMAR] Timeout while waiting to receive password"},
        // a byte every second: each is fresh, yet the login is not in within 2 s of the accept
        {"a trickled login", "alice:", 3, "sec", "[DJPROTOCOLQUELMAR] Timeout while waiting to receive password"},
        {"a half header block", "alice:secret\r\nicy-name:x\r\n", 3, "", "[DJPROTOCOLQUELMAR] Timeout waiting for icy data"},
        {"a silent stream", "alice:secret\r\n" + headers + "AUDIO", 3, "",
         "[DJPROTOCOLQUELMAR] Auto dump timeout receiving stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        testSupport::channelCapture log(djLog());
        fakeClock clock;
        session s(clock);
        s.pair.send(c.before);
        // Confirms that the script has reached the state under test before the clock moves, so
        // that the later close can only come from that state.
        ASSERT_EQ(s.step(), driven::waitingToRead);
        driven end = driven::waitingToRead;
        for (int i = 0; i < c.steps && end == driven::waitingToRead; ++i) {
            clock.advance(1);
            if (i < static_cast<int>(c.trickle.size()))
                s.pair.send(c.trickle.substr(i, 1));
            end = s.step();
            // i + 1 is the time elapsed in seconds. The connection must still be open after the
            // first second and has to be closed by the third.
            if (i + 1 < 2) {
                EXPECT_EQ(end, driven::waitingToRead) << "2 s are allowed";
            }
        }
        EXPECT_EQ(end, driven::closed);
        EXPECT_EQ(log.ofType('E'), std::vector<std::string>{c.error});
        EXPECT_EQ(station.onAir(), "");
    }
}

TEST(DjProtocolQuelmar, AReplyThatCannotGoOutTimesOut)
{
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    session s(clock);
    // the peer reads nothing: its side of the pair is full before the reply is due
    const std::string junk(4096, 'j');
    // Fills the outgoing buffer in two passes: blocks of 4096 until one is refused, then single
    // bytes until not even one fits. After the first pass alone a short reply might still find
    // room.
    for (std::size_t piece : {std::size_t(4096), std::size_t(1)})
        while (::send(s.pair.server(), junk.data(), piece, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
    // The login still gets through, because each direction of the socket pair has its own buffer.
    s.pair.send("alice:secret\r\n");
    // the login line, then the granted login's reply that finds no room
    EXPECT_EQ(s.step(), driven::waitingToWrite);
    EXPECT_EQ(s.step(), driven::waitingToWrite);
    // Exactly 2 s without room is still accepted; the third second ends the connection.
    clock.advance(2);
    EXPECT_EQ(s.step(), driven::waitingToWrite) << "2 s are allowed";
    clock.advance(1);
    EXPECT_EQ(s.step(), driven::closed);
    EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[DJPROTOCOLQUELMAR] Timeout error in stateSENDREPLY"});
    // The login had been granted before its reply got stuck, so the time-out also has to give the
    // air back.
    EXPECT_EQ(station.onAir(), "");
}

TEST(DjProtocolQuelmar, AResetDuringTheReplyEndsTheConnectionAtOnce)
{
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    session s(clock);
    s.pair.send("alice:secret\r\n");
    // The login is already queued on the server's side, so it is still read after the peer has
    // gone, and the failure shows only when the reply is sent.
    s.pair.closePeer();
    // a listener that only waited for writability would step this for the whole time-out
    EXPECT_EQ(drive(s.protocol, s.pair.server(), 20), driven::closed);
    const auto errors = log.ofType('E');
    ASSERT_EQ(errors.size(), 1u);
    // Only the start of the line is compared, which leaves the text after the prefix open.
    EXPECT_EQ(errors.front().rfind("[DJPROTOCOLQUELMAR] Socket error while sending reply ", 0), 0u) << errors.front();
    EXPECT_EQ(station.onAir(), "");
}

TEST(DjProtocolQuelmar, AHigherPriorityDJWaitsWithoutTimeOutThenTakesTheAir)
{
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    session alice(clock);
    alice.pair.send("alice:secret\r\n" + headers + "A1");
    ASSERT_EQ(alice.step(), driven::waitingToRead);
    ASSERT_EQ(station.onAir(), "alice");

    session bob(clock);
    bob.pair.send("bob:bpw\r\n");
    EXPECT_EQ(bob.step(), driven::waitingOnTimer);
    // 100 s is far beyond the limits that end a login, a header block or a silent stream in the
    // other tests.
    clock.advance(100);
    EXPECT_EQ(bob.step(), driven::waitingOnTimer) << "the wait for the air has no time-out";
    EXPECT_EQ(bob.pair.received(), "");

    // the DJ on air is told to stop at its next step
    alice.pair.send("A2");
    EXPECT_EQ(alice.step(), driven::closed);
    // A2 was already waiting in the socket when alice was stepped, but a DJ who has been told to
    // stop passes nothing more to the ring.
    EXPECT_EQ(station.ringBytes(), "A1");
    // bob is stepped only after alice has closed. Until her step has released the air he would go
    // on waiting on his timer.
    EXPECT_EQ(bob.step(), driven::waitingToRead);
    EXPECT_EQ(bob.pair.received(), ok);
    EXPECT_EQ(station.onAir(), "bob");
}

TEST(DjProtocolQuelmar, TheRecordingGetsEveryByteEvenWhenTheRingIsFull)
{
    // The true in the account turns on the recording, and 4096 is the size of the ring, about a
    // tenth of the audio sent.
    djStation station({{"alice", "secret", 1, true}}, 4096);
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    std::string audio;
    // The i / 256 term shifts the pattern from block to block: byte 0 is 0 and byte 256 is 1793,
    // stored as 1. A lost or swapped block of 256 bytes therefore shows up in the comparison.
    for (int i = 0; i < 40000; ++i)
        audio.push_back(static_cast<char>(i * 7 + i / 256));
    {
        session s(clock);
        s.pair.send("alice:secret\r\ncontent-type:audio/mpeg\r\n\r\n");
        ASSERT_EQ(s.step(), driven::waitingToRead);
        // Five pieces of 8000 bytes, each stepped before the next is sent, so the socket never has
        // to hold more than one of them.
        for (std::size_t at = 0; at < audio.size(); at += 8000) {
            s.pair.send(audio.substr(at, 8000));
            ASSERT_EQ(s.step(), driven::waitingToRead);
        }
    }
    const auto made = station.recordingFiles();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front().substr(made.front().size() - 4), ".mp3");
    // Read only after the session is gone, when the recording has ended, and compared with all
    // 40000 bytes.
    EXPECT_EQ(testSupport::readFile(made.front()), audio);
    // A full ring keeps its first 4096 bytes and drops what comes later; nothing already stored is
    // overwritten.
    EXPECT_EQ(station.ringBytes(), audio.substr(0, 4096));
    // The first piece alone overflows the ring and the next four are lost entirely, yet they share
    // a single line.
    EXPECT_EQ(log.matching("Data arriving too fast. Some has been lost").size(), 1u) << "one line a second";
    EXPECT_EQ(station.onAir(), "") << "deleting a streaming connection ends it as KILL does";
}

TEST(DjProtocolQuelmar, AKickedDJEndsAtItsNextPiece)
{
    djStation station(accounts());
    fakeClock clock;
    session s(clock);
    s.pair.send("alice:secret\r\n" + headers + "A1");
    ASSERT_EQ(s.step(), driven::waitingToRead);
    // The ban does not close the socket itself. It takes effect when the connection is next
    // stepped, which is why another piece is sent first.
    station.manager.banActiveDJ(60);
    s.pair.send("A2");
    EXPECT_EQ(s.step(), driven::closed);
    // The piece that arrived after the ban is thrown away, so the ring holds only what came before
    // it.
    EXPECT_EQ(station.ringBytes(), "A1");
    EXPECT_EQ(station.onAir(), "");
}

} // namespace
