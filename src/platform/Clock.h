#pragma once
#include <cstdint>

namespace tessorin {

// The two clocks the servent reads. Everything that needs time reaches it through a Clock,
// so a test can drive time by hand. Called on the user-interface thread only.
class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, truncated to 32 bits: it wraps after about 49 days,
    // so callers compare two readings by their unsigned difference.
    virtual uint32_t tickCount() = 0;
    // Calendar time in whole seconds since the epoch.
    virtual int64_t calendarSeconds() = 0;
};

// The operating system's monotonic and calendar clocks.
class SystemClock final : public Clock {
  public:
    uint32_t tickCount() override;
    int64_t calendarSeconds() override;
};

// A clock that moves only when told to; for tests.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(uint32_t tick = 1000, int64_t seconds = 1000000)
        : tick_(tick), seconds_(seconds) {}
    uint32_t tickCount() override { return tick_; }
    int64_t calendarSeconds() override { return seconds_; }
    void setTick(uint32_t tick) { tick_ = tick; }
    void setSeconds(int64_t seconds) { seconds_ = seconds; }
    // Advances both clocks together.
    void advanceMs(uint32_t ms) {
        tick_ += ms;
        subSecondMs_ += ms;
        seconds_ += subSecondMs_ / 1000;
        subSecondMs_ %= 1000;
    }

  private:
    uint32_t tick_;
    int64_t seconds_;
    uint32_t subSecondMs_ = 0;
};

}  // namespace tessorin
