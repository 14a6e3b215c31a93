// A list's cursor against std::lower_bound on the same numbers: lists of one block and of
// thousands, dense and sparse, targets near (inside the block) and far (many blocks on).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "share/TrigramIndex.h"

namespace tessorin {
namespace {

TEST(TrigramIndexCursor, SeeksLikeLowerBoundOverListsOfManyBlocks) {
    struct Case {
        uint32_t count;    // numbers in the list
        uint32_t maxGap;   // numbers step by 1 to maxGap
        uint32_t maxStep;  // targets step by 0 to maxStep
    };
    const Case cases[] = {
        {1, 1, 3},         {255, 1, 2},           {256, 3, 5},
        {257, 3, 5},       {5000, 1, 1},          {5000, 2, 40},
        {50000, 4, 64},    {20000, 9, 9000},      {20000, 300, 200000},
        {100000, 2, 3000}, {3000, 70000, 100000}, {3000, 1, 0xFFFFFFF},
    };
    std::mt19937 random(4);
    for (const Case& c : cases) {
        std::vector<uint32_t> numbers;
        uint32_t n = std::uniform_int_distribution<uint32_t>(0, 5)(random);
        for (uint32_t i = 0; i < c.count; ++i) {
            numbers.push_back(n);
            n += std::uniform_int_distribution<uint32_t>(1, c.maxGap)(random);
        }
        TrigramIndex index;
        for (uint32_t number : numbers) index.add(number, "abc");
        index.flush();
        const TrigramIndex::List* list = index.find(TrigramIndex::keyOf('a', 'b', 'c'));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), c.count);
        TrigramIndex::Cursor cursor(*list);
        uint32_t target = 0;
        for (;;) {
            auto expected = std::lower_bound(numbers.begin(), numbers.end(), target);
            const bool found = cursor.seek(target);
            ASSERT_EQ(found, expected != numbers.end())
                << "list of " << c.count << " gaps to " << c.maxGap << ", target " << target;
            if (!found) break;
            ASSERT_EQ(cursor.value(), *expected)
                << "list of " << c.count << " gaps to " << c.maxGap << ", target " << target;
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
