#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "peer/Message.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "support/Sandbox.h"

namespace tessorin {
class Application;
class PeerNetwork;
}  // namespace tessorin

namespace tessorin::test {

// Two ends of one TCP connection over 127.0.0.1, both as non-blocking Connections: `near` is
// the end a PeerLink will own, `far` the other servent's.
struct ConnectionPair {
    std::unique_ptr<Connection> near;
    std::unique_ptr<Connection> far;
};

// Opens a listening socket on 127.0.0.1, dials it with openOutgoing, accepts the call and
// adopts it. False (with both ends empty) when that fails or takes longer than `timeoutMs`.
bool makeConnectionPair(ConnectionPair& out, int timeoutMs = 3000);

// Calls `step` and then tests `condition` until it holds or `timeoutMs` has passed; whether
// it held. Pauses a millisecond between rounds so that the kernel can move the bytes.
bool pollUntil(const std::function<void()>& step, const std::function<bool()>& condition,
               int timeoutMs = 3000);

// The 23 header bytes with any payload length, including ones a sound servent never sends.
std::string headerBytes(const Guid& guid, uint8_t function, uint8_t ttl, uint8_t hops,
                        int32_t payloadLength);
// A GUID whose 16 bytes are `seed`, `seed`+1, ... (never one of the route table placeholders
// for a non-zero seed).
Guid testGuid(uint8_t seed);

// A message as a far peer saw it on the wire.
struct WireMessage {
    Guid guid;
    uint8_t function = 0;
    uint8_t ttl = 0;
    uint8_t hops = 0;
    int32_t payloadLength = 0;
    std::string payload;
};

// The other servent at the far end of a link: writes raw bytes and frames what arrives.
class FarPeer {
  public:
    explicit FarPeer(std::unique_ptr<Connection> connection);
    // Closes the socket.
    ~FarPeer();
    FarPeer(const FarPeer&) = delete;
    FarPeer& operator=(const FarPeer&) = delete;

    // Appends bytes to what is still to be written; poll() writes them as space allows.
    void send(const std::string& bytes) { outbox_ += bytes; }
    // A message with a consistent header: payload length = payload size.
    void sendMessage(const Guid& guid, uint8_t function, uint8_t ttl, uint8_t hops,
                     const std::string& payload = {});
    // Moves outgoing bytes into the connection, polls it once and frames what has arrived.
    // Returns the connection's poll result.
    int32_t poll();
    // Shuts the socket down and closes it: the near end then sees the connection end.
    void close();

    bool outboxEmpty() const {
        return outbox_.empty() &&
               (!connection_ || connection_->sendSpace() == Connection::kBufferSize);
    }
    Connection& connection() { return *connection_; }

    std::vector<WireMessage> messages;  // framed, in arrival order
    int64_t bytesReceived = 0;

  private:
    std::unique_ptr<Connection> connection_;
    std::string outbox_;
    std::string inbox_;
};

// What the recording local handler was given.
struct HandledMessage {
    WireMessage message;
    Connection* source = nullptr;
};

// A PeerNetwork under test in an Application that is not started, with links over loopback
// pairs whose far ends the test plays. The clock and random source are the test's.
class PeerNetworkFixture {
  public:
    explicit PeerNetworkFixture(size_t linkCount = 3, int32_t maxTtl = 7);
    ~PeerNetworkFixture();

    // A new link over a fresh loopback pair, appended to the network; its far end is far.back().
    // With `listRow`, a connection list row tagged with its Connection ("OK: 0,0,0" in column 2).
    void addLink(bool listRow = true);
    // Pumps the network and polls every far end until `condition` holds or the deadline passes.
    bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 3000);
    // Queues `n` GUIDs for the random source that differ from each other, from every earlier
    // batch and from testGuid() values (the source's own fallback repeats after 16 GUIDs).
    void queueDistinctGuids(size_t n);
    // Number of messages far end `i` has framed.
    size_t arrived(size_t i) const { return far[i]->messages.size(); }

    PeerNetwork& network();

    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    std::unique_ptr<Application> app;
    std::vector<std::unique_ptr<FarPeer>> far;
    std::vector<Connection*> nearEnds;  // the Connection of each link as created
    std::vector<HandledMessage> handled;
    // Called after a message has been recorded, inside the pump (it may call send).
    std::function<void(const MessageRecord&, PeerNetwork&, Connection*)> onLocal;

  private:
    uint32_t guidSerial_ = 0;
};

}  // namespace tessorin::test
