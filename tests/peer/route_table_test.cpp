/*
 * Checks RouteTable, a fixed-capacity set of GUIDs that starts full of placeholders and gives up
 * its oldest entry for each new one remembered. The tests look at it from two sides: the sorted
 * entries, through sortedAt and findPosition, and the age order, through ringPos and which GUIDs
 * contains still finds. Inputs from fresh never equal a placeholder, so each eviction can be
 * predicted from the number of calls to remember.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "peer/RouteTable.h"

namespace tessorin {
namespace {

Guid guidWords(uint32_t w0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0) {
    Guid g;
    g.setWord(0, w0);
    g.setWord(1, w1);
    g.setWord(2, w2);
    g.setWord(3, w3);
    return g;
}

// A GUID that no placeholder equals (second word non-zero), distinct for each n.
Guid fresh(uint32_t n) {
    // The product wraps modulo 2^32 and spreads the first words over the signed range, so inserts
    // land throughout the order: fresh(1) has a negative first word and sorts before the
    // placeholders. fresh(0) shares first word 0 with placeholder 0 and differs only from the
    // second word on.
    return guidWords(n * 2654435761u, 0x100 + n, n, ~n);
}

void expectSorted(const RouteTable& t) {
    for (int32_t i = 1; i < t.capacity(); ++i) {
        // Strictly less, so a duplicate entry fails as well as a misplaced one. The ASSERT leaves
        // only this helper; the calling test goes on.
        ASSERT_LT(RouteTable::compare(t.sortedAt(i - 1), t.sortedAt(i)), 0) << "entry " << i;
    }
}

TEST(RouteTable, OrderIsSignedWordByWord) {
    struct Case {
        Guid a, b;
        int sign;
    };
    const Case cases[] = {
        {guidWords(1), guidWords(2), -1},
        {guidWords(0x80000000u), guidWords(0), -1},  // negative first word orders first
        {guidWords(0xFFFFFFFFu), guidWords(0), -1},  // -1 before 0
        {guidWords(0x7FFFFFFFu), guidWords(0x80000000u), 1},
        {guidWords(5, 1), guidWords(5, 0x80000000u), 1},  // the second word decides
        {guidWords(5, 0, 0, 1), guidWords(5, 0, 0, 2), -1},
        {guidWords(5, 6, 7, 8), guidWords(5, 6, 7, 8), 0},
        {guidWords(0x01), guidWords(0x0100), -1},  // words are little-endian, not byte order
    };
    for (const Case& c : cases) {
        int got = RouteTable::compare(c.a, c.b);
        // Reduced to -1, 0 or 1, since only the sign of the result matters here.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        int back = RouteTable::compare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST(RouteTable, NewTableHoldsPlaceholders) {
    for (int32_t capacity : {1, 5, 64, 2048}) {
        RouteTable t(capacity);
        EXPECT_TRUE(t.contains(Guid{})) << capacity;
        // Placeholders carry 0 to capacity - 1 in their first word: a table of 5 holds 4 but not
        // 5.
        EXPECT_TRUE(t.contains(guidWords(static_cast<uint32_t>(capacity - 1)))) << capacity;
        EXPECT_FALSE(t.contains(guidWords(static_cast<uint32_t>(capacity)))) << capacity;
        EXPECT_FALSE(t.contains(guidWords(0, 1))) << capacity;
        EXPECT_FALSE(t.contains(guidWords(0xFFFFFFFFu))) << capacity;
        expectSorted(t);
    }
}

TEST(RouteTable, FindPositionGivesTheExactPlace) {
    RouteTable t(64);
    // 40 of 64 leaves placeholders 40 to 63 in place, so the search runs over a mix of both kinds.
    for (uint32_t i = 0; i < 40; ++i) t.remember(fresh(i));
    // Against a plain lower bound over the sorted entries, for members and non-members.
    std::vector<Guid> probes;
    for (int32_t i = 0; i < 64; ++i) probes.push_back(t.sortedAt(i));
    for (uint32_t i = 0; i < 200; ++i) probes.push_back(guidWords(i * 97531u, i % 3, i, i * 7));
    probes.push_back(guidWords(0x80000000u));
    // Greater than every entry, so the expected position is 64, one past the last.
    probes.push_back(guidWords(0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu));
    for (const Guid& g : probes) {
        int32_t expected = 0;
        while (expected < 64 && RouteTable::compare(t.sortedAt(expected), g) < 0) ++expected;
        EXPECT_EQ(t.findPosition(g), expected);
    }
}

TEST(RouteTable, RememberEvictsTheOldest) {
    RouteTable t(64);
    for (uint32_t i = 0; i < 64; ++i) {
        t.remember(fresh(i));
        // Placeholders go in the order 0, 1, 2 ...
        EXPECT_FALSE(t.contains(guidWords(i))) << i;
        // After the last insert there is no next placeholder: 64 was never in the table.
        if (i + 1 < 64) {
            EXPECT_TRUE(t.contains(guidWords(i + 1))) << i;
        }
        expectSorted(t);
    }
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_FALSE(t.contains(RouteTable::placeholder(static_cast<int32_t>(i))));
        EXPECT_TRUE(t.contains(fresh(i)));
    }
    EXPECT_EQ(t.ringPos(), 0);
    t.remember(fresh(64));
    EXPECT_FALSE(t.contains(fresh(0)));
    EXPECT_TRUE(t.contains(fresh(1)));
    EXPECT_TRUE(t.contains(fresh(64)));
    EXPECT_EQ(t.ringPos(), 1);
}

TEST(RouteTable, StaysSortedUnderLongUse) {
    // The sorted array and the ring must keep holding the same set: after any number of
    // evictions the table holds exactly the last N remembered.
    const int32_t n = 2048;
    RouteTable t(n);
    // 6161 inserts take the ring round three times and 17 slots further, so it stops away from its
    // start; the survivors are 4113 to 6160.
    const uint32_t total = 3 * n + 17;
    for (uint32_t i = 0; i < total; ++i) t.remember(fresh(i));
    expectSorted(t);
    for (uint32_t i = total - n; i < total; ++i) ASSERT_TRUE(t.contains(fresh(i))) << i;
    for (uint32_t i = 0; i < total - n; i += 97) ASSERT_FALSE(t.contains(fresh(i))) << i;
    // Inserts at both ends of the order.
    RouteTable small(8);
    // These two evict placeholders 0 and 1, leaving 2 to 7 between the new first and last entries.
    small.remember(guidWords(0x80000000u, 1));
    small.remember(guidWords(0x7FFFFFFFu, 1));
    expectSorted(small);
    EXPECT_EQ(small.sortedAt(0), guidWords(0x80000000u, 1));
    EXPECT_EQ(small.sortedAt(7), guidWords(0x7FFFFFFFu, 1));
}

TEST(RouteTable, CapacityBelowOneIsOne) {
    RouteTable t(0);
    EXPECT_EQ(t.capacity(), 1);
    t.remember(fresh(1));
    EXPECT_TRUE(t.contains(fresh(1)));
    t.remember(fresh(2));
    EXPECT_FALSE(t.contains(fresh(1)));
    EXPECT_TRUE(t.contains(fresh(2)));
}

}  // namespace
}  // namespace tessorin
