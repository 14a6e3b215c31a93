#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "servent/Deferred.h"

namespace tessorin {

class Clock;
class Connection;
class Connections;
class HostCatcher;
class HostResolver;
class PeerLink;
class PeerNetwork;
class PingSession;
class RandomSource;
class Settings;

// The peer handshake, byte for byte: the connecting side sends the request line and two LF
// bytes; the accepting side answers with the answer line and two LF bytes.
inline constexpr const char* kHandshakeRequest = "TESSORIN CONNECT/0.4";
inline constexpr const char* kHandshakeAnswer = "TESSORIN OK";
inline constexpr const char* kHandshakeEnd = "\n\n";

// An Update ping younger than this is copied to a new peer instead of pinging afresh.
inline constexpr uint32_t kPingReuseMs = 120000;
// A servent short of links whose host catcher has run dry sends the Update again (its Pongs
// bring new hosts) at most this often.
inline constexpr uint32_t kRefillPingMs = 30000;

// What making a peer link uses of the servent, and nothing more: a handshake that succeeded
// (either way) joins the peer network with its row, and a new link hears the last Update.
// The Servent implements it.
class LinkMediator {
  public:
    // The network links join; null before start-up and after shut-down.
    virtual PeerNetwork* peerNetwork() const = 0;
    // The waiting connections, the attempts and the connections list.
    virtual Connections& connections() = 0;
    // The values in effect ("myttl", "keepup") and the bounds on connections.
    virtual const Settings& settings() const = 0;
    virtual Clock& clock() const = 0;
    // The last Update's Ping, copied to a new link while it is young.
    virtual PingSession& lastPing() = 0;
    // Work for the end of the tick: the Update that pings a new link with the others.
    virtual void defer(DeferredAction action) = 0;
    // A link has joined the network: it is reported and the connection counts change.
    virtual void linkUp(const Connection* link, const std::string& hostAndPort, bool incoming) = 0;

  protected:
    ~LinkMediator() = default;
};

// What the connection attempts use: the links they become, the resolver they dial through,
// and the host catcher and random source the automatic attempt picks from.
class ConnectMediator {
  public:
    virtual LinkMediator& links() = 0;
    // Null before start-up and after shut-down: an attempt then fails at its first poll.
    virtual HostResolver* resolver() const = 0;
    virtual HostCatcher& hostCatcher() = 0;
    virtual RandomSource& random() const = 0;

  protected:
    ~ConnectMediator() = default;
};

// A new peer link over a connection whose handshake succeeded (send queue of 256 messages,
// route table of 2048 GUIDs, the network's counters). The link owns the connection.
std::unique_ptr<PeerLink> createPeerLink(LinkMediator& servent,
                                         std::unique_ptr<Connection> connection);

// Whether a handshake from `address` may become a link: fewer than "maxlinksperip" links with
// that address, and a free slot, which the link silent longest gives up when every slot is
// taken and it has received no message for "idlelinktimeout" seconds (so idle links cannot
// hold the servent off the network). False without a peer network.
bool roomForPeerFrom(LinkMediator& servent, uint32_t address, uint32_t now);
// An accepted connection whose handshake request was read: answered, made a link with an
// "Incoming" row at the top of the connections list.
void acceptPeer(LinkMediator& servent, std::unique_ptr<Connection> connection);

// The user's removal of row `row` of the connections list: the attempt or peer link it stands
// for closes (its owner frees it at its next poll) and the row goes.
void removeConnectionRow(LinkMediator& servent, int row);

// Opens one outgoing peer connection attempt to `host` (a name or dotted address) and `port`
// with the handshake queued; it joins connectAttempts and gets a row at the top of the
// connection list ("Outgoing", "Connecting"). User-interface thread only.
void connectTo(ConnectMediator& servent, const std::string& host, uint16_t port);
// Tick step: at most one automatic attempt from a random host catcher entry while fewer than
// keepUpCount links and attempts exist, then every attempt's handshake: an answered one
// becomes a peer link, a refused one leaves its row as "Not tessorin", a dead one goes away
// with its row. User-interface thread only.
void serviceConnectAttempts(ConnectMediator& servent);

}  // namespace tessorin
