#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessorin::discovery {

// The DNS-SD service every servent publishes on its listening port and browses for.
inline constexpr const char* kServiceType = "_tessorin._tcp";
// The TXT entry that carries the publisher's servent identifier (32 upper-case hex digits),
// so that a servent knows its own announcement and never links to itself.
inline constexpr const char* kIdentifierKey = "id";
// A TXT record holding more than this, or more entries than kMaxTextEntries, is not read:
// ours holds one short entry.
inline constexpr size_t kMaxTextBytes = 255;
inline constexpr size_t kMaxTextEntries = 8;
// Neighbours kept at once, names followed at once and resolutions under way at once: a flood
// of announcements on the local network costs this much and no more.
inline constexpr size_t kMaxNeighbours = 64;
inline constexpr size_t kMaxFollowedNames = 256;
inline constexpr size_t kMaxResolving = 8;

// One IPv4 network this machine has an address on (both in network byte order).
struct LocalNetwork {
    uint32_t address;
    uint32_t netmask;
};

// The IPv4 networks of this machine's interfaces that are up, loopback left out. Any thread.
std::vector<LocalNetwork> localNetworks();

// What a resolved announcement says.
struct Announcement {
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;
    std::vector<std::string> text;  // the TXT entries, "key=value" each
};

// Why an announcement is used or not.
enum class Verdict : uint8_t {
    Accepted,
    NoPort,         // port 0
    NotLocal,       // loopback, zero, multicast, broadcast or outside every local network
    OversizedText,  // beyond kMaxTextBytes or kMaxTextEntries
    NoIdentifier,   // no "id=" entry of 32 upper-case hex digits
    OwnServent,     // this servent's own identifier
};

// Judges a resolved announcement: only a servent on one of `networks` (not their network or
// broadcast address) with a port and another identifier than `ownIdentifier` is accepted.
// `identifier` receives the announced identifier when there is one.
Verdict judgeAnnouncement(const Announcement& announcement,
                          const std::vector<LocalNetwork>& networks,
                          const std::string& ownIdentifier, std::string& identifier);

// A servent found on the local network.
struct Neighbour {
    std::string identifier;
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;
    bool operator==(const Neighbour&) const = default;
};

// The neighbours known now, each under the name it was announced with, at most
// kMaxNeighbours; one identifier is kept once (a servent seen on two interfaces). Not
// thread-safe: its owner guards it.
class NeighbourTable {
  public:
    // Keeps `neighbour` under `name`, replacing what the name held. False (and nothing kept)
    // when the table is full or another name holds the same identifier.
    bool put(const std::string& name, const Neighbour& neighbour);
    // Forgets the name; nothing when unknown.
    void remove(const std::string& name);
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }
    // Every neighbour, in the order they were first kept.
    std::vector<Neighbour> neighbours() const;

  private:
    struct Entry {
        std::string name;
        Neighbour neighbour;
    };
    std::vector<Entry> entries_;
};

}  // namespace tessorin::discovery
