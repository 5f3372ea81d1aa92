// The framed DJ source: request by request the exact reply frames of versions 2 and 2.1, the refusals,
// the payload and MIME rules, metadata documents joined from their parts, resynchronisation after
// garbage, bad terminators and oversized headers, the wait for the air, a kick, and the recordings.

#include <sys/socket.h>


#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inputs/dj/djProtocolZint.h"
#include "outputs/zint/codec/xteaCipher.h"
#include "outputs/zint/codec/zintFrame.h"
#include "outputs/zint/codec/zintMessageType.h"
#include "programming/dj/djLog.h"
#include "tests/inputs/dj/djStation.h"
#include "tests/inputs/listener/protocolDriver.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"

namespace {

using namespace listenerTests;
using namespace djTests;
namespace type = zintMessageType;

// The payload ends in the NUL that withNul adds, so "1" travels as two bytes. An empty text still
// carries one byte here, unlike an empty payload in rawFrame.
std::string frame(uint16_t t, const std::string& text) { return zintFrame::encode(t, zintFrame::withNul(text)); }
// The payload goes in as given, without a NUL. It suits audio, binary metadata parts and payloads
// that must be truly empty.
std::string rawFrame(uint16_t t, const std::string& payload) { return zintFrame::encode(t, payload); }

// Builds one metadata payload: id, span and index as 16-bit big-endian numbers, then the piece of
// text. part(1, 3, 2, "x") gives the bytes 00 01 00 03 00 02 and 'x'. Index counts from 1 up to
// span; the tests pass other values on purpose.
std::string part(uint16_t id, uint16_t span, uint16_t index, const std::string& piece)
{
    const uint8_t header[6] = {uint8_t(id >> 8), uint8_t(id), uint8_t(span >> 8), uint8_t(span), uint8_t(index >> 8), uint8_t(index)};
    // The length 6 has to be given, because the header holds zero bytes and a plain C string
    // conversion would stop at the first one.
    return std::string(reinterpret_cast<const char*>(header), 6) + piece;
}

// Bob's priority 5 beats alice's 1, which the test of the wait for the air relies on. Neither
// account archives, so these logins ask for no recording.
std::vector<account> accounts() { return {{"alice", "secret", 1, false}, {"bob", "bpw", 5, false}}; }

// What the title callback was given, copied into plain strings so that a test can compare it after
// the protocol has moved on.
struct titleSeen {
    std::string xml;
    std::string dj;
    // Taken from relayed3901; the metadata test expects it to be true for metadataXml and false
    // for metadataXmlNew.
    bool songForm;
};

// One connection of a DJ: a socket pair with the protocol on its server end. The clock belongs to
// the test and is held by reference in common, so several sessions can share one time. The title
// callback captures this, so a session has to stay where it was built.
struct session {
    explicit session(fakeClock& clock)
        : protocol("127.0.0.1", 4000,
                   [this](const titleRecord& t, const uniString::utf8& dj) {
                       titles.push_back({t.xmlMetadata.toStdString(), dj.toStdString(), t.relayed3901});
                   },
                   clock.function())
    {
    }
    // sends the bytes and steps until the protocol waits or closes; what came back is in reply
    driven send(const std::string& bytes)
    {
        // The bytes are in the socket before the protocol is stepped, and the answer is fetched
        // after it has stopped. An empty string sends nothing new and just lets the protocol run
        // again, which is how a waiting login is resumed.
        pair.send(bytes);
        const driven end = drive(protocol, pair.server());
        // Replaced on each call, so reply holds the answer to the latest send alone. A test that
        // needs several answers has to collect them itself.
        reply = pair.received();
        return end;
    }
    socketPair pair;
    // Declared before protocol, so it exists before the callback can be called and outlives the
    // protocol on destruction.
    std::vector<titleSeen> titles;
    djProtocolZint protocol;
    std::string reply;
};

// A valid login in version 2 form, with name and password in plain text. The tests send it first
// when the subject is what happens after the login.
const std::string login2 = frame(type::authentication, "2:1:alice:secret");

TEST(DjProtocolZint, Version2Transcript)
{
    // One connection goes through all the steps, so their order matters: the login opens the way,
    // and the MIME type has to come before standby, which is refused with a configuration error
    // otherwise.
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    session s(clock);
    const struct {
        // The reply frame is expected to carry the same type as the request.
        uint16_t t;
        std::string request; // a text payload
        std::string reply;   // the reply text; empty: no reply frame
        driven end;
    } steps[] = {
        {type::authentication, "2:1:alice:secret", "ACK:2:Allow", driven::waitingToRead},
        {type::mimeType, "audio/mpeg", "ACK:Ok", driven::waitingToRead},
        {type::broadcastSetup, "128000:128000", "ACK", driven::waitingToRead},
        {type::negotiateBufferSize, "320:0", "ACK:320", driven::waitingToRead},
        {type::maxPayloadSize, "16377:0", "ACK:16377", driven::waitingToRead},
        {type::icyName, "Night shift", "ACK", driven::waitingToRead},
        {type::icyGenre, "jazz", "ACK", driven::waitingToRead},
        {type::icyUrl, "http://127.0.0.1/", "ACK", driven::waitingToRead},
        {type::icyPub, "1", "ACK", driven::waitingToRead},
        {type::flushCachedMetadata, "", "ACK:Ok", driven::waitingToRead},
        {type::listenerAuthentication, "x", "ACK:Ok", driven::waitingToRead},
        {type::fileTransferBegin, "intro:4", "NAK:DJs may not update intro/backup files", driven::waitingToRead},
        {type::fileTransferData, "ABC", "", driven::waitingToRead},
        {type::standby, "", "ACK:Data transfer mode", driven::waitingToRead},
        {type::terminate, "", "ACK:Ok", driven::closed},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.request);
        // Standby is sent with no payload at all, not even a NUL. The other empty requests, such
        // as terminate, go out as a single NUL byte.
        const std::string request = step.request.empty() && step.t == type::standby ? rawFrame(step.t, "")
                                                                                     : frame(step.t, step.request);
        EXPECT_EQ(s.send(request), step.end);
        // An empty reply in the table means that no bytes come back, which is different from a
        // frame with an empty text. The fileTransferData step is such a case.
        EXPECT_EQ(s.reply, step.reply.empty() ? std::string() : frame(step.t, step.reply));
        // Audio is sent while the connection is in data transfer mode, that is after standby and
        // before the terminate step closes it.
        if (step.t == type::standby) {
            EXPECT_EQ(s.send(rawFrame(type::mp3Data, "AUDIO")), driven::waitingToRead);
        }
    }
    // Nothing but the audio payload may reach the ring; the "ABC" of the file transfer must not
    // appear in it.
    EXPECT_EQ(station.ringBytes(), "AUDIO");
    EXPECT_EQ(log.matching("No support for msg code 4177").size(), 1u);
    // The terminate step has to give the air back as well as close the connection.
    EXPECT_EQ(station.onAir(), "");
}

