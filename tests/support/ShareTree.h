#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace tessorin {
class SharedFileDatabase;
}

namespace tessorin::test {

// A clock that moves on by `stepMs` every time it is read, so that a scan budget runs out
// after a known number of readings without any real time passing.
class SteppingClock final : public Clock {
  public:
    explicit SteppingClock(uint32_t stepMs = 1, uint32_t start = 1000)
        : tick_(start), step_(stepMs) {}
    uint32_t tickCount() override {
        uint32_t now = tick_;
        tick_ += step_;
        return now;
    }
    int64_t calendarSeconds() override { return 1000000; }

  private:
    uint32_t tick_;
    uint32_t step_;
};

// Runs scanStep with `budgetMs` until the scan ends. Returns the number of steps that found
// the scan running, or -1 when it had not ended after `maxSteps` steps.
int scanToEnd(SharedFileDatabase& database, int32_t budgetMs, int maxSteps = 1000000);

// Every indexed file's full path, by file index.
std::vector<std::string> indexedPaths(const SharedFileDatabase& database);

// Creates (or truncates) a file of `size` bytes without writing them: a sparse file. Creates
// missing parent directories. False on failure.
bool makeSizedFile(const std::string& path, int64_t size);

// The names in a directory in the system's listing order, without "." and "..".
std::vector<std::string> listingOrder(const std::string& directory);

// How many file descriptors this process has open.
int openDescriptorCount();

}  // namespace tessorin::test
