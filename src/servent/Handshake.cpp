#include "servent/Handshake.h"

#include <cstdlib>

#include "net/Connection.h"
#include "net/HostResolver.h"
#include "peer/HostCatcher.h"
#include "peer/Location.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "platform/Decimal.h"
#include "servent/Servent.h"
#include "servent/StatusPanels.h"

namespace tessorin {

namespace {

constexpr int32_t kLineLimit = 512;
constexpr int kHostTextLimit = 512;

// Queues to the new link alone a copy of the last Update ping, so that its Pongs join the
// running totals.
void copyLastPing(Servent& servent, PeerLink& link) {
    MessageRecord ping;
    ping.guid = servent.pingSession().guid();
    ping.function = kPing;
    ping.ttl = static_cast<uint8_t>(servent.settings().inEffect(setting::MyTtl));
    ping.hops = 0;
    ping.payload = makePayload({});
    ping.payloadLength = 0;
    link.enqueue(ping);
}

// The handshake was answered: the attempt at `index` becomes a peer link.
void promoteAttempt(Servent& servent, size_t index) {
    Connection* connection = servent.connections().attempts().at(index);
    // The empty line that ends the answer; if it has not arrived, nothing is taken and the
    // late bytes become the start of the link's input. Its line end takes nothing of the
    // messages after it.
    std::string ignored;
    connection->readLineBeforeData(ignored, kLineLimit);

    // A host name typed or stored is replaced by the address it resolved to.
    PeerList& rows = servent.connections().list();
    rows.setLinked(rows.findByTag(tagOf(connection)), remoteHostText(*connection),
                   connection->port());

    std::unique_ptr<PeerLink> link =
        createPeerLink(servent, servent.connections().takeAttempt(index));
    PeerNetwork& network = *servent.peerNetwork();
    uint32_t sinceUpdate = servent.clock().tickCount() - servent.pingSession().startedAt();
    // A copy needs a ping to copy: before the first Update there is none.
    if (sinceUpdate < kPingReuseMs && network.linkCount() >= 1 &&
        !servent.pingSession().guid().isZero()) {
        copyLastPing(servent, *link);
    } else {
        // Runs after the tick, when the new link is part of the network and gets the Ping.
        servent.defer(DeferredAction::UpdateNetworkTotals);
    }
    servent.events().linkUp(
        connection, remoteHostText(*connection) + ":" + std::to_string(connection->port()), false);
    network.addLink(std::move(link));
    showConnectionCounts(servent);
}

void endAttempt(Servent& servent, size_t index) {
    servent.connections().endAttempt(index);
}

// Pongs only answer this servent's own Update ping, sent with its first link: one whose
// catcher ran dry before it had its links (every entry tried, the early network small) would
// stay short of links for good. While it has a link to ask through, it asks again.
void askForMoreHosts(Servent& servent) {
    size_t links = servent.peerNetwork()->linkCount();
    if (links == 0 ||
        static_cast<int64_t>(links + servent.connections().attempts().size()) >=
            static_cast<int64_t>(servent.settings().inEffect(setting::KeepUpLinks)) ||
        static_cast<int64_t>(links) >= servent.limits().maxPeerLinks)
        return;
    if (servent.clock().tickCount() - servent.pingSession().startedAt() < kRefillPingMs) return;
    servent.pingSession().start(
        servent.clock().tickCount());  // posted once; the Update sets it again
    servent.defer(DeferredAction::UpdateNetworkTotals);
}

// At most one automatic attempt per tick, from a random host catcher entry.
void startAutomaticAttempt(Servent& servent) {
    HostCatcher& catcher = servent.hostCatcher();
    if (servent.settings().inEffect(setting::KeepUpLinks) == 0) return;
    if (catcher.size() == 0) {
        askForMoreHosts(servent);
        return;
    }
    size_t candidate = servent.random().pick() % catcher.size();
    size_t links = servent.peerNetwork()->linkCount();
    if (static_cast<int64_t>(links + servent.connections().attempts().size()) >=
            static_cast<int64_t>(servent.settings().inEffect(setting::KeepUpLinks)) ||
        static_cast<int64_t>(links) >= servent.limits().maxPeerLinks)
        return;

    // A host already standing in the connection list (a peer, an attempt, a refused one)
    // keeps its entry and is not tried now.
    const PeerList& rows = servent.connections().list();
    auto listed = [&rows](const std::string& entry, const std::string& host) {
        for (int row = 0; row < rows.size(); ++row) {
            std::string shown = rows.at(row).hostText().substr(0, kHostTextLimit - 1);
            if (sameHostText(shown, host) || sameHostText(shown, entry)) return true;
        }
        return false;
    };
    // Servents of the local network, found by local discovery, are tried first.
    if (size_t local = catcher.firstLocal(); local < catcher.size()) {
        std::string host;
        int32_t port = kDefaultPort;
        splitHostPort(catcher.entry(local), host, port);
        if (!listed(catcher.entry(local), host)) candidate = local;
    }

    const std::string entry = catcher.entry(candidate);
    std::string host;
    int32_t port = kDefaultPort;
    splitHostPort(entry, host, port);
    if (listed(entry, host)) return;
    catcher.remove(candidate);
    connectTo(servent, host, static_cast<uint16_t>(port));
}

}  // namespace

std::unique_ptr<PeerLink> createPeerLink(Servent& servent, std::unique_ptr<Connection> connection) {
    auto link = std::make_unique<PeerLink>(std::move(connection), PeerLink::kPeerQueueCapacity,
                                           PeerLink::kPeerRouteCapacity, &servent.stats());
    link->setQueueByteLimit(servent.limits().linkQueueBytes);
    return link;
}

void connectTo(Servent& servent, const std::string& host, uint16_t port) {
    auto connection = std::make_unique<Connection>();
    connection->openOutgoing(host, port, servent.resolver());
    // Waits in the send buffer until the connection is established.
    connection->queueText(kHandshakeRequest);
    connection->queueText(kHandshakeEnd);
    Connection* attempt = servent.connections().addAttempt(std::move(connection));

    servent.connections().list().insertTop(
        Peer{host, port, PeerDirection::Outgoing, PeerState::Connecting, 0, 0, 0, tagOf(attempt)});
}

void serviceConnectAttempts(Servent& servent) {
    // Links join the peer network; without one (before start-up) there is nothing to serve.
    if (!servent.peerNetwork()) return;
    startAutomaticAttempt(servent);

    // When an attempt leaves the list, the next one takes its index and is served next.
    // An attempt not established within "connecttimeout" ends like a refused one: a host
    // that drops incoming connections would otherwise hold the slot for minutes.
    if (servent.connections().attempts().empty()) return;  // an idle tick reads no clock
    const uint32_t now = servent.clock().tickCount();
    const uint32_t connectMs =
        1000u * static_cast<uint32_t>(servent.limits().connectTimeoutSeconds);
    size_t i = 0;
    while (i < servent.connections().attempts().size()) {
        Connection* connection = servent.connections().attempts().at(i);
        int32_t result = connection->poll(-1);
        if (!connection->established() && connection->quietFor(now) >= connectMs) {
            result = Connection::PollFailed;
        }
        if (result == Connection::PollFailed || result == Connection::PollClosed) {
            PeerList& rows = servent.connections().list();
            rows.remove(rows.findByTag(tagOf(connection)));
            endAttempt(servent, i);
            continue;
        }
        if (connection->countLines() == 0) {
            ++i;
            continue;
        }
        std::string answer;
        connection->readLine(answer, kLineLimit);
        if (answer == kHandshakeAnswer &&
            static_cast<int64_t>(servent.peerNetwork()->linkCount()) >=
                servent.limits().maxPeerLinks) {
            // Answered while every place was taken by others: ended like an attempt that died.
            PeerList& rows = servent.connections().list();
            rows.remove(rows.findByTag(tagOf(connection)));
            endAttempt(servent, i);
            continue;
        }
        if (answer == kHandshakeAnswer) {
            promoteAttempt(servent, i);
            continue;
        }
        // Anything else: the row stays as the record of a refused attempt.
        PeerList& rows = servent.connections().list();
        rows.setRefused(rows.findByTag(tagOf(connection)));
        endAttempt(servent, i);
    }
}

}  // namespace tessorin
