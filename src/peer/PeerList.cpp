/*
 * Changes rows of the connection list in place. Each setter ignores a row that is not valid,
 * writes the record through edit() and reports the row only afterwards, so the report finds the
 * finished values.
 */
#include "peer/PeerList.h"

namespace tessorin {

std::string Peer::hostText() const {
    return port ? host + ":" + std::to_string(*port) : host;
}

int PeerList::insertTop(Peer peer) {
    return insert(0, std::move(peer));
}

void PeerList::setLinked(int row, const std::string& host, uint16_t port) {
    if (!valid(row)) return;
    Peer& peer = edit(row);
    peer.state = PeerState::Linked;
    peer.sent = peer.received = peer.dropped = 0;
    peer.host = host;
    peer.port = port;
    report(RecordChange::Kind::Changed, row);
}

void PeerList::setCounts(int row, int sent, int received, int dropped, int late, int full) {
    if (!valid(row)) return;
    Peer& peer = edit(row);
    peer.late = late;
    peer.full = full;
    peer.sent = sent;
    peer.received = received;
    peer.dropped = dropped;
    report(RecordChange::Kind::Changed, row);
}

void PeerList::setRefused(int row) {
    if (!valid(row)) return;
    Peer& peer = edit(row);
    peer.state = PeerState::Refused;
    // With the tag cleared, a later look-up by that connection's tag no longer lands on this row.
    peer.tag = 0;
    report(RecordChange::Kind::Changed, row);
}

}  // namespace tessorin
