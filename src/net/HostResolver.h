#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/HostLookup.h"

namespace tessorin {

class Clock;

// A small cache of host names and their addresses, resolved one pass at a time on a worker
// thread so that the user-interface thread never waits for the network. Names compare
// ignoring ASCII letter case; failures are remembered like successes. When every slot is
// taken, a new name replaces the finished name asked least recently; a name finds no room
// only while every slot is pending. lookup() and the destructor run on the user-interface
// thread; the worker touches only the slots and the idle flag.
class HostResolver {
  public:
    // `slotCount` slots (32 in the servent), all empty; no thread yet. `clock` (calendar
    // seconds, for the age of each name) is not owned and must outlive the resolver; an empty
    // `lookup` means the system's.
    HostResolver(int32_t slotCount, Clock& clock, HostLookup lookup = systemHostLookup);
    // Stops the worker: a lookup in progress is waited for, without a time limit; the names
    // still pending behind it are not resolved.
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // 0: known, written to `destination` (network order); 1: pending, ask again later (this
    // starts a worker pass when none runs); -1: the name failed, no slot is free because every
    // slot is pending, or the name is empty, longer than 255 characters or holds a zero byte.
    int32_t lookup(const std::string& name, uint32_t& destination);

  private:
    struct Slot;
    void startWorker();
    void workerPass();

    std::vector<Slot> slots_;
    Clock& clock_;
    HostLookup hostLookup_;
    std::atomic<bool> workerIdle_{true};
    std::thread workerThread_;
};

}  // namespace tessorin
