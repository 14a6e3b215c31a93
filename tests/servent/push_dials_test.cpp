// The dials made to answer Pushes, counted per address named: a few a minute, a growing wait
// after each dial nobody answered, and a bounded memory of addresses.
#include <gtest/gtest.h>

#include "servent/PushDials.h"

namespace tessorin {
namespace {

constexpr uint32_t kTarget = 0x4D00007F;  // 127.0.0.77 in network order
constexpr uint32_t kOther = 0x4E00007F;

TEST(PushDials, AFewDialsAMinutePerAddressAndAGrowingWaitAfterFailures) {
    PushDials dials;
    uint32_t now = 1000;
    int allowed = 0;
    for (int i = 0; i < 600; ++i) allowed += dials.allow(kTarget, now + i * 100, 3) ? 1 : 0;
    EXPECT_EQ(allowed, 3) << "in one minute";
    EXPECT_TRUE(dials.allow(kOther, now, 3)) << "another address has its own count";
    now += PushDials::kMinuteMs;
    EXPECT_TRUE(dials.allow(kTarget, now, 3)) << "the next minute";

    // Failures: each doubles the wait before the next dial; an answer forgets them.
    struct Step {
        int failures;
        uint32_t wait;
    };
    for (const Step& step : {Step{1, 10000}, Step{2, 20000}, Step{3, 40000}, Step{12, 3600000}}) {
        SCOPED_TRACE(step.failures);
        PushDials fresh;
        uint32_t t = 5000;
        ASSERT_TRUE(fresh.allow(kTarget, t, 1000));
        for (int f = 0; f < step.failures; ++f) fresh.failed(kTarget);
        EXPECT_FALSE(fresh.allow(kTarget, t + step.wait - 1, 1000));
        EXPECT_TRUE(fresh.allow(kTarget, t + step.wait, 1000));
    }
    PushDials answered;
    ASSERT_TRUE(answered.allow(kTarget, 0, 1000));
    answered.failed(kTarget);
    answered.answered(kTarget);
    EXPECT_TRUE(answered.allow(kTarget, 1, 1000));
}

TEST(PushDials, TheAddressesRememberedAreBounded) {
    PushDials dials;
    for (uint32_t a = 0; a < PushDials::kMostTargets; ++a) ASSERT_TRUE(dials.allow(a + 1, 0, 3));
    EXPECT_FALSE(dials.allow(0xFFFFFFF0u, 10, 3)) << "full of addresses dialled just now";
    EXPECT_TRUE(dials.allow(0xFFFFFFF0u, PushDials::kMinuteMs, 3)) << "quiet ones forgotten";
    EXPECT_LE(dials.size(), PushDials::kMostTargets);
}

}  // namespace
}  // namespace tessorin
