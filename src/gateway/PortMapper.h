#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/ExternalAddress.h"

namespace tessorin::gateway {

// How the mapping of the listening port stands.
struct MappingState {
    enum class Stage : uint8_t {
        Asking,       // looking for a gateway, or asking one
        Mapped,       // the gateway forwards the port
        NoGateway,    // nothing answered
        Refused,      // a gateway answered but did not map the port
        NotBelieved,  // a gateway answered with what cannot be true (an oversized or foreign
                      // description, a control address on another host)
        Lost,         // the gateway that had mapped the port stopped answering
    };
    Stage stage = Stage::Asking;
    const char* method = "";  // "UPnP" or "NAT-PMP" once mapped
    uint16_t port = 0;        // the port asked for (the same outside as inside)
    uint32_t reported = 0;    // the external address as the gateway said it (network order)
    uint32_t external = 0;    // the same once believed (public), else 0
    ExternalVerdict verdict = ExternalVerdict::NotAnAddress;
    bool behindAnotherRouter = false;  // the gateway says it is not connected, or is private
    uint32_t leaseSeconds = 0;         // the lease planned with (within bounds)
};

// Maps one TCP port on the gateway, by UPnP IGD (miniupnpc) and else by NAT-PMP (libnatpmp),
// on a worker thread of its own: every request has a time-out there and the user-interface
// thread never waits for the network. Renews the mapping at half its lease, asks the gateway
// every `checkSeconds` whether it still holds the mapping (and looks for a gateway again as
// often after none answered), and removes the mapping when stopped.
//
// Only what the gateway itself serves is fetched: a gateway answering discovery must name a
// description on a network this host is attached to, the description is read up to
// kMostDescriptionBytes, and its control address must be on the same host.
class PortMapper {
  public:
    // Starts the worker for `port`.
    PortMapper(uint16_t port, int checkSeconds);
    // Removes the mapping (each request bounded by its time-out) and stops the worker.
    ~PortMapper();
    PortMapper(const PortMapper&) = delete;
    PortMapper& operator=(const PortMapper&) = delete;

    // Counts every change of the state (an atomic read, no lock). Any thread.
    uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
    MappingState state() const;
    // Asks the worker to remove the mapping and end, without waiting; finished() turns true
    // when it has, and the destructor then returns at once.
    void requestStop();
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    // How long one gateway request may take, and how long discovery listens for gateways.
    static constexpr int kRequestMs = 2000;
    static constexpr int kDiscoverMs = 1500;
    static constexpr int kMostDescriptionBytes = 65536;

  private:
    void run();
    void publish(const MappingState& state);
    // Waits up to `ms` or until stopping; false when stopping.
    bool pause(int64_t ms);
    bool stopping() const;

    const uint16_t port_;
    const int checkSeconds_;
    std::atomic<uint32_t> generation_{0};
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    MappingState state_;     // guarded by mutex_
    std::thread thread_;
};

}  // namespace tessorin::gateway
