#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tessorin {

class Servent;
class Connection;
class PeerLink;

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

// A new peer link over a connection whose handshake succeeded (send queue of 256 messages,
// route table of 2048 GUIDs). The link owns the connection.
std::unique_ptr<PeerLink> createPeerLink(Servent& servent, std::unique_ptr<Connection> connection);

// Opens one outgoing peer connection attempt to `host` (a name or dotted address) and `port`
// with the handshake queued; it joins connectAttempts and gets a row at the top of the
// connection list ("Outgoing", "Connecting"). User-interface thread only.
void connectTo(Servent& servent, const std::string& host, uint16_t port);
// Tick step: at most one automatic attempt from a random host catcher entry while fewer than
// keepUpCount links and attempts exist, then every attempt's handshake: an answered one
// becomes a peer link, a refused one leaves its row as "Not tessorin", a dead one goes away
// with its row. User-interface thread only.
void serviceConnectAttempts(Servent& servent);

}  // namespace tessorin
