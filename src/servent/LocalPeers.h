#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tessorin {

namespace discovery {
class LocalDiscovery;
}
class ConnectMediator;
struct Guid;
class Listener;
class ServentEvents;
struct StatusFields;

// What local discovery uses of the servent: the connect side it offers neighbours to (the host
// catcher, the connections list, whether links are short), the port it announces, the
// identifier in its record, its status field and report. The Servent implements it.
class DiscoveryMediator {
  public:
    virtual ConnectMediator& connects() = 0;
    virtual Listener* listener() const = 0;
    virtual const Guid& clientId() const = 0;
    virtual StatusFields& fields() = 0;
    virtual ServentEvents& events() const = 0;

  protected:
    ~DiscoveryMediator() = default;
};

// Local discovery as the servent uses it: the announcement follows the listening port, each
// servent found on the local network is offered to the host catcher marked as local, and one
// status text says how it stands. User-interface thread only; the Avahi calls run on the
// discovery's own worker.
class LocalPeers {
  public:
    LocalPeers();
    ~LocalPeers();
    LocalPeers(const LocalPeers&) = delete;
    LocalPeers& operator=(const LocalPeers&) = delete;

    // Starts (the identifier is the servent's) or stops discovery; stopping withdraws the
    // announcement and forgets every neighbour. The status text follows.
    void enable(DiscoveryMediator& servent, bool on);
    // Shut-down: withdraws the announcement and stops, without a status.
    void stop();
    bool enabled() const { return discovery_ != nullptr; }
    // Tick step: publishes the port the listener has now, offers what was found, writes the
    // status. A tick with nothing new reads one atomic counter and the listener's port.
    void tick(DiscoveryMediator& servent);
    // The neighbours known now (0 when off).
    size_t found() const { return found_; }

    // A servent found again is offered again after this long, while links are short.
    static constexpr uint32_t kReofferMs = 5000;

  private:
    void showStatus(DiscoveryMediator& servent);

    std::unique_ptr<discovery::LocalDiscovery> discovery_;
    uint32_t seenGeneration_ = 0;
    uint16_t publishedPort_ = 0;
    size_t found_ = 0;
    uint32_t offeredAt_ = 0;
};

}  // namespace tessorin
