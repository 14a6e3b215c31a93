#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessorin {

namespace gateway {
class PortMapper;
struct MappingState;
}  // namespace gateway
class Listener;
class ServentEvents;
class Settings;
struct StatusFields;

// What port mapping uses of the servent: the listener whose port it maps, the settings
// ("portmapcheck"), its status fields and report. The Servent implements it.
class MappingMediator {
  public:
    virtual Listener* listener() const = 0;
    virtual Settings& settings() = 0;
    virtual StatusFields& fields() = 0;
    virtual ServentEvents& events() const = 0;

  protected:
    ~MappingMediator() = default;
};

// The listening port mapped on the home router, as the servent uses it: the mapping follows the
// listening port, the external address the gateway gives is announced once believed (unless the
// forced address is in force), and one status text says how it stands. User-interface thread
// only; every gateway request runs on the mapper's own worker.
class PortMapping {
  public:
    PortMapping();
    ~PortMapping();
    PortMapping(const PortMapping&) = delete;
    PortMapping& operator=(const PortMapping&) = delete;

    // Starts or stops mapping; stopping removes the mapping on the worker, without waiting for
    // it here. The status text follows.
    void enable(MappingMediator& servent, bool on);
    // Shut-down: removes the mapping (each request within its time-out) and stops.
    void stop();
    bool enabled() const { return enabled_; }
    // No gateway is asked in this run, whatever enable() is told (AppOptions::mayMapPorts).
    void forbid() { allowed_ = false; }
    // Tick step: follows the listener's port, reads what the worker found. A tick with nothing
    // new reads one atomic counter and the listener's port.
    void tick(MappingMediator& servent);
    // The external address believed (network order), 0 while there is none.
    uint32_t externalAddress() const { return external_; }

    // Tests stand in a believed external address, as a gateway that mapped the port gives it.
    void TEST_setExternal(uint32_t address) { external_ = address; }

  private:
    void showStatus(MappingMediator& servent, const gateway::MappingState* state);
    void retire();

    bool enabled_ = false;
    bool allowed_ = true;
    bool followed_ = false;  // the listener's port was seen since enabling
    std::unique_ptr<gateway::PortMapper> mapper_;
    // Mappers told to stop, removing their mappings on their workers; each is dropped once it
    // has, so the tick never waits for one.
    std::vector<std::unique_ptr<gateway::PortMapper>> retiring_;
    uint32_t seenGeneration_ = 0;
    uint16_t mappedPort_ = 0;
    uint32_t external_ = 0;
};

// The status text of a mapping ("port mapping: TCP 6346 mapped on the gateway, external
// address A.B.C.D", or why not).
std::string portMappingText(const gateway::MappingState& state);

}  // namespace tessorin
