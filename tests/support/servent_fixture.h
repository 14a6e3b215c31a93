#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peer/Guid.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "support/Sandbox.h"

namespace tessorin {
class Application;
}  // namespace tessorin

namespace tessorin::test::servent {

// How long any wait of these helpers may take before it gives up.
inline constexpr int kWaitMs = 3000;

// Polls `condition` after each `step` until it holds or `timeoutMs` has passed; whether it held.
bool waitUntil(const std::function<bool()>& condition, const std::function<void()>& step,
               int timeoutMs = kWaitMs);

// A servent under test in its own sandbox: a manual clock that moves 20 ms per tick, scripted
// picks, a name lookup that knows only "localhost", automatic connecting off (keepUpCount 0)
// and, unless disabled, a listener on a free loopback port.
class Node {
  public:
    struct Options {
        std::string extraIni;                // further "key=value" lines of the settings section
        std::optional<std::string> netFile;  // the net file's contents, when there is one
        bool listen = true;                  // false: "port=0", no listener
        // Files written below the shared folder before start-up (relative path, contents);
        // the constructor ticks until all of them are indexed, so give them shared extensions.
        std::vector<std::pair<std::string, std::string>> sharedFiles;
    };

    Node();
    explicit Node(Options options);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    Application& app();
    Sandbox& box() { return box_; }
    int port() const { return port_; }

    // One timer tick (with the work it deferred); the clock moves on by 20 ms.
    void tick();
    // Ticks until `condition` holds, within the deadline.
    bool tickUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs);

    ManualClock clock;
    ScriptedRandom random;

  private:
    Sandbox box_;
    int port_ = 0;
    std::unique_ptr<Application> app_;
};

// One end of a loopback TCP connection that a test scripts byte for byte.
class RawSocket {
  public:
    explicit RawSocket(int fd) : fd_(fd) {}
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Connects to 127.0.0.1:`port` (or `address`, any of 127.0.0.0/8); null on failure.
    static std::unique_ptr<RawSocket> connectTo(int port, const std::string& address = "127.0.0.1");

    // Sends every byte (within the deadline); false when the connection failed.
    bool send(const std::string& bytes);
    // Takes whatever has arrived into received(); notes the end of the connection.
    void pump();
    std::string& received() { return received_; }
    bool closed() const { return closed_; }
    // Closes this end now.
    void close();
    int fd() const { return fd_; }

  private:
    int fd_;
    std::string received_;
    bool closed_ = false;
};

// A listening socket on 127.0.0.1 that a test accepts from.
class RawListener {
  public:
    // `port` 0: any free port; `address` any of 127.0.0.0/8. port() is 0 when the port could
    // not be had.
    explicit RawListener(int port = 0, const std::string& address = "127.0.0.1");
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    // A waiting connection, or null; never waits.
    std::unique_ptr<RawSocket> accept();

  private:
    int fd_ = -1;
    int port_ = 0;
    std::string address_;
};

// One message as it travels between servents.
struct Frame {
    Guid guid;
    uint8_t function = 0;
    uint8_t ttl = 0;
    uint8_t hops = 0;
    std::string payload;
};

// The 23-byte header and the payload.
std::string frameBytes(const Frame& message);
// Takes the first complete message off the front of `bytes`; false when none is complete.
bool takeFrame(std::string& bytes, Frame& out);

// Little-endian and network-order pieces of payloads.
std::string le16(uint16_t value);
std::string le32(uint32_t value);
// The four bytes of a dotted address, first octet first.
std::string ipBytes(const std::string& dotted);
// A Guid whose bytes are all `fill`, with `first` as byte 0.
Guid makeGuid(uint8_t first, uint8_t fill = 0x5A);

// A peer speaking to a servent over a socket the test holds: it connected to the servent's
// listener and finished the handshake, so the servent holds it as an incoming peer link.
class ScriptedPeer {
  public:
    // Connects to `servent` at `address` (loopback), handshakes and ticks the servent until
    // the link exists. Null when that fails within the deadline.
    static std::unique_ptr<ScriptedPeer> join(Node& servent,
                                              const std::string& address = "127.0.0.1");
    // Has `servent` dial `listener` (connectTo), accepts, answers the handshake and ticks
    // until the link exists; the servent's first Update ping is left waiting in received().
    static std::unique_ptr<ScriptedPeer> dialledBy(Node& servent, RawListener& listener);

    void send(const Frame& message) { socket->send(frameBytes(message)); }
    // Ticks the servent until a message arrives that `match` accepts (messages before it are
    // discarded); the message, or nothing at the deadline.
    std::optional<Frame> receive(Node& servent, const std::function<bool(const Frame&)>& match,
                                 int timeoutMs = kWaitMs);

    std::unique_ptr<RawSocket> socket;
};

}  // namespace tessorin::test::servent