TEST(DjProtocolZint, Version21DeciphersTheLoginWithTheConfiguredKey)
{
    djStation station(accounts());
    // gOptions is shared by the whole test program, so the key set here is put back at the end of
    // the test.
    gOptions.setOptions({{"djcipher", "set-for-this-test"}});
    fakeClock clock;
    {
        // The inner block ends the session before the option is restored, so the key stays the
        // same for the whole life of the connection.
        session s(clock);
        EXPECT_EQ(s.send(frame(type::cipher, "2.1")), driven::waitingToRead);
        // The server hands out the configured key in its ACK, and the login that follows is
        // enciphered with it.
        EXPECT_EQ(s.reply, frame(type::cipher, "ACK:set-for-this-test"));
        const std::string key = "set-for-this-test";
        // Name and password are enciphered one by one, while the version and the colons stay
        // plain. The server can therefore split the fields first and decipher them afterwards.
        EXPECT_EQ(s.send(frame(type::authentication, "2.1:1:" + xteaCipher::hexEncipher("alice", key) + ":" +
                                                         xteaCipher::hexEncipher("secret", key))),
                  driven::waitingToRead);
        EXPECT_EQ(s.reply, frame(type::authentication, "ACK:2.1:Allow"));
        // The name on air is the deciphered one, which shows that the key was applied and not just
        // that the login was accepted.
        EXPECT_EQ(station.onAir(), "alice");
    }
    gOptions.setOptions({{"djcipher", VANDREL_DEFAULT_SOURCE_KEY}});
}

