/*
 * Drives a pair of level image streams over sockets and reads what a browser would get: one HTTP
 * header, then an endless row of parts, each with one image. Test images differ in length and
 * letter, so the bytes of a part tell which level and which image set it came from. The peers
 * collect text until a condition holds or a time in milliseconds runs out. Besides the choice of
 * image, the tests cover how a client is replaced, dropped by a reload or a reset, and given up
 * when it stops reading.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "admin/vu/vuImagePair.h"
#include "admin/vu/vuLog.h"
#include "tests/admin/vu/vuSocketPeer.h"
#include "tests/support/channelCapture.h"
#include "tests/support/tempFolder.h"

namespace {

// Ends with a single line break. The boundary begins with the second one, which completes the
// blank line that closes the header.
const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=brimsetalor\r\n";
const std::string boundary = "\r\n--brimsetalor\r\n";

// image n is n + 1 bytes of the letter 'a' + n, so a part names its image by its size and content
std::string imageBytes(int n, char first = 'a') { return std::string(static_cast<std::size_t>(n + 1), static_cast<char>(first + n)); }

void writeImages(const testSupport::tempFolder& folder, int count, char first = 'a') {
    for (int n = 0; n < count; ++n) folder.write("vuimage_" + std::to_string(n) + ".gif", imageBytes(n, first));
}

// the parts after the header: each "Content-Type: ...\r\n\r\n" and the image
std::vector<std::string> partsOf(const std::string& received) {
    std::vector<std::string> parts;
    // Text that does not start with the complete header yields no parts, so the helpers built on
    // this also check the header.
    if (received.compare(0, header.size(), header) != 0) return parts;
    std::size_t at = received.find(boundary, header.size());
    while (at != std::string::npos) {
        const std::size_t next = received.find(boundary, at + boundary.size());
        if (next == std::string::npos) break; // the last part may still be arriving
        parts.push_back(received.substr(at + boundary.size(), next - at - boundary.size()));
        // The boundary that closed this part also opens the next one, so the search goes on from
        // its start and not from behind it.
        at = next;
    }
    return parts;
}

// Looks at the last complete part only, as parts for earlier levels may have been sent before it.
bool showsImage(const std::string& received, const std::string& image) {
    const std::vector<std::string> parts = partsOf(received);
    return !parts.empty() && parts.back() == "Content-Type: image/gif\r\n\r\n" + image;
}

TEST(imagePush, showsTheImageOfTheLevelAndTheLastOneAboveIt) {
    testSupport::tempFolder folder;
    // Images 0 to 20 exist, so level 57 ends at image 20, which is 21 bytes of 'u', and level 4
    // gives five bytes of 'e'.
    writeImages(folder, 21);
    vuImagePair pair(folder.path() + "/", "gif", "image/gif");
    EXPECT_EQ(pair.imageCount(), 21u);
    vuTest::socketPeer left;
    vuTest::socketPeer right;
    pair.attachLeft(left.other());
    pair.attachRight(right.other());
    pair.setLevels(57, 4);
    EXPECT_TRUE(left.readUntil([](const std::string& r) { return showsImage(r, imageBytes(20)); }, 5000));
    EXPECT_TRUE(right.readUntil([](const std::string& r) { return showsImage(r, imageBytes(4)); }, 5000));
    pair.setLevels(-3, 0);
    // Dropping the received text also drops the header, and showsImage could not match any more.
    // The check therefore looks for the last boundary itself and wants the text to end right after
    // image 0.
    left.forget();
    EXPECT_TRUE(left.readUntil([](const std::string& r) {
        const std::size_t at = r.rfind(boundary);
        return at != std::string::npos && r.compare(at, std::string::npos, boundary + "Content-Type: image/gif\r\n\r\n" + imageBytes(0)) == 0;
    }, 5000)) << "a negative level shows image 0";
}

TEST(imagePush, aSecondClientTakesOverAndTheFirstIsClosed) {
    testSupport::tempFolder folder;
    writeImages(folder, 3);
    vuImagePair pair(folder.path() + "/", "gif", "image/gif");
    vuTest::socketPeer first;
    pair.attachLeft(first.other());
    // Waits for a whole part, so the first client is really being served when the second one takes
    // its place.
    ASSERT_TRUE(first.readUntil([](const std::string& r) { return partsOf(r).size() >= 1; }, 5000));
    vuTest::socketPeer second;
    pair.attachLeft(second.other());
    EXPECT_TRUE(first.closedWithin(5000));
    EXPECT_TRUE(second.readUntil([](const std::string& r) { return partsOf(r).size() >= 2; }, 5000));
}

TEST(imagePush, aReloadDropsTheClientsAndNewClientsGetTheNewImages) {
    testSupport::tempFolder oldImages;
    testSupport::tempFolder newImages;
    writeImages(oldImages, 2, 'a');
    writeImages(newImages, 5, 'p');
    vuImagePair pair(oldImages.path() + "/", "gif", "image/gif");
    vuTest::socketPeer before;
    pair.attachRight(before.other());
    // Level 9 is above both sets. It shows image 1 of the two old ones, "bb", and after the reload
    // image 4 of the five new ones, "ttttt", without being set again.
    pair.setLevels(0, 9);
    ASSERT_TRUE(before.readUntil([](const std::string& r) { return showsImage(r, imageBytes(1, 'a')); }, 5000));

    pair.reload(newImages.path() + "/", "gif", "image/gif");
    EXPECT_TRUE(before.closedWithin(5000));
    vuTest::socketPeer after;
    pair.attachRight(after.other());
    EXPECT_TRUE(after.readUntil([](const std::string& r) { return showsImage(r, imageBytes(4, 'p')); }, 5000));
}

TEST(imagePush, withoutImagesAClientGetsTheHeaderOnly) {
    testSupport::tempFolder folder;
    vuImagePair pair(folder.path() + "/missing/", "gif", "image/gif");
    vuTest::socketPeer client;
    pair.attachLeft(client.other());
    EXPECT_TRUE(client.readUntil([](const std::string& r) { return r == header; }, 5000));
    // This wait is meant to run out: for 300 ms nothing may follow the header.
    EXPECT_FALSE(client.readUntil([](const std::string& r) { return r.size() > header.size(); }, 300));
    pair.resetClients();
    EXPECT_TRUE(client.closedWithin(5000));
}

TEST(imagePush, aLongMimeTypeStillGetsWholeParts) {
    testSupport::tempFolder folder;
    writeImages(folder, 1);
    // The type is 306 characters long, so a part header cut to a small fixed length would fail the
    // comparison.
    const std::string mime = "image/" + std::string(300, 'x');
    vuImagePair pair(folder.path() + "/", "gif", mime);
    vuTest::socketPeer client;
    pair.attachLeft(client.other());
    EXPECT_TRUE(client.readUntil([&](const std::string& r) {
        const std::vector<std::string> parts = partsOf(r);
        return !parts.empty() && parts.back() == "Content-Type: " + mime + "\r\n\r\n" + imageBytes(0);
    }, 5000));
}

// a client that takes nothing holds neither the audio's level calls nor a reload, and is dropped
TEST(imagePush, aClientThatReadsNothingIsDroppedAndHoldsNothingUp) {
    testSupport::channelCapture lines(vuLog());
    testSupport::tempFolder folder;
    // big images fill the socket's buffer within a few frames
    for (int n = 0; n < 2; ++n) folder.write("vuimage_" + std::to_string(n) + ".gif", std::string(512 * 1024, 'z'));
    vuImagePair pair(folder.path() + "/", "gif", "image/gif");
    vuTest::socketPeer stuck;
    // Taken before the client is attached, so the time measured below covers its whole life.
    const auto attached = std::chrono::steady_clock::now();
    pair.attachLeft(stuck.other());
    for (int i = 0; i < 30; ++i) {
        const auto before = std::chrono::steady_clock::now();
        // The levels run through 0, 1 and 2 and keep asking for frames. The call must return
        // within 50 ms even while the sender is stuck on a full socket.
        pair.setLevels(i % 3, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
        vuTest::socketPeer pause;
        // The condition is never true and nobody writes to this peer, so the call is just a pause
        // of 100 ms; the 30 rounds last about three seconds.
        pause.readUntil([](const std::string&) { return false; }, 100);
    }
    EXPECT_TRUE(lines.waitFor("[VUPUSH] Socket error", 15));
    const auto dropped = std::chrono::steady_clock::now() - attached;
    // A slow client must be given time: being dropped in less than nine seconds would mean that a
    // short stall is enough to lose it.
    EXPECT_GE(dropped, std::chrono::seconds(9)) << "dropped before the stall limit";
    EXPECT_TRUE(stuck.closedWithin(2000));
}

} // namespace
