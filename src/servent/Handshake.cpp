#include "servent/Handshake.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>

#include "net/Connection.h"
#include "net/HostResolver.h"
#include "peer/HostCatcher.h"
#include "peer/Location.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "platform/Clock.h"
#include "platform/Decimal.h"
#include "platform/Random.h"
#include "servent/Connections.h"
#include "servent/Sessions.h"
#include "servent/Settings.h"

namespace tessorin {

namespace {

constexpr int32_t kLineLimit = 512;
constexpr int kHostTextLimit = 512;

// Queues to the new link alone a copy of the last Update ping, so that its Pongs join the
// running totals.
void copyLastPing(LinkMediator& servent, PeerLink& link) {
    MessageRecord ping;
    ping.guid = servent.lastPing().guid();
    ping.function = kPing;
    ping.ttl = static_cast<uint8_t>(servent.settings().inEffect(setting::MyTtl));
    ping.hops = 0;
    ping.payload = makePayload({});
    ping.payloadLength = 0;
    link.enqueue(ping);
}

// The handshake was answered: the attempt at `index` becomes a peer link. Returns the
// address and port it linked to.
std::string promoteAttempt(LinkMediator& servent, size_t index) {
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
    uint32_t sinceUpdate = servent.clock().tickCount() - servent.lastPing().startedAt();
    // A copy needs a ping to copy: before the first Update there is none.
    if (sinceUpdate < kPingReuseMs && network.linkCount() >= 1 &&
        !servent.lastPing().guid().isZero()) {
        copyLastPing(servent, *link);
    } else {
        // Runs after the tick, when the new link is part of the network and gets the Ping.
        servent.defer(DeferredAction::UpdateNetworkTotals);
    }
    const std::string hostAndPort =
        remoteHostText(*connection) + ":" + std::to_string(connection->port());
    network.addLink(std::move(link));
    servent.linkUp(connection, hostAndPort, false);
    return hostAndPort;
}

// Pongs only answer this servent's own Update ping, sent with its first link: one whose
// catcher ran dry before it had its links (every entry tried, the early network small) would
// stay short of links for good. While it has a link to ask through, it asks again.
void askForMoreHosts(LinkMediator& servent) {
    size_t links = servent.peerNetwork()->linkCount();
    if (links == 0 ||
        static_cast<int64_t>(links + servent.connections().attempts().size()) >=
            static_cast<int64_t>(servent.settings().inEffect(setting::KeepUpLinks)) ||
        static_cast<int64_t>(links) >= servent.settings().limits().maxPeerLinks)
        return;
    if (servent.clock().tickCount() - servent.lastPing().startedAt() < kRefillPingMs) return;
    servent.lastPing().start(servent.clock().tickCount());  // posted once; the Update sets it again
    servent.defer(DeferredAction::UpdateNetworkTotals);
}

// Whether the connection list has a row (a peer, an attempt, a refused one) for `entry`, whose
// host part is `host`.
bool standsInList(const PeerList& rows, const std::string& entry, const std::string& host) {
    for (int row = 0; row < rows.size(); ++row) {
        std::string shown = rows.at(row).hostText().substr(0, kHostTextLimit - 1);
        if (sameHostText(shown, host) || sameHostText(shown, entry)) return true;
    }
    return false;
}

// A servent short of links whose catcher is empty, with no link to ask through or none that
// answers, would stay alone for good once its seeds failed (not yet listening, full). The hosts
// it was started with and those it linked to are offered again after a wait that doubles from
// 30 s to 4 min; a new link resets it.
void offerRememberedHosts(ConnectMediator& servent) {
    HostCatcher& catcher = servent.hostCatcher();
    LinkMediator& links = servent.links();
    const size_t linkCount = links.peerNetwork()->linkCount();
    if (catcher.remembered().empty() ||
        static_cast<int64_t>(linkCount + links.connections().attempts().size()) >=
            static_cast<int64_t>(links.settings().inEffect(setting::KeepUpLinks)) ||
        static_cast<int64_t>(linkCount) >= links.settings().limits().maxPeerLinks)
        return;
    HostCatcher::Retry& retry = catcher.retry();
    const uint32_t now = links.clock().tickCount();
    if (!retry.waiting) {
        retry.waiting = true;
        retry.since = now;
        if (retry.waitMs == 0) retry.waitMs = HostCatcher::kFirstRetryWaitMs;
        return;
    }
    if (now - retry.since < retry.waitMs) return;
    // Hosts standing in the connection list would never be tried and would keep the catcher
    // from counting as empty.
    for (const std::string& entry : catcher.remembered()) {
        std::string host;
        int32_t port = kDefaultPort;
        splitHostPort(entry, host, port);
        if (!standsInList(links.connections().list(), entry, host) &&
            !catcher.containsIgnoringCase(entry))
            catcher.append(entry);
    }
    retry.since = now;
    retry.waitMs = std::min(2 * retry.waitMs, HostCatcher::kMaxRetryWaitMs);
}

// Whether some catcher entry names a host not standing in the connection list, so that an
// attempt could be made from it.
bool anyEntryToTry(const HostCatcher& catcher, const PeerList& rows) {
    for (size_t i = 0; i < catcher.size(); ++i) {
        std::string host;
        int32_t port = kDefaultPort;
        splitHostPort(catcher.entry(i), host, port);
        if (!standsInList(rows, catcher.entry(i), host)) return true;
    }
    return false;
}

// A catcher with nothing left to try, empty or holding only hosts already linked (an incoming
// peer's Pong names the peer itself), asks for more and offers the remembered hosts again.
void refillDryCatcher(ConnectMediator& servent) {
    askForMoreHosts(servent.links());
    offerRememberedHosts(servent);
}

// At most one automatic attempt per tick, from a random host catcher entry.
void startAutomaticAttempt(ConnectMediator& servent) {
    HostCatcher& catcher = servent.hostCatcher();
    LinkMediator& links = servent.links();
    const Settings& settings = links.settings();
    if (settings.inEffect(setting::KeepUpLinks) == 0) return;
    if (catcher.size() == 0) {
        refillDryCatcher(servent);
        return;
    }
    size_t candidate = servent.random().pick() % catcher.size();
    size_t linkCount = links.peerNetwork()->linkCount();
    if (static_cast<int64_t>(linkCount + links.connections().attempts().size()) >=
            static_cast<int64_t>(settings.inEffect(setting::KeepUpLinks)) ||
        static_cast<int64_t>(linkCount) >= settings.limits().maxPeerLinks)
        return;

    // A host already standing in the connection list (a peer, an attempt, a refused one)
    // keeps its entry and is not tried now.
    const PeerList& rows = links.connections().list();
    auto listed = [&rows](const std::string& entry, const std::string& host) {
        return standsInList(rows, entry, host);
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
    if (listed(entry, host)) {
        // Only looked for when the pick named a listed host: a catcher whose every entry is a
        // host already linked would otherwise never count as dry, and the servent would stay
        // short of links for good.
        if (!anyEntryToTry(catcher, rows)) refillDryCatcher(servent);
        return;
    }
    catcher.remove(candidate);
    connectTo(servent, host, static_cast<uint16_t>(port));
}

}  // namespace

std::unique_ptr<PeerLink> createPeerLink(LinkMediator& servent,
                                         std::unique_ptr<Connection> connection) {
    // The network gives the link its counters when it joins.
    auto link = std::make_unique<PeerLink>(std::move(connection), PeerLink::kPeerQueueCapacity,
                                           PeerLink::kPeerRouteCapacity);
    link->setQueueByteLimit(servent.settings().limits().linkQueueBytes);
    return link;
}

bool roomForPeerFrom(LinkMediator& servent, uint32_t address, uint32_t now) {
    if (!servent.peerNetwork()) return false;
    PeerNetwork& network = *servent.peerNetwork();
    const ConnectionLimits& limits = servent.settings().limits();
    int32_t fromAddress = 0;
    for (size_t i = 0; i < network.linkCount(); ++i) {
        const Connection* link = network.link(i)->connection();
        if (link && link->remoteAddress().sin_addr.s_addr == address) ++fromAddress;
    }
    if (fromAddress >= limits.maxLinksPerAddress) return false;
    if (static_cast<int64_t>(network.linkCount()) < limits.maxPeerLinks) return true;

    const uint32_t idleMs = 1000u * static_cast<uint32_t>(limits.idleLinkSeconds);
    size_t quietest = network.linkCount();
    uint32_t longest = 0;
    for (size_t i = 0; i < network.linkCount(); ++i) {
        const uint32_t silent = now - network.link(i)->lastMessageTick;
        if (silent > idleMs && silent > longest && network.link(i)->connection()) {
            longest = silent;
            quietest = i;
        }
    }
    if (quietest == network.linkCount()) return false;
    const size_t before = network.linkCount();
    network.link(quietest)->connection()->close(true);
    network.serviceLink(quietest);  // removes it with its row, as any closed link
    return network.linkCount() < before &&
           static_cast<int64_t>(network.linkCount()) < limits.maxPeerLinks;
}

void acceptPeer(LinkMediator& servent, std::unique_ptr<Connection> connection) {
    // Messages follow the handshake's empty line at once: its line end takes nothing of them.
    std::string ignored;
    connection->readLineBeforeData(ignored, kLineLimit);
    connection->queueText(kHandshakeAnswer);
    connection->queueText(kHandshakeEnd);
    const Connection* linked = connection.get();
    const std::string host = remoteHostText(*connection);
    const std::string hostAndPort =
        host + ":" + std::to_string(ntohs(connection->remoteAddress().sin_port));

    servent.peerNetwork()->addLink(createPeerLink(servent, std::move(connection)));
    servent.connections().list().insertTop(Peer{host, std::nullopt, PeerDirection::Incoming,
                                                PeerState::Linked, 0, 0, 0, tagOf(linked)});
    servent.linkUp(linked, hostAndPort, true);
}

void removeConnectionRow(LinkMediator& servent, int row) {
    PeerList& peers = servent.connections().list();
    const RowTag tag = peers.at(row).tag;
    Connection* live = nullptr;
    // A refused attempt's row (tag 0) stands for no connection.
    for (size_t i = 0; tag != 0 && i < servent.connections().attempts().size() && !live; ++i) {
        if (tagOf(servent.connections().attempts().at(i)) == tag)
            live = servent.connections().attempts().at(i);
    }
    if (PeerNetwork* network = servent.peerNetwork(); tag != 0 && network && !live) {
        for (size_t i = 0; i < network->linkCount() && !live; ++i) {
            Connection* c = network->link(i)->connection();
            if (c && tagOf(c) == tag) live = c;
        }
    }
    if (live) live->close(true);
    peers.remove(row);
}

void connectTo(ConnectMediator& servent, const std::string& host, uint16_t port) {
    auto connection = std::make_unique<Connection>();
    connection->openOutgoing(host, port, servent.resolver());
    // Waits in the send buffer until the connection is established.
    connection->queueText(kHandshakeRequest);
    connection->queueText(kHandshakeEnd);
    Connections& connections = servent.links().connections();
    Connection* attempt = connections.addAttempt(std::move(connection));

    connections.list().insertTop(
        Peer{host, port, PeerDirection::Outgoing, PeerState::Connecting, 0, 0, 0, tagOf(attempt)});
}

void serviceConnectAttempts(ConnectMediator& dialler) {
    LinkMediator& servent = dialler.links();
    // Links join the peer network; without one (before start-up) there is nothing to serve.
    if (!servent.peerNetwork()) return;
    startAutomaticAttempt(dialler);

    // When an attempt leaves the list, the next one takes its index and is served next.
    // An attempt not established within "connecttimeout" ends like a refused one: a host
    // that drops incoming connections would otherwise hold the slot for minutes.
    if (servent.connections().attempts().empty()) return;  // an idle tick reads no clock
    const uint32_t now = servent.clock().tickCount();
    const uint32_t connectMs =
        1000u * static_cast<uint32_t>(servent.settings().limits().connectTimeoutSeconds);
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
            servent.connections().endAttempt(i);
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
                servent.settings().limits().maxPeerLinks) {
            // Answered while every place was taken by others: ended like an attempt that died.
            PeerList& rows = servent.connections().list();
            rows.remove(rows.findByTag(tagOf(connection)));
            servent.connections().endAttempt(i);
            continue;
        }
        if (answer == kHandshakeAnswer) {
            HostCatcher& catcher = dialler.hostCatcher();
            catcher.remember(promoteAttempt(servent, i));
            catcher.retry() = HostCatcher::Retry{};  // linked again: the next wait starts anew
            continue;
        }
        // Anything else: the row stays as the record of a refused attempt.
        PeerList& rows = servent.connections().list();
        rows.setRefused(rows.findByTag(tagOf(connection)));
        servent.connections().endAttempt(i);
    }
}

}  // namespace tessorin