TEST(DjProtocolZint, RefusalsAndTheirReplies)
{
    // The login cases fail on the field count or the password, and the later ones log in first and
    // fail on one setup frame. The NAK names version 2 even for the empty login, whose payload has
    // no version to echo. The CR LF case expects the two bytes as the visible text \x0D\x0A, so
    // that a peer's text cannot start a log line of its own.
    const struct {
        const char* name;
        std::vector<std::string> frames; // the last one's reply is checked
        uint16_t replyType;
        std::string reply;
        driven end;
        std::string warning; // a fragment of the one warning
    } cases[] = {
        {"three fields", {frame(type::authentication, "2:1:alice")}, type::authentication, "NAK:2:ParseError",
         driven::closed, "Authentication string parse error (3 fields)"},
        {"five fields", {frame(type::authentication, "2:1:alice:secret:x")}, type::authentication, "NAK:2:ParseError",
         driven::closed, "Authentication string parse error (5 fields)"},
        {"an empty login", {rawFrame(type::authentication, "")}, type::authentication, "NAK:2:ParseError",
         driven::closed, "(0 fields)"},
        {"a wrong password", {frame(type::authentication, "2:1:alice:guess")}, type::authentication, "NAK:2:Deny",
         driven::closed, "Login denied from `alice' (127.0.0.1): wrong password"},
        {"cipher version", {frame(type::cipher, "2.0")}, type::cipher, "NAK:2.0:Version Error", driven::closed,
         "Cipher request version error (2.0)"},
        {"cipher fields", {frame(type::cipher, "2.1:x")}, type::cipher, "NAK:2.1:Parse Error", driven::closed,
         "Cipher request parse error (2.1:x)"},
        {"standby before a MIME type", {login2, rawFrame(type::standby, "")}, type::standby, "NAK:Configuration Error",
         driven::closed, "Standby received but no decoder set."},
        {"audio/vlb", {login2, frame(type::mimeType, "audio/vlb")}, type::mimeType, "NAK:Unsupported mime type",
         driven::closed, "Unsupported mime type (audio/vlb)"},
        {"a MIME type without a slash", {login2, frame(type::mimeType, "audiompeg")}, type::mimeType,
         "NAK:Parse error", driven::closed, "Mime type parse error (audiompeg)"},
        {"bit rates", {login2, frame(type::broadcastSetup, "128000")}, type::broadcastSetup, "NAK:Parse error",
         driven::closed, "Bitrate parse error (128000)"},
        {"a CR LF in a peer text", {login2, frame(type::mimeType, "audio/x\r\n[MAIN] forged")}, type::mimeType,
         "NAK:Unsupported mime type", driven::closed, "audio/x\\x0D\\x0A[MAIN] forged"},
    };
    // Station, log, clock and session are new for each case, so an earlier refusal cannot
    // influence a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        testSupport::channelCapture log(djLog());
        fakeClock clock;
        session s(clock);
        driven end = driven::waitingToRead;
        // Both end and s.reply are overwritten on each pass, so the checks below see the outcome
        // of the last frame, after the valid login where there is one.
        for (const std::string& f : c.frames)
            end = s.send(f);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(s.reply, frame(c.replyType, c.reply));
        const auto warnings = log.ofType('W');
        // This has to be an ASSERT: the lines below call front(), which is undefined on an empty
        // vector.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings.front().find(c.warning), std::string::npos) << warnings.front();
        EXPECT_EQ(warnings.front().find("secret"), std::string::npos) << "no password in the log";
        // Holds for the cases that had logged in too: a refused setup frame must take the DJ off
        // the air.
        EXPECT_EQ(station.onAir(), "");
    }
}

