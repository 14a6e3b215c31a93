#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer/Guid.h"
#include "support/servent_fixture.h"

namespace tessorin::test::wire {

// A servent written in the test, speaking to a running servent (another process, or one in
// this process that something else ticks) over loopback: it joins as a peer, sends messages
// and reads what comes back, and reads the replies' payloads byte by byte. Every wait has a
// deadline; between polls it sleeps a few milliseconds, since the other side runs by itself.
class OutsidePeer {
  public:
    // Connects to 127.0.0.1:`port` and completes the handshake; null when that fails in time.
    static std::unique_ptr<OutsidePeer> join(int port, int timeoutMs);

    void send(const servent::Frame& message);
    // Every message that arrived within `timeoutMs`, gathered until `enough` holds over them
    // (or the deadline passes); the messages are kept for later calls.
    const std::vector<servent::Frame>& gather(
        const std::function<bool(const std::vector<servent::Frame>&)>& enough, int timeoutMs);
    const std::vector<servent::Frame>& messages() const { return messages_; }

  private:
    explicit OutsidePeer(std::unique_ptr<servent::RawSocket> socket) : socket_(std::move(socket)) {}
    std::unique_ptr<servent::RawSocket> socket_;
    std::vector<servent::Frame> messages_;
};

// A Guid of random bytes, for the test peer's own requests.
Guid randomGuid();

struct Pong {
    uint16_t port = 0;
    std::string address;  // dotted
    uint32_t files = 0;
    uint32_t kilobytes = 0;
};
// False when the payload is not the 14 bytes of a Pong.
bool parsePong(const std::string& payload, Pong& out);

struct Hit {
    uint32_t fileIndex = 0;
    uint32_t fileSize = 0;
    std::string name;
};
struct QueryHit {
    uint16_t port = 0;
    std::string address;  // dotted
    uint32_t speed = 0;
    std::vector<Hit> hits;
    Guid servent;
};
// False when the payload is cut short or its records are malformed.
bool parseQueryHit(const std::string& payload, QueryHit& out);

// A Query payload: minimum speed and the NUL-terminated text.
std::string queryPayload(uint16_t minSpeed, const std::string& text);

// Sends `request` to 127.0.0.1:`port` and reads until the other side closes. `closed` tells
// whether it did within the deadline.
std::string exchange(int port, const std::string& request, bool& closed, int timeoutMs);

}  // namespace tessorin::test::wire
