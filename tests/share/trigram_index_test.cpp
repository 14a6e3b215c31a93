// A list's cursor against std::lower_bound on the same numbers: lists of one block and of
// thousands, dense (a bitmap) and sparse (gaps, also with small gaps far from 0), lists that
// change form as they grow, targets near (inside the block) and far (many blocks on).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "share/TrigramIndex.h"

namespace tessorin {
namespace {

TEST(TrigramIndexCursor, SeeksLikeLowerBoundOverListsOfManyBlocks) {
    // Numbers step by 1 to maxGap, `count` of them, piece after piece; the first lies just
    // above `start`.
    struct Piece {
        uint32_t count;
        uint32_t maxGap;
    };
    struct Case {
        uint32_t start;
        std::vector<Piece> pieces;
        uint32_t maxStep;  // targets step by 0 to maxStep
    };
    const Case cases[] = {
        {0, {{1, 1}}, 3},
        {0, {{255, 1}}, 2},
        {0, {{256, 3}}, 5},
        {0, {{257, 3}}, 5},
        {0, {{5000, 1}}, 1},
        {0, {{5000, 2}}, 40},
        {0, {{50000, 4}}, 64},
        {0, {{20000, 9}}, 9000},
        {0, {{20000, 300}}, 200000},
        {0, {{100000, 2}}, 3000},
        {0, {{3000, 70000}}, 100000},
        {0, {{3000, 1}}, 0xFFFFFFF},
        // Small gaps far above 0: sparse however close the numbers.
        {10000000, {{5000, 1}}, 1},
        {10000000, {{5000, 2}}, 40},
        {50000000, {{50000, 4}}, 64},
        // Dense, then sparse once the wide gaps have spread it out, then dense again.
        {0, {{3000, 2}, {3000, 400}, {40000, 1}}, 50},
        {0, {{600, 1}, {2000, 400}, {300, 1}}, 7},
        // Close to the largest number.
        {0xFFFFFFFFu - 70000, {{20000, 2}}, 30},
    };
    std::mt19937 random(4);
    for (const Case& c : cases) {
        std::vector<uint32_t> numbers;
        uint64_t n = c.start + std::uniform_int_distribution<uint32_t>(0, 5)(random);
        for (const Piece& piece : c.pieces) {
            for (uint32_t i = 0; i < piece.count && n <= 0xFFFFFFFFu; ++i) {
                numbers.push_back(static_cast<uint32_t>(n));
                n += std::uniform_int_distribution<uint32_t>(1, piece.maxGap)(random);
            }
        }
        const uint32_t total = static_cast<uint32_t>(numbers.size());
        TrigramIndex index;
        // Flushed now and then: a list changes form within a batch and across batches.
        for (uint32_t i = 0; i < total; ++i) {
            index.add(numbers[i], "abc");
            if (i % 1000 == 999) index.flush();
        }
        index.flush();
        const TrigramIndex::List* list = index.find(TrigramIndex::keyOf('a', 'b', 'c'));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), total);
        TrigramIndex::Cursor cursor(*list);
        uint32_t target = c.start;
        for (;;) {
            auto expected = std::lower_bound(numbers.begin(), numbers.end(), target);
            const bool found = cursor.seek(target);
            ASSERT_EQ(found, expected != numbers.end())
                << "list of " << total << " from " << c.start << ", target " << target;
            if (!found) break;
            ASSERT_EQ(cursor.value(), *expected)
                << "list of " << total << " from " << c.start << ", target " << target;
            // Now and then the value itself again, which must not move the cursor.
            if (std::uniform_int_distribution<int>(0, 9)(random) == 0) continue;
            const uint64_t next =
                uint64_t{target} + std::uniform_int_distribution<uint32_t>(0, c.maxStep)(random);
            if (next > 0xFFFFFFFFu) break;
            target = static_cast<uint32_t>(next);
        }
    }
}

}  // namespace
}  // namespace tessorin