TEST(DjProtocolZint, RefusalsBeforeTheLoginAreOneLineAMinutePerAddress)
{
    const struct {
        const char* name;
        std::string request;
        std::string line;
    } cases[] = {
        {"login fields", frame(type::authentication, "2:1:alice"), "Authentication string parse error (3 fields)"},
        {"cipher version", frame(type::cipher, "2.0"), "Cipher request version error (2.0)"},
        {"cipher fields", frame(type::cipher, "2.1:x"), "Cipher request parse error (2.1:x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        testSupport::channelCapture log(djLog());
        // Shared by the 20 connections, because each session builds a new protocol and the limit
        // has to reach across them. A new guard per case lets each message start from zero.
        const auto guard = std::make_shared<djLoginGuard>();
        // The clock is not advanced, so all 20 refusals fall in the same minute.
        fakeClock clock;
        // a connection each time, as a peer that connects, sends it and goes
        for (int i = 0; i < 20; ++i) {
            session s(clock);
            // Set before the first bytes are sent, so that the guard is in place when the request
            // is refused.
            s.protocol.setLoginGuard(guard);
            EXPECT_EQ(s.send(c.request), driven::closed);
        }
        // Comparing the whole vector checks the count as well as the text: 20 refusals leave
        // exactly one line.
        EXPECT_EQ(log.ofType('W'), std::vector<std::string>{"[DJPROTOCOLZINT] " + c.line + " (from 127.0.0.1)"});
    }
}

TEST(DjProtocolZint, TheLargestPayloadOnlyShrinks)
{
    // 8000 is below the limit of 16377 and is taken over. 20000 would raise the limit and -1 is no
    // usable size, so both are answered with 16377.
    const struct {
        const char* sizes;
        const char* reply;
    } cases[] = {{"8000:0", "ACK:8000"}, {"20000:0", "ACK:16377"}, {"-1:0", "ACK:16377"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizes);
        djStation station(accounts());
        fakeClock clock;
        session s(clock);
        s.send(login2);
        EXPECT_EQ(s.send(frame(type::maxPayloadSize, c.sizes)), driven::waitingToRead);
        EXPECT_EQ(s.reply, frame(type::maxPayloadSize, c.reply));
    }
}

TEST(DjProtocolZint, MetadataDocumentsAreJoinedFromTheirParts)
{
    // Parts are joined by index, not by arrival: 1, 3, 2 gives "<a>" + "x" + "</a>". A repeated
    // part 1 starts over, so "<a>", "<b>", "</b>" yields "<b></b>". A part with another id drops
    // what was collected, and part 2 of 2 alone completes nothing. Zeros after the text are cut
    // off, and a payload of three bytes, too short for the six-byte header, is ignored without an
    // error line.
    const struct {
        const char* name;
        std::vector<std::string> parts;
        uint16_t t;
        std::vector<std::string> documents;
        // A fragment of the one error line, or empty when none may be logged. In "2/3" the span
        // comes first and the index second.
        std::string error;
    } cases[] = {
        {"parts 1, 3, 2", {part(1, 3, 1, "<a>"), part(1, 3, 3, "</a>"), part(1, 3, 2, "x")}, type::metadataXmlNew,
         {"<a>x</a>"}, ""},
        {"parts 1, 2, 1", {part(1, 3, 1, "<a>"), part(1, 3, 2, "x"), part(1, 3, 1, "<b>")}, type::metadataXml, {}, ""},
        {"a restart completes", {part(1, 2, 1, "<a>"), part(1, 2, 1, "<b>"), part(1, 2, 2, "</b>")}, type::metadataXml,
         {"<b></b>"}, ""},
        {"another id restarts", {part(1, 2, 1, "<a>"), part(2, 2, 2, "</b>")}, type::metadataXml, {}, ""},
        {"span 33", {part(1, 33, 1, "<a>")}, type::metadataXml, {}, "sent metadata with out of range span 33"},
        {"index 0", {part(1, 2, 0, "<a>")}, type::metadataXml, {}, "sent metadata with out of range index 0"},
        {"index above span", {part(1, 2, 3, "<a>")}, type::metadataXml, {},
         "sent metadata index value greater than span 2/3"},
        {"one part with trailing zeros", {part(7, 1, 1, std::string("<t/>\0\0", 6))}, type::metadataXml, {"<t/>"}, ""},
        {"a short payload", {std::string("\0\1\0", 3)}, type::metadataXml, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        testSupport::channelCapture log(djLog());
        fakeClock clock;
        session s(clock);
        s.send(login2);
        for (const std::string& p : c.parts)
            EXPECT_EQ(s.send(rawFrame(c.t, p)), driven::waitingToRead);
        // Since reply is replaced per send, this looks at the answer to the last part, which in
        // the successful cases is the one that completes a document.
        EXPECT_EQ(s.reply, "") << "metadata frames are not answered";
        std::vector<std::string> documents;
        for (const titleSeen& t : s.titles) {
            documents.push_back(t.xml);
            EXPECT_EQ(t.dj, "alice");
            EXPECT_EQ(t.songForm, c.t == type::metadataXml);
        }
        // Also covers the incomplete and invalid cases, where the list has to be empty: no partial
        // document may reach the callback.
        EXPECT_EQ(documents, c.documents);
        if (!c.error.empty()) {
            ASSERT_EQ(log.ofType('E').size(), 1u);
            EXPECT_NE(log.ofType('E').front().find(c.error), std::string::npos) << log.ofType('E').front();
        } else {
            EXPECT_TRUE(log.ofType('E').empty());
        }
    }
}

TEST(DjProtocolZint, BrokenFramesAreDroppedAndReadingResumes)
{
    // Keeps the first four bytes of a valid header and writes the length field anew. 0x3ffa is
    // 16378, one more than the largest payload. No payload follows, so the next good frame starts
    // right behind the header.
    std::string oversized = rawFrame(type::icyName, "x").substr(0, 4) + "\x3f\xfa"; // length 16378
    // The bad terminator case keeps seven bytes, six of header and one of payload, and puts 0x01
    // where the closing zero belongs. 0x4242 is 16962 in decimal, as the log line shows it. Plain
    // garbage is skipped without a line.
    const struct {
        const char* name;
        std::string before;
        std::string error;
    } cases[] = {
        {"garbage", "garbage!", ""},
        {"a bad terminator", rawFrame(type::icyName, "x").substr(0, 7) + "\x01", "Message had invalid terminator, tossing and retrying"},
        {"length 16378", oversized, "is longer than 16377 bytes, tossing and retrying"},
        {"an unknown type", rawFrame(0x4242, "x"), "No support for msg code 16962"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        djStation station(accounts());
        testSupport::channelCapture log(djLog());
        fakeClock clock;
        session s(clock);
        s.send(login2);
        // Broken bytes and good frame arrive together, so the reader must not swallow the start of
        // the good frame while it tosses the bad one.
        EXPECT_EQ(s.send(c.before + frame(type::icyName, "after")), driven::waitingToRead);
        // Exactly one ACK: the broken frames get no answer, even those that carry the icyName
        // type.
        EXPECT_EQ(s.reply, frame(type::icyName, "ACK"));
        const auto errors = log.ofType('E');
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors.front().find(c.error), std::string::npos) << errors.front();
        }
    }
}

TEST(DjProtocolZint, AFrameInOneBytePiecesIsTheSameFrame)
{
    djStation station(accounts());
    fakeClock clock;
    session s(clock);
    // The two leading bytes belong to no frame, so finding the start of a frame is tested across
    // separate reads too.
    const std::string request = "xx" + login2 + frame(type::mimeType, "audio/mpeg");
    std::string replies;
    for (std::size_t i = 0; i < request.size(); ++i) {
        // An incomplete frame must leave the protocol waiting for more, whichever byte it stops
        // at.
        EXPECT_EQ(s.send(request.substr(i, 1)), driven::waitingToRead) << i;
        // Most sends bring no answer and each one replaces s.reply, so the answers are added up
        // here.
        replies += s.reply;
    }
    EXPECT_EQ(replies, frame(type::authentication, "ACK:2:Allow") + frame(type::mimeType, "ACK:Ok"));
    EXPECT_EQ(station.onAir(), "alice");
    EXPECT_EQ(s.protocol.decoderType(), "mp3");
}

TEST(DjProtocolZint, DroppedFrameLinesComeOnceASecondWithACount)
{
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    session s(clock);
    std::string flood;
    for (int i = 0; i < 50; ++i)
        flood += rawFrame(0x4242, "");
    // The clock stands still during the flood: the first of the 50 frames is logged and the other
    // 49 are just counted.
    EXPECT_EQ(s.send(flood), driven::waitingToRead);
    EXPECT_EQ(log.ofType('E').size(), 1u);
    clock.advance(1);
    // Frame 51 comes one second later and may be logged again; its line reports the 49 that were
    // held back.
    s.send(rawFrame(0x4242, ""));
    const auto errors = log.ofType('E');
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors.back().find("(49 more dropped since the last line)"), std::string::npos) << errors.back();
}

