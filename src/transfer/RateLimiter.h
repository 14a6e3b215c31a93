#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessorin {

// A limit on the bytes per second that a kind of transfer (all uploads, all downloads) moves
// together: a token bucket filled by the milliseconds that passed since its last refill and
// emptied by what the transfers moved. Holds at most kBurstMs worth of bytes, so a pause
// (no transfer wanting) never buys a long burst after it. A rate of 0 is no limit.
// User-interface thread only.
class RateLimiter {
  public:
    // What an unlimited bucket holds: more than any tick can move.
    static constexpr int64_t kUnlimited = INT64_MAX / 4;
    // The most a bucket holds, in milliseconds of its rate.
    static constexpr uint32_t kBurstMs = 100;

    // Bytes per second; 0 (or less): no limit. Takes effect at once: a bucket that holds more
    // than the new rate allows is cut down to it.
    void setRate(int64_t bytesPerSecond);
    int64_t rate() const { return rate_; }
    bool limited() const { return rate_ > 0; }

    // Adds what the time since the last refill earned (the first refill after a rate was set
    // starts the count and adds nothing). `nowMs` is the tick count; it wraps.
    void refill(uint32_t nowMs);
    // The bytes that may move now; kUnlimited without a limit.
    int64_t available() const { return limited() ? tokens_ : kUnlimited; }
    // Takes what the transfers moved; never below empty.
    void take(int64_t bytes);

  private:
    int64_t capacity() const;

    int64_t rate_ = 0;
    int64_t tokens_ = 0;
    // Thousandths of a byte earned but not yet whole, so that a slow rate is not lost to
    // rounding at each 20 ms tick.
    int64_t fraction_ = 0;
    uint32_t lastRefillMs_ = 0;
    bool started_ = false;
};

// Hands `budget` bytes out among `count` transfers, fairly: in each round every transfer still
// wanting is offered an equal part of what is left (the remainder a byte each, from `first`
// on, so that no transfer always gets it), and `move(i, offer)` moves at most `offer` bytes for
// transfer i and returns how many it moved. A transfer that moves less than it was offered
// wants nothing more this time, and its unused part goes to the others in the next round.
// Stops when the budget is spent or nobody wants more; returns the bytes moved in all.
// `wanting` is scratch room kept by the caller, so that a tick allocates nothing.
template <class Move>
int64_t shareOut(int64_t budget, size_t count, size_t first, std::vector<size_t>& wanting,
                 Move&& move) {
    wanting.clear();
    if (count == 0 || budget <= 0) return 0;
    for (size_t k = 0; k < count; ++k) wanting.push_back((first + k) % count);
    // Each round either spends a byte per transfer offered one or drops a transfer that took
    // less, so the rounds are bounded by twice the count.
    int64_t left = budget;
    int64_t moved = 0;
    while (left > 0 && !wanting.empty()) {
        const auto n = static_cast<int64_t>(wanting.size());
        const int64_t part = left / n;
        const int64_t extra = left % n;
        size_t kept = 0;
        for (size_t k = 0; k < wanting.size(); ++k) {
            const int64_t offer = part + (static_cast<int64_t>(k) < extra ? 1 : 0);
            if (offer == 0) {
                wanting[kept++] = wanting[k];  // nothing for it this round, still wanting
                continue;
            }
            int64_t got = move(wanting[k], offer);
            got = got < 0 ? 0 : (got > offer ? offer : got);
            moved += got;
            left -= got;
            if (got == offer) wanting[kept++] = wanting[k];
        }
        wanting.resize(kept);
    }
    return moved;
}

}  // namespace tessorin
