/*
 * Decides which resolved announcements count as neighbours on the local network, and keeps those
 * that do. localNetworks reads the interface addresses, judgeAnnouncement tests an announcement
 * against them and extracts its identifier, and an accepted one can then be put into a
 * NeighbourTable under its announced name. Addresses are held in network byte order and turned to
 * host order only for the judging.
 */
#include "discovery/Announcement.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace tessorin::discovery {

namespace {

bool isIdentifier(const std::string& text) {
    // Lower-case digits are refused, so an identifier has one spelling and plain string comparison
    // is enough to recognise it.
    if (text.size() != 32) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Loopback, "this network", multicast and the limited broadcast are nobody's servent.
bool isSpecial(uint32_t hostOrder) {
    const uint32_t first = hostOrder >> 24;
    return first == 0 || first == 127 || first >= 224;
}

}  // namespace

std::vector<LocalNetwork> localNetworks() {
    std::vector<LocalNetwork> networks;
    ifaddrs* list = nullptr;
    // On failure the list is empty, and judgeAnnouncement then finds every address NotLocal.
    if (getifaddrs(&list) != 0) return networks;
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_netmask == nullptr) continue;
        if (item->ifa_addr->sa_family != AF_INET) continue;
        if ((item->ifa_flags & IFF_UP) == 0 || (item->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(item->ifa_netmask);
        networks.push_back({address->sin_addr.s_addr, mask->sin_addr.s_addr});
    }
    freeifaddrs(list);
    return networks;
}

Verdict judgeAnnouncement(const Announcement& announcement,
                          const std::vector<LocalNetwork>& networks,
                          const std::string& ownIdentifier, std::string& identifier) {
    identifier.clear();
    if (announcement.port == 0) return Verdict::NoPort;
    const uint32_t address = ntohl(announcement.address);
    if (isSpecial(address)) return Verdict::NotLocal;
    bool local = false;
    for (const LocalNetwork& network : networks) {
        const uint32_t mask = ntohl(network.netmask);
        if (mask == 0) continue;  // a default route's "network" is the whole internet
        if ((address & mask) != (ntohl(network.address) & mask)) continue;
        // A /31 or /32 has no network or broadcast address of its own.
        const bool pointToPoint = mask >= 0xFFFFFFFEu;
        if (!pointToPoint && ((address & ~mask) == 0 || (address & ~mask) == ~mask)) continue;
        local = true;
        break;
    }
    if (!local) return Verdict::NotLocal;
    if (announcement.text.size() > kMaxTextEntries) return Verdict::OversizedText;
    size_t bytes = 0;
    // The extra byte is the length byte before each TXT entry: "id=" with 32 digits counts 36.
    for (const std::string& entry : announcement.text) bytes += entry.size() + 1;
    if (bytes > kMaxTextBytes) return Verdict::OversizedText;
    const std::string prefix = std::string(kIdentifierKey) + "=";
    for (const std::string& entry : announcement.text) {
        if (entry.compare(0, prefix.size(), prefix) != 0) continue;
        std::string value = entry.substr(prefix.size());
        // The first "id=" entry decides; a malformed one is refused even if a good one follows.
        if (!isIdentifier(value)) return Verdict::NoIdentifier;
        identifier = std::move(value);
        break;
    }
    if (identifier.empty()) return Verdict::NoIdentifier;
    if (identifier == ownIdentifier) return Verdict::OwnServent;
    return Verdict::Accepted;
}

bool NeighbourTable::put(const std::string& name, const Neighbour& neighbour) {
    for (Entry& entry : entries_) {
        if (entry.name == name) {
            // The other names are checked before anything is written, so a refused replacement
            // leaves the old neighbour in place.
            for (const Entry& other : entries_) {
                if (&other != &entry && other.neighbour.identifier == neighbour.identifier)
                    return false;
            }
            entry.neighbour = neighbour;
            return true;
        }
    }
    for (const Entry& other : entries_) {
        if (other.neighbour.identifier == neighbour.identifier) return false;
    }
    // Only a new name meets this limit; a known name can still be updated in a full table.
    if (entries_.size() >= kMaxNeighbours) return false;
    entries_.push_back({name, neighbour});
    return true;
}

void NeighbourTable::remove(const std::string& name) {
    std::erase_if(entries_, [&name](const Entry& entry) { return entry.name == name; });
}

std::vector<Neighbour> NeighbourTable::neighbours() const {
    std::vector<Neighbour> result;
    result.reserve(entries_.size());
    for (const Entry& entry : entries_) result.push_back(entry.neighbour);
    return result;
}

}  // namespace tessorin::discovery