TEST(DjProtocolZint, TheLoginMustBeInWithinAutodumpsourcetimeOfTheAccept)
{
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    session s(clock);
    // a frame every second keeps the receive time-out away, not the login one
    driven end = driven::waitingToRead;
    // The station sets autodumpsourcetime to 2 seconds. The loop allows up to four steps of one
    // second, so the close has to come by the fourth.
    for (int i = 0; i < 4 && end == driven::waitingToRead; ++i) {
        clock.advance(1);
        // Three bytes are less than a header, so data keeps arriving but no login is ever
        // complete.
        end = s.send(frame(type::icyPub, "1").substr(0, 3));
    }
    EXPECT_EQ(end, driven::closed);
    EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[DJPROTOCOLZINT] Timeout while waiting to receive packet"});
}

TEST(DjProtocolZint, AHigherPriorityDJWaitsForTheAirAndTheKickedOneEndsAtItsNextFrame)
{
    djStation station(accounts());
    fakeClock clock;
    session alice(clock);
    alice.send(login2);
    alice.send(frame(type::mimeType, "audio/mpeg"));
    ASSERT_EQ(station.onAir(), "alice");

    session bob(clock);
    // The login is valid but alice still holds the air, so bob gets no reply yet and waits on a
    // timer instead of the socket.
    EXPECT_EQ(bob.send(frame(type::authentication, "2:1:bob:bpw")), driven::waitingOnTimer);
    // Far more than the 2 seconds that a login may take, so a login limit still running would
    // close bob here.
    clock.advance(100);
    EXPECT_EQ(bob.send(""), driven::waitingOnTimer) << "the wait for the air has no time-out";
    EXPECT_EQ(bob.reply, "");

    // Alice learns that she lost the air when her next frame is handled. Her audio is dropped, so
    // it cannot mix with bob's in the ring.
    EXPECT_EQ(alice.send(rawFrame(type::mp3Data, "late")), driven::closed);
    EXPECT_EQ(alice.reply, "") << "a DJ who lost the air gets no reply";
    EXPECT_EQ(station.ringBytes(), "");
    // Nothing new is sent; stepping the protocol again is enough for bob to get the free air and
    // his delayed ACK.
    EXPECT_EQ(bob.send(""), driven::waitingToRead);
    EXPECT_EQ(bob.reply, frame(type::authentication, "ACK:2:Allow"));
    EXPECT_EQ(station.onAir(), "bob");

    bob.send(frame(type::mimeType, "audio/mpeg"));
    // The ban takes the air from bob through the manager, not through his connection, which again
    // ends at its next frame.
    station.manager.banActiveDJ(60);
    EXPECT_EQ(bob.send(rawFrame(type::mp3Data, "kicked")), driven::closed);
    EXPECT_EQ(station.onAir(), "");
}

