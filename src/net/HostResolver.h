#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tessorin {

class Clock;

// The blocking name lookup the worker runs: the first IPv4 address of the name in network
// byte order, or 0xFFFFFFFF when the name cannot be resolved. Called on the worker thread.
using HostLookup = std::function<uint32_t(const std::string& name)>;

// The system's lookup (getaddrinfo, IPv4).
uint32_t systemHostLookup(const std::string& name);

// A small cache of host names and their addresses, resolved one pass at a time on a worker
// thread so that the user-interface thread never waits for the network. lookup() and the
// destructor run on the user-interface thread; the worker touches only the slots.
class HostResolver {
public:
    HostResolver(int32_t slotCount, Clock& clock, HostLookup lookup = systemHostLookup);
    // Stops the worker: a lookup in progress is waited for; pending names stay unresolved.
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // 0: known, written to `destination` (network order); 1: pending, ask again; -1: failed
    // or no free slot.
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
