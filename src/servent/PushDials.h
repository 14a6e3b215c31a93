#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace tessorin {

// The connections this servent opens to answer Pushes, counted per address named, from all
// links together: a peer (or many) could otherwise make it dial one third host hundreds of
// times a minute. Within a minute an address gets at most "pushdialsperip" dials; a dial that
// was never answered makes the address wait before the next, twice as long after each
// further failure (10 s, 20 s, ... up to an hour), and an answer forgets its failures.
// User-interface thread only.
class PushDials {
  public:
    static constexpr uint32_t kMinuteMs = 60000;
    static constexpr uint32_t kFirstRetryMs = 10000;
    static constexpr uint32_t kLongestRetryMs = 3600000;
    // Addresses remembered at most; past it the ones quiet for longest are forgotten first.
    static constexpr size_t kMostTargets = 4096;

    // Whether a dial to `address` may start at `now`; counts it when it may.
    bool allow(uint32_t address, uint32_t now, int32_t perMinute) {
        auto found = targets_.find(address);
        if (found == targets_.end()) {
            if (targets_.size() >= kMostTargets) forgetQuiet(now);
            if (targets_.size() >= kMostTargets) return false;
            found = targets_.emplace(address, Target{now, 0, 0, now}).first;
        }
        Target& target = found->second;
        if (target.failures > 0 && now - target.lastDial < retryDelay(target.failures)) {
            return false;
        }
        if (now - target.minuteStart >= kMinuteMs) {
            target.minuteStart = now;
            target.dials = 0;
        }
        if (target.dials >= std::max<int32_t>(perMinute, 1)) return false;
        ++target.dials;
        target.lastDial = now;
        return true;
    }
    // The dial to `address` ended before the other servent sent its request.
    void failed(uint32_t address) {
        auto found = targets_.find(address);
        if (found != targets_.end() && found->second.failures < 32) ++found->second.failures;
    }
    // The other servent at `address` answered the dial.
    void answered(uint32_t address) {
        auto found = targets_.find(address);
        if (found != targets_.end()) found->second.failures = 0;
    }
    size_t size() const { return targets_.size(); }

    static uint32_t retryDelay(int32_t failures) {
        uint64_t delay = static_cast<uint64_t>(kFirstRetryMs) << std::min(failures - 1, 20);
        return static_cast<uint32_t>(std::min<uint64_t>(delay, kLongestRetryMs));
    }

  private:
    struct Target {
        uint32_t minuteStart;
        int32_t dials;
        int32_t failures;
        uint32_t lastDial;
    };
    void forgetQuiet(uint32_t now) {
        for (auto it = targets_.begin(); it != targets_.end();) {
            const bool waiting =
                it->second.failures > 0 && now - it->second.lastDial < kLongestRetryMs;
            if (!waiting && now - it->second.lastDial >= kMinuteMs) {
                it = targets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::unordered_map<uint32_t, Target> targets_;
};

}  // namespace tessorin
