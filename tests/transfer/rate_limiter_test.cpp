/*
 * Checks how a byte budget is divided between transfers and how a bucket earns that budget from
 * elapsed time. shareOut offers each transfer bytes through a callback, which answers with what it
 * took; shares() plays such transfers with a fixed room each. RateLimiter is driven step by step
 * with tick counts the test makes up, so the amounts are exact. The last test joins both in the
 * order a tick needs: refill the bucket, share out what it holds, then take what was moved.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "transfer/RateLimiter.h"

namespace tessorin {
namespace {

// Transfers that each can move at most `room` bytes in a tick (a socket's space, a ceiling,
// the rest of a file): what shareOut gives each of them.
std::vector<int64_t> shares(int64_t budget, const std::vector<int64_t>& room, size_t first = 0) {
    std::vector<int64_t> got(room.size(), 0);
    std::vector<size_t> scratch;
    // The room still left is counted from got, so a transfer offered bytes more than once cannot
    // pass its room in total. The return value tells shareOut what was really used.
    int64_t moved = shareOut(budget, room.size(), first, scratch, [&](size_t i, int64_t offer) {
        int64_t take = std::min(offer, room[i] - got[i]);
        got[i] += take;
        return take;
    });
    // The total returned is what a caller takes from its bucket, so it must match the bytes handed
    // over one by one.
    EXPECT_EQ(moved, std::accumulate(got.begin(), got.end(), int64_t{0}));
    return got;
}

TEST(ShareOut, DividesFairlyAndPassesUnusedShareOn) {
    constexpr int64_t kAny = RateLimiter::kUnlimited;
    struct Case {
        const char* what;
        int64_t budget;
        std::vector<int64_t> room;
        size_t first;
        std::vector<int64_t> expected;
    };
    // The whole budget goes out while anyone has room. With 100 bytes and room for 5 and 20 in the
    // first two, 75 are left for the other two, which get 38 and 37. Bytes that do not divide go
    // one each from index first on: 2 bytes for three transfers with first 2 go to index 2 and
    // then to index 0.
    const Case cases[] = {
        {"equal shares", 20000, {kAny, kAny, kAny, kAny}, 0, {5000, 5000, 5000, 5000}},
        {"an idle transfer gives its share up",
         20000,
         {0, kAny, kAny, kAny},
         0,
         {0, 6667, 6667, 6666}},
        {"a slow one keeps what it used, the rest share the rest",
         100,
         {10, kAny, kAny},
         0,
         {10, 45, 45}},
        {"cascading: each satisfied one frees more", 100, {5, 20, kAny, kAny}, 0, {5, 20, 38, 37}},
        {"the remainder byte rotates with the first", 10, {kAny, kAny, kAny}, 1, {3, 4, 3}},
        {"fewer bytes than transfers", 2, {kAny, kAny, kAny}, 2, {1, 0, 1}},
        {"a lone transfer takes it all", 20000, {kAny}, 0, {20000}},
        {"nobody wants: nothing moves", 20000, {0, 0}, 0, {0, 0}},
        {"more budget than wanted", 20000, {100, 200}, 0, {100, 200}},
        {"no budget", 0, {kAny, kAny}, 0, {0, 0}},
        {"no limit: each moves what it can (a 4096 ceiling)", kAny, {4096, 4096}, 0, {4096, 4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shares(c.budget, c.room, c.first), c.expected);
    }
}

TEST(ShareOut, NoTransfersMovesNothing) {
    std::vector<size_t> scratch;
    bool called = false;
    EXPECT_EQ(shareOut(1000, 0, 0, scratch,
                       [&](size_t, int64_t) {
                           called = true;
                           return int64_t{0};
                       }),
              0);
    EXPECT_FALSE(called);
}

// The bucket over a run of ticks: refills, takes and rate changes, with what it holds after.
TEST(RateLimiter, RefillsByElapsedTimeWithinItsBurst) {
    struct Step {
        enum Kind { Rate, Refill, Take } kind;
        int64_t value;      // the rate, the tick count or the bytes taken
        int64_t available;  // what the bucket holds after the step
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const int64_t kNone = RateLimiter::kUnlimited;
    // At 1000000 bytes a second 20 ms earn 20000 bytes and the 100 ms cap is 100000. At 10 bytes a
    // second 20 ms earn a fifth of a byte, so the first whole byte shows at 100 ms. From
    // 0xFFFFFFF0 to 4 the 32-bit count moves 16 + 4 = 20 ticks, which is why the wrap earns 20000
    // as well.
    const Case cases[] = {
        {"0 is no limit",
         {{Step::Rate, 0, kNone}, {Step::Refill, 20, kNone}, {Step::Take, 1 << 30, kNone}}},
        {"the first refill starts the count; each 20 ms earns 20 ms of the rate",
         {{Step::Rate, 1000000, 0},
          {Step::Refill, 1000, 0},
          {Step::Refill, 1020, 20000},
          {Step::Take, 15000, 5000},
          {Step::Refill, 1040, 25000}}},
        {"a bucket holds at most 100 ms of its rate",
         {{Step::Rate, 1000000, 0}, {Step::Refill, 0, 0}, {Step::Refill, 5000, 100000}}},
        {"a slow rate keeps the fractions of bytes",
         {{Step::Rate, 10, 0},
          {Step::Refill, 0, 0},
          {Step::Refill, 20, 0},
          {Step::Refill, 40, 0},
          {Step::Refill, 100, 1}}},
        {"taking more than it holds leaves it empty",
         {{Step::Rate, 1000, 0},
          {Step::Refill, 0, 0},
          {Step::Refill, 50, 50},
          {Step::Take, 80, 0}}},
        {"a lower rate at run time cuts what it holds",
         {{Step::Rate, 1000000, 0},
          {Step::Refill, 0, 0},
          {Step::Refill, 100, 100000},
          {Step::Rate, 100000, 10000},
          {Step::Refill, 120, 10000}}},
        {"a higher rate at run time earns at once",
         {{Step::Rate, 100000, 0},
          {Step::Refill, 0, 0},
          {Step::Refill, 20, 2000},
          {Step::Rate, 1000000, 2000},
          {Step::Refill, 40, 22000}}},
        {"lifting the limit and setting it again starts afresh",
         {{Step::Rate, 1000000, 0},
          {Step::Refill, 0, 0},
          {Step::Refill, 100, 100000},
          {Step::Rate, 0, kNone},
          {Step::Rate, 1000000, 0},
          {Step::Refill, 5000, 0},
          {Step::Refill, 5020, 20000}}},
        {"the tick count wraps",
         {{Step::Rate, 1000000, 0}, {Step::Refill, 0xFFFFFFF0u, 0}, {Step::Refill, 4, 20000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RateLimiter bucket;
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(n++);
            switch (step.kind) {
                case Step::Rate:
                    bucket.setRate(step.value);
                    break;
                case Step::Refill:
                    bucket.refill(static_cast<uint32_t>(step.value));
                    break;
                case Step::Take:
                    bucket.take(step.value);
                    break;
            }
            EXPECT_EQ(bucket.available(), step.available);
        }
    }
}

// A limit over many ticks, shared by transfers of which some stop wanting half way: the
// bytes moved follow the rate, whoever moves them.
TEST(RateLimiter, SharedLimitHoldsOverTicksWhoeverMoves) {
    RateLimiter bucket;
    bucket.setRate(1000000);
    std::vector<int64_t> moved(8, 0);
    std::vector<size_t> scratch;
    uint32_t now = 1000;
    // The first refill earns nothing and sets the starting tick, so the 500 refills in the loop
    // earn exactly 500 * 20000 bytes.
    bucket.refill(now);
    int64_t total = 0;
    for (int tick = 1; tick <= 500; ++tick) {
        now += 20;
        bucket.refill(now);
        // Half of them go idle after 5 s; the others take up their share.
        const bool allWant = tick <= 250;
        // The tick moves the first index round; it runs past the count of 8, up to 500. Here
        // nothing is left over to rotate, as 20000 divides evenly by 8 and by 4.
        int64_t got = shareOut(bucket.available(), moved.size(), static_cast<size_t>(tick), scratch,
                               [&](size_t i, int64_t offer) {
                                   if (!allWant && i >= 4) return int64_t{0};
                                   moved[i] += offer;
                                   return offer;
                               });
        // Without this the bytes already moved would stay in the bucket and be handed out again on
        // the next tick.
        bucket.take(got);
        total += got;
    }
    EXPECT_EQ(total, 10000000);
    // 5 s at an eighth each, then 5 s at a quarter for those still wanting.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(moved[i], 625000 + 1250000);
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(moved[i], 625000);
}

}  // namespace
}  // namespace tessorin
