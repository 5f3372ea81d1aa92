// The rules that keep a flood of titles from reaching a server, on the queue alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/titles/pacedTitles.h"

namespace {

// Any name other than the two fixed ones becomes a DJ of that name, so "dave" in the table needs
// no entry here.
sourceId named(const std::string& s)
{
    if (s == "relay")
        return sourceId::relay();
    if (s == "playlist")
        return sourceId::playlist();
    return sourceId::dj(uniString::utf8(s));
}

// Each case applies its operations to a fresh queue and then picks at the listed times. Time is
// passed in as a number of milliseconds, so nothing sleeps.
TEST(PacedTitles, FloodsCoalesceAndOneTitleASecondLeaves)
{
    // notBefore matters to a retry alone, and the loss of the server uses neither source nor
    // title.
    struct op {
        enum { put, putBack, retry, drop, lost } what;
        const char* source;
        const char* text;
        int64_t due;
        int64_t notBefore;
    };
    // The picks of a case share one queue, so each sees what the earlier ones left. The two counts
    // are those of that pick, not running totals.
    struct pickAt {
        int64_t at;
        const char* sent; // nullptr: nothing goes
        std::size_t superseded;
        std::size_t stale;
    };
    struct paceCase {
        const char* what;
        std::vector<op> ops;
        std::vector<pickAt> picks;
        std::size_t left;
    };
    // In the first case all three titles are due at 3000, so C goes and A and B count as
    // superseded. In the second, A, B and C merge into C, due at 900, so nothing goes at 0. D
    // comes 1100 ms after A and stays separate, though it is only 200 ms after C, and it waits
    // until 1900 because C left at 900.
    const paceCase cases[] = {
        {"of the titles due, the newest wins",
         {{op::put, "playlist", "A", 0, 0}, {op::put, "playlist", "B", 2000, 0}, {op::put, "relay", "C", 2500, 0}},
         {{3000, "C", 2, 0}}, 0},
        {"a source's titles within a second coalesce; one a second leaves",
         {{op::put, "playlist", "A", 0, 0}, {op::put, "playlist", "B", 400, 0}, {op::put, "playlist", "C", 900, 0},
          {op::put, "playlist", "D", 1100, 0}},
         {{0, nullptr, 0, 0}, {900, "C", 0, 0}, {1100, nullptr, 0, 0}, {1899, nullptr, 0, 0}, {1900, "D", 0, 0}}, 0},
        {"titles of different sources do not coalesce",
         {{op::put, "playlist", "A", 0, 0}, {op::put, "relay", "B", 100, 0}}, {{100, "B", 1, 0}}, 0},
        {"a song longer than a second keeps its title",
         {{op::put, "playlist", "A", 0, 0}, {op::put, "playlist", "B", 10000, 0}},
         {{0, "A", 0, 0}, {9999, nullptr, 0, 0}, {10000, "B", 0, 0}}, 0},
        {"a source that left the air keeps only the title of its last audio",
         {{op::put, "relay", "A", 1000, 0}, {op::put, "relay", "B", 2500, 0}, {op::put, "relay", "C", 4000, 0},
          {op::put, "playlist", "D", 6000, 0}, {op::drop, "relay", "", 0, 0}},
         {{1000, nullptr, 0, 0}, {4000, "C", 0, 0}, {6000, "D", 0, 0}}, 0},
        {"more than 300 s late is stale, 299 s is not",
         {{op::put, "playlist", "old", -301000, 0}, {op::put, "relay", "late", -299000, 0}},
         {{0, "late", 0, 1}}, 0},
        {"a refused title waits for its retry; a newer one wins over it",
         {{op::retry, "playlist", "A", 0, 5000}, {op::put, "playlist", "B", 3000, 0}},
         {{1000, nullptr, 0, 0}, {3000, "B", 1, 0}, {6000, nullptr, 0, 0}}, 0},
        {"a refused title goes at once when the server is back",
         {{op::retry, "playlist", "A", 0, 5000}, {op::lost, "", "", 0, 0}}, {{0, "A", 0, 0}}, 0},
        {"a title put back goes once, however old",
         {{op::putBack, "dave", "A", -400000, 0}, {op::putBack, "dave", "A", -400000, 0},
          {op::putBack, "dave", "A", -400000, 0}},
         {{0, "A", 0, 0}, {5000, nullptr, 0, 0}}, 0},
        {"a title put back goes before a newer one that is not due yet",
         {{op::put, "dave", "B", 5000, 0}, {op::putBack, "dave", "A", -1000, 0}},
         {{0, "A", 0, 0}, {5000, "B", 0, 0}}, 0},
        {"a newer title that is due wins over one put back",
         {{op::put, "dave", "B", 0, 0}, {op::putBack, "dave", "A", -1000, 0}}, {{0, "B", 1, 0}}, 0},
        {"a retry more than 300 s late is given up",
         {{op::retry, "playlist", "A", -299000, 3000}}, {{3000, nullptr, 0, 1}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pacedTitles titles;
        for (const op& o : c.ops) {
            titleRecord t;
            t.title = uniString::utf8(o.text);
            t.dueTime = o.due;
            switch (o.what) {
            // The last argument is the current time. At -1,000,000 even the title due at -301,000
            // lies ahead, so nothing is dropped on entry and the stale counts show up in the
            // picks.
            case op::put: titles.put(t, named(o.source), -1000000); break;
            // Putting the same title back three times must leave one, and its 400 s of lateness
            // must not make it stale.
            case op::putBack: titles.putBack(t, named(o.source)); break;
            case op::retry: titles.retry(t, named(o.source), o.notBefore); break;
            case op::drop: titles.sourceLeft(named(o.source)); break;
            // Lifts the delay of a refused title: A, held until 5000, is expected at 0.
            case op::lost: titles.serverLost(); break;
            }
        }
        for (const pickAt& p : c.picks) {
            SCOPED_TRACE(p.at);
            const pacedTitles::pick got = titles.next(p.at);
            EXPECT_EQ(got.ready, p.sent != nullptr);
            if (got.ready && p.sent) {
                EXPECT_EQ(got.title.title.toStdString(), p.sent);
                // Reports the attempt to the queue, from which the one-second spacing is counted.
                titles.attempted(p.at);
            }
            if (!got.ready && titles.size() > 0) {
                // A sender sleeps for this long before it asks again, so zero with titles still
                // queued would make it spin.
                EXPECT_GT(got.waitMs, 0);
            }
            EXPECT_EQ(got.superseded, p.superseded);
            // A retry due at -299,000 and picked at 3000 is 302,000 ms late, over the limit of
            // 300,000, so its delay alone made it stale.
            EXPECT_EQ(got.stale, p.stale);
        }
        EXPECT_EQ(titles.size(), c.left);
    }
}

// Each title gets a DJ of its own, so none merge, and the time given on entry is early enough to
// keep all three. At time 0 the one due at -301,000 is too late and the one at -250,000 is not:
// three less one, plus the new one, leaves three.
TEST(PacedTitles, StaleTitlesGoBeforeAnotherJoins)
{
    pacedTitles titles;
    titleRecord t;
    for (int64_t due : {-301000, -250000, 0}) {
        t.dueTime = due;
        titles.put(t, sourceId::dj(uniString::utf8("d" + std::to_string(due))), -301000);
    }
    t.dueTime = 5000;
    const pacedTitles::putResult r = titles.put(t, sourceId::relay(), 0);
    EXPECT_EQ(r.stale, 1u);
    EXPECT_EQ(r.replaced, 0u);
    EXPECT_EQ(titles.size(), 3u);
}

// Asking does not record a text, reporting it as taken does. Losing the server forgets it, so that
// the same title can be sent again.
TEST(PacedTitles, ARepeatIsKnownUntilTheServerLosesIt)
{
    pacedTitles titles;
    EXPECT_FALSE(titles.isRepeat("x"));
    titles.taken("x");
    EXPECT_TRUE(titles.isRepeat("x"));
    EXPECT_FALSE(titles.isRepeat("y"));
    titles.serverLost();
    EXPECT_FALSE(titles.isRepeat("x"));
}

} // namespace
