/*
 * Checks two containers of GUIDs: a fixed-capacity table that forgets its oldest entry, and an
 * index from GUID to the holders that have it. The table tests build distinct GUIDs with small
 * helpers, feed them through remember, then compare contains, findPosition and the sorted view
 * with what the order of insertion implies. The index test drives random inserts and erases into
 * the index and a std::multiset side by side, and compares their answers at intervals. Its random
 * sequence is fixed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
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
    // The multiplier is odd, so the product modulo 2^32 differs for each n, while the wrap
    // scatters the first words across negative and positive values. Inserts therefore land all
    // over the sorted order.
    return guidWords(n * 2654435761u, 0x100 + n, n, ~n);
}

void expectSorted(const RouteTable& t) {
    // Strictly less, so a duplicated entry fails as well as a misplaced one. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    for (int32_t i = 1; i < t.capacity(); ++i) {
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
        // Only the sign is compared, so compare may return a number of any size. The swapped call
        // below must give the opposite sign.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        int back = RouteTable::compare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST(RouteTable, NewTableHoldsPlaceholders) {
    for (int32_t capacity : {1, 5, 64, 2048}) {
        RouteTable t(capacity);
        EXPECT_TRUE(t.contains(Guid{})) << capacity;
        EXPECT_TRUE(t.contains(guidWords(static_cast<uint32_t>(capacity - 1)))) << capacity;
        // With capacity 64 the placeholders have first words 0 to 63. The misses probe just past
        // the last one, between 0 and 1 (by the second word), and below them all, since 0xFFFFFFFF
        // is -1.
        EXPECT_FALSE(t.contains(guidWords(static_cast<uint32_t>(capacity)))) << capacity;
        EXPECT_FALSE(t.contains(guidWords(0, 1))) << capacity;
        EXPECT_FALSE(t.contains(guidWords(0xFFFFFFFFu))) << capacity;
        expectSorted(t);
    }
}

TEST(RouteTable, FindPositionGivesTheExactPlace) {
    RouteTable t(64);
    // 40 of the 64 placeholders are replaced, so the entries are a mix of 40 scattered GUIDs and
    // placeholders 40 to 63.
    for (uint32_t i = 0; i < 40; ++i) t.remember(fresh(i));
    // Against a plain lower bound over the sorted entries, for members and non-members.
    std::vector<Guid> probes;
    for (int32_t i = 0; i < 64; ++i) probes.push_back(t.sortedAt(i));
    for (uint32_t i = 0; i < 200; ++i) probes.push_back(guidWords(i * 97531u, i % 3, i, i * 7));
    probes.push_back(guidWords(0x80000000u));
    // The greatest GUID in signed order: its expected position is 64, one past the last entry.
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
        if (i + 1 < 64) {
            EXPECT_TRUE(t.contains(guidWords(i + 1))) << i;
        }
        expectSorted(t);
    }
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_FALSE(t.contains(RouteTable::placeholder(static_cast<int32_t>(i))));
        EXPECT_TRUE(t.contains(fresh(i)));
    }
    // After 64 inserts the ring position has wrapped to 0, the slot of fresh(0), so the next
    // insert evicts that one.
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
    // 6161 inserts go three times round the ring and stop 17 slots into the fourth, so the
    // survivors are 4113 to 6160.
    const uint32_t total = 3 * n + 17;
    for (uint32_t i = 0; i < total; ++i) t.remember(fresh(i));
    expectSorted(t);
    for (uint32_t i = total - n; i < total; ++i) ASSERT_TRUE(t.contains(fresh(i))) << i;
    for (uint32_t i = 0; i < total - n; i += 97) ASSERT_FALSE(t.contains(fresh(i))) << i;
    // Inserts at both ends of the order.
    RouteTable small(8);
    // The two inserts push out placeholders 0 and 1; the six left lie between the new entries,
    // which take indexes 0 and 7.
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

// The index against a plain multiset over a mix of inserts and erases: a small array whose
// runs often wrap round its end, and one filled past half of its first size (so it grows),
// erases taken mostly from inside runs. Every GUID must still be found under exactly the
// holders that hold it.
TEST(RouteIndex, AnswersAsAMultisetThroughGrowthWrapAndErasesInsideRuns) {
    struct Case {
        const char* name;
        size_t firstSlots, pool, fill, steps;
    };
    const Case cases[] = {
        {"small, wrapping", 16, 48, 60, 4000},
        {"growing", 4096, 1500, 3000, 20000},
    };
    constexpr uint64_t kHolders = 4;
    for (const Case& c : cases) {
        std::mt19937 random(2027);
        std::vector<Guid> pool;
        for (uint32_t i = 0; i < c.pool; ++i) pool.push_back(fresh(i));
        RouteIndex index(0x5DEECE66Dull, c.firstSlots);
        // Keyed by index into the pool. A pair inserted twice counts twice, so one erase must
        // leave it still held.
        std::multiset<std::pair<size_t, uint64_t>> reference;
        auto check = [&] {
            ASSERT_EQ(index.size(), reference.size()) << c.name;
            for (size_t g = 0; g < pool.size(); ++g) {
                for (uint64_t h = 0; h < kHolders; ++h) {
                    ASSERT_EQ(index.holds(pool[g], h), reference.count({g, h}) > 0)
                        << c.name << ": guid " << g << " holder " << h;
                }
                bool expected = false;
                uint64_t want = 0;
                // Starts at 1 because the calls below pass 0 as the holder to leave out: a GUID
                // held by 0, 2 and 3 must give 2, and one held by 0 alone must give false.
                for (uint64_t h = 1; h < kHolders && !expected; ++h) {
                    if (reference.count({g, h}) > 0) {
                        expected = true;
                        want = h;
                    }
                }
                uint64_t lowest = 0;
                ASSERT_EQ(index.lowestHolder(pool[g], 0, lowest), expected) << c.name << g;
                if (expected) {
                    ASSERT_EQ(lowest, want) << c.name << ": guid " << g;
                }
                bool own = false, found = false;
                uint64_t holder = 0;
                // One call answers both questions: own is whether holder 0 has the GUID, found
                // whether some other holder does.
                index.find(pool[g], 0, own, found, holder);
                ASSERT_EQ(own, reference.count({g, 0}) > 0) << c.name << ": guid " << g;
                ASSERT_EQ(found, expected) << c.name << ": guid " << g;
            }
        };
        auto insertOne = [&] {
            const size_t g = random() % pool.size();
            const uint64_t h = random() % kHolders;
            index.insert(pool[g], h);
            reference.insert({g, h});
        };
        auto eraseOne = [&] {
            // Also keeps the modulo by the size below from dividing by zero.
            if (reference.empty()) return;
            if (random() % 4 == 0) {  // a pair most likely held by no one: nothing changes
                const size_t g = random() % pool.size();
                const uint64_t h = random() % kHolders;
                index.erase(pool[g], h);
                auto it = reference.find({g, h});
                // Erasing by iterator removes a single copy; erasing by value would drop all equal
                // pairs.
                if (it != reference.end()) reference.erase(it);
                return;
            }
            auto it = reference.begin();
            std::advance(it, static_cast<long>(random() % reference.size()));
            // The index goes first, because erasing from the reference invalidates the iterator
            // read here.
            index.erase(pool[it->first], it->second);
            reference.erase(it);
        };
        for (size_t i = 0; i < c.fill; ++i) insertOne();
        check();
        for (size_t i = 1; i <= c.steps; ++i) {
            (reference.size() < c.fill && random() % 2 ? insertOne() : eraseOne());
            // Ten checks a case, for instance each 400 steps of 4000. The reference never exceeds
            // c.fill, since at that size a step can only erase.
            if (i % (c.steps / 10) == 0) check();
        }
        while (!reference.empty()) eraseOne();
        check();
    }
}

}  // namespace
}  // namespace tessorin