TEST(DjProtocolZint, ASecondMimeTypeClosesTheFirstRecording)
{
    // The one account with archiving switched on, so that its audio is written to the recordings
    // folder.
    djStation station({{"alice", "secret", 1, true}});
    fakeClock clock;
    session s(clock);
    s.send(login2);
    s.send(frame(type::mimeType, "audio/mpeg"));
    s.send(rawFrame(type::mp3Data, "first"));
    // The change of MIME type has to finish the mp3 file and let the following audio go to a
    // second one.
    s.send(frame(type::mimeType, "audio/ogg"));
    s.send(rawFrame(type::oggData, "second"));
    // the connection is still open: the first file must be complete already
    const auto files = station.recordingFiles();
    ASSERT_EQ(files.size(), 2u);
    // The files come in name order, which need not be the order of recording, so the first one is
    // recognised by its extension.
    const std::string mp3 = files[0].find(".mp3") != std::string::npos ? files[0] : files[1];
    EXPECT_EQ(testSupport::readFile(mp3), "first");
}

TEST(DjProtocolZint, AResetDuringTheReplyEndsTheConnectionAtOnce)
{
    djStation station(accounts());
    testSupport::channelCapture log(djLog());
    fakeClock clock;
    session s(clock);
    s.pair.send(login2);
    // The peer is gone before the protocol takes its first step, so the login can still be read
    // but the reply cannot be delivered.
    s.pair.closePeer();
    EXPECT_EQ(drive(s.protocol, s.pair.server(), 20), driven::closed);
    ASSERT_EQ(log.ofType('E').size(), 1u);
    // rfind with position 0 tests for a prefix; what follows it in the line is left open.
    EXPECT_EQ(log.ofType('E').front().rfind("[DJPROTOCOLZINT] Socket error while sending reply ", 0), 0u);
    // The login itself was valid, so this makes sure that a failed reply leaves nobody on the air.
    EXPECT_EQ(station.onAir(), "");
}

} // namespace
