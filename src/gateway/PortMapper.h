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
    enum class Stage : uint8_t { Asking, Mapped, NoGateway, Refused };
    Stage stage = Stage::Asking;
    const char* method = "";  // "UPnP" or "NAT-PMP" once mapped
    uint16_t port = 0;        // the port mapped (the same outside as inside)
    uint32_t external = 0;    // network byte order; 0 when none was believed
    ExternalVerdict verdict = ExternalVerdict::NotAnAddress;
    bool behindAnotherRouter = false;  // the gateway says it is not connected, or is private
};

// Maps one TCP port on the gateway, by UPnP IGD (miniupnpc) and else by NAT-PMP (libnatpmp),
// on a worker thread of its own: every request has a time-out there and the user-interface
// thread never waits for the network. Renews the mapping at half its lease, looks for a gateway
// again a minute after none answered, and removes the mapping when destroyed.
class PortMapper {
  public:
    // Starts the worker for `port`.
    explicit PortMapper(uint16_t port);
    // Removes the mapping (each request bounded by its time-out) and stops the worker.
    ~PortMapper();
    PortMapper(const PortMapper&) = delete;
    PortMapper& operator=(const PortMapper&) = delete;

    // Counts every change of the state (an atomic read, no lock).
    uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
    MappingState state() const;

    // How long one gateway request may take, and how long discovery listens for gateways.
    static constexpr int kRequestMs = 2000;
    static constexpr int kDiscoverMs = 1500;
    static constexpr int kRetryMs = 60000;

  private:
    void run();
    void publish(const MappingState& state);
    // Waits up to `ms` or until stopping; false when stopping.
    bool pause(int ms);

    const uint16_t port_;
    std::atomic<uint32_t> generation_{0};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    MappingState state_;     // guarded by mutex_
    std::thread thread_;
};

}  // namespace tessorin::gateway
