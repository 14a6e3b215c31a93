#include "peer/PeerList.h"

#include <cstdio>

#include "model/Columns.h"

namespace tessorin {

std::string Peer::hostText() const {
    return port ? host + ":" + std::to_string(*port) : host;
}

std::string directionText(PeerDirection direction) {
    return direction == PeerDirection::Incoming ? "Incoming" : "Outgoing";
}

std::string infoText(const Peer& peer) {
    switch (peer.state) {
        case PeerState::Connecting:
            return "Connecting";
        case PeerState::Linked: {
            char text[64];
            std::snprintf(text, sizeof text, "OK: %d,%d,%d", peer.sent, peer.received,
                          peer.dropped);
            return text;
        }
        case PeerState::Refused:
            return "Not tessorin";
    }
    return {};
}

int PeerList::insertTop(Peer peer) {
    int row = table_.insertRow(0, peer.hostText(), peer.tag);
    table_.setCellText(row, connection_columns::kDirection, directionText(peer.direction));
    table_.setCellText(row, connection_columns::kInfo, infoText(peer));
    rows_.insert(rows_.begin(), std::move(peer));
    return row;
}

void PeerList::setLinked(int row, const std::string& host, uint16_t port) {
    if (!valid(row)) return;
    Peer& peer = rows_[static_cast<size_t>(row)];
    peer.state = PeerState::Linked;
    peer.sent = peer.received = peer.dropped = 0;
    peer.host = host;
    peer.port = port;
    table_.setCellText(row, connection_columns::kInfo, infoText(peer));
    table_.setCellText(row, connection_columns::kHost, peer.hostText());
}

void PeerList::setCounts(int row, int sent, int received, int dropped) {
    if (!valid(row)) return;
    Peer& peer = rows_[static_cast<size_t>(row)];
    peer.sent = sent;
    peer.received = received;
    peer.dropped = dropped;
    table_.setCellText(row, connection_columns::kInfo, infoText(peer));
}

void PeerList::setRefused(int row) {
    if (!valid(row)) return;
    Peer& peer = rows_[static_cast<size_t>(row)];
    peer.state = PeerState::Refused;
    peer.tag = 0;
    table_.setCellText(row, connection_columns::kInfo, infoText(peer));
    table_.setRowTag(row, 0);
}

}  // namespace tessorin
