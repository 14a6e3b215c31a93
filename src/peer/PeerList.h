#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/RecordList.h"
#include "model/RowTag.h"

namespace tessorin {

// Who started a connection: the Type column's "Incoming" / "Outgoing".
enum class PeerDirection { Incoming, Outgoing };

// Where a connection stands; the Info column's texts exist only in the ui layer.
enum class PeerState {
    Connecting,  // "Connecting": this servent's handshake waits for its answer
    Linked,      // "OK: sent,received,dropped": a peer link
    Refused,     // "Not tessorin": the answer was something else; the row stays as its record
};

// One row of the connections list: the record the list shows.
struct Peer {
    std::string host;  // the address or the host as typed
    // None: the Host column shows the host alone (an accepted peer's row).
    std::optional<uint16_t> port = std::nullopt;
    PeerDirection direction = PeerDirection::Outgoing;
    PeerState state = PeerState::Connecting;
    int sent = 0, received = 0, dropped = 0;  // the link's counts, while Linked
    RowTag tag = 0;                           // the attempt's or link's connection; 0 once refused
    int late = 0, full = 0;  // received requests dropped: waited too long, found no room

    // The Host column: "host:port", or the host alone.
    std::string hostText() const;
};

// The connections list: its records, top first. Every change goes through here and is
// reported after it (RecordList::changed). User-interface thread only.
class PeerList : public RecordList<Peer> {
  public:
    // A new row at the top (index 0).
    int insertTop(Peer peer);
    // The handshake succeeded: the row shows the link, with its resolved host and port.
    void setLinked(int row, const std::string& host, uint16_t port);
    void setCounts(int row, int sent, int received, int dropped, int late = 0, int full = 0);
    // The answer was not the handshake's: the row stays, untagged.
    void setRefused(int row);
};

}  // namespace tessorin
