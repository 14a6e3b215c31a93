#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/Announcement.h"

namespace tessorin::discovery {

// Where local discovery stands.
enum class DiscoveryState : uint8_t {
    Starting,    // the worker has not heard from the daemon yet
    Connecting,  // no avahi-daemon (or no system bus) answers yet; tried again and again
    Running,     // published (when a port is set) and browsing
};

// Local service discovery through the system's avahi-daemon (libavahi-client): publishes this
// servent's listening port as a DNS-SD service `kServiceType` with its identifier in the TXT
// record, browses for the same service and keeps the neighbours it resolves (judged by
// judgeAnnouncement, at most kMaxNeighbours). Every Avahi call runs on the object's own worker
// thread; the calls below, made on the user-interface thread, only exchange values with it
// under a lock that the worker never holds across an Avahi call, so they never wait for the
// daemon or the network. A daemon that goes away and comes back, or a system bus that is not
// there yet, is followed: the worker tries again every few seconds.
class LocalDiscovery {
  public:
    // Starts the worker. `identifier`: this servent's, 32 upper-case hex digits.
    explicit LocalDiscovery(std::string identifier);
    // Withdraws the announcement and stops the worker; waits for an Avahi call under way.
    ~LocalDiscovery();
    LocalDiscovery(const LocalDiscovery&) = delete;
    LocalDiscovery& operator=(const LocalDiscovery&) = delete;

    // Publishes on `port` from now on; 0 withdraws the announcement (browsing goes on).
    void publish(uint16_t port);
    // Counts every change of the state or the neighbours; a caller compares it with the last
    // value it saw before asking for more (an atomic read, no lock).
    uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
    DiscoveryState state() const;
    // The neighbours known now, in the order they were found.
    std::vector<Neighbour> neighbours() const;

  private:
    struct Worker;
    void run();

    const std::string identifier_;
    std::atomic<uint32_t> generation_{0};
    std::atomic<bool> stopping_{false};

    // Guarded by mutex_: what the two threads hand each other.
    mutable std::mutex mutex_;
    uint16_t wantedPort_ = 0;
    bool portChanged_ = false;
    DiscoveryState state_ = DiscoveryState::Starting;
    NeighbourTable table_;

    // The worker's own: the Avahi poll, client, group, browser and resolvers. Made before
    // the thread starts and freed after it ended.
    std::unique_ptr<Worker> worker_;
    std::thread thread_;
};

}  // namespace tessorin::discovery
