#include "transfer/RateLimiter.h"

#include <algorithm>

namespace tessorin {

int64_t RateLimiter::capacity() const {
    // At least one byte, so that a very slow rate still moves something.
    return std::max<int64_t>(1, rate_ * kBurstMs / 1000);
}

void RateLimiter::setRate(int64_t bytesPerSecond) {
    const int64_t rate = std::max<int64_t>(0, bytesPerSecond);
    if (rate == rate_) return;
    if (rate_ == 0) {
        // A limit from now on: nothing is owed for the time without one.
        tokens_ = 0;
        fraction_ = 0;
        started_ = false;
    }
    rate_ = rate;
    tokens_ = std::min(tokens_, capacity());
}

void RateLimiter::refill(uint32_t nowMs) {
    if (!limited()) return;
    if (!started_) {
        started_ = true;
        lastRefillMs_ = nowMs;
        return;
    }
    // A clock that stood still for more than the burst earns no more than a full bucket.
    const uint32_t elapsed = std::min<uint32_t>(nowMs - lastRefillMs_, 10 * kBurstMs);
    lastRefillMs_ = nowMs;
    fraction_ += rate_ * static_cast<int64_t>(elapsed);
    tokens_ = std::min(capacity(), tokens_ + fraction_ / 1000);
    fraction_ %= 1000;
}

void RateLimiter::take(int64_t bytes) {
    if (!limited() || bytes <= 0) return;
    tokens_ = std::max<int64_t>(0, tokens_ - bytes);
}

}  // namespace tessorin
