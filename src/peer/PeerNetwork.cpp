#include "peer/PeerNetwork.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "net/Connection.h"
#include "peer/NetStats.h"
#include "peer/PeerLink.h"
#include "peer/PeerList.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Random.h"

namespace tessorin {

namespace {

constexpr int32_t kLocalQueueCapacity = 1;
constexpr int32_t kLocalRouteCapacity = 64;
constexpr int kPollsPerLink = 9;
constexpr int64_t kTrimAfterBytes = 65536;
constexpr int64_t kInfoRefreshSeconds = 5;

}  // namespace

PeerNetwork::PeerNetwork(Clock& clock, RandomSource& random, NetStats& stats, LocalHandler handler,
                         int32_t ttl)
    // The network's own address seeds the hash: it differs from run to run (the address
    // space is laid out at random), and the random source stays the tests' to script.
    : routeIndex_(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) * 0x9E3779B97F4A7C15ull),
      localLink(
          std::make_unique<PeerLink>(nullptr, kLocalQueueCapacity, kLocalRouteCapacity, &stats)),
      lastInfoRefresh(clock.calendarSeconds()),
      maxTtl(ttl),
      localHandler(std::move(handler)),
      clock_(clock),
      random_(random),
      stats_(stats) {
    localLink->routeTable().attach(routeIndex_, 0);
}

PeerNetwork::~PeerNetwork() {
    links.clear();
    localLink.reset();
}

void PeerNetwork::addLink(std::unique_ptr<PeerLink> link) {
    if (!link) return;
    if (link->stats() == nullptr) link->setStats(&stats_);
    applyFlowControl(*link);
    link->routeTable().attach(routeIndex_, nextHolder_++);
    link->lastMessageTick = clock_.tickCount();
    links.append(std::move(link));
}

int32_t PeerNetwork::findRoute(const Guid& guid) const {
    const RouteTable& local = localLink->routeTable();
    if (local.holdsPlaceholder(guid)) return -1;
    // Holder numbers rise with the links' order, so the lowest holder is the first link.
    uint64_t holder = 0;
    bool ownHolds = false, remembered = false;
    routeIndex_.find(guid, local.holder(), ownHolds, remembered, holder);
    if (ownHolds) return -1;
    // A GUID of a placeholder's form may still sit in tables as a placeholder: walk the
    // links in order up to the first holder, asking each (only such GUIDs ever walk).
    const bool mayBePlaceholder = RouteTable::placeholderShaped(guid, INT32_MAX);
    for (size_t i = 0; i < links.size(); ++i) {
        const RouteTable& table = links[i]->routeTable();
        if (remembered && table.holder() == holder) return static_cast<int32_t>(i);
        if (mayBePlaceholder && table.holdsPlaceholder(guid)) return static_cast<int32_t>(i);
        if (!remembered && !mayBePlaceholder) break;
    }
    return -2;
}

int32_t PeerNetwork::send(MessageRecord& record, int32_t ttl) {
    record.ttl = static_cast<uint8_t>(ttl);
    record.hops = 0;
    if (isReply(record.function)) {
        int32_t r = findRoute(record.guid);
        if (r >= 0) {
            links[static_cast<size_t>(r)]->enqueue(record);
        } else if (r == -2) {
            ++routingErrors;
        }
        // r == -1: a reply to this servent's own request goes nowhere.
    } else {
        record.guid = createGuid(random_);
        localLink->routeTable().remember(record.guid);
        for (size_t i = 0; i < links.size(); ++i) links[i]->enqueue(record);
    }
    return 0;
}

void PeerNetwork::setFlowControl(const FlowControl& flow) {
    flow_ = flow;
    flow_.messagesPerTick = std::max<int32_t>(flow_.messagesPerTick, 1);
    flow_.bytesPerTick = std::max<int64_t>(flow_.bytesPerTick, 1);
    flow_.queuedMessages = std::max<int32_t>(flow_.queuedMessages, 1);
    flow_.queuedBytes = std::max<int64_t>(flow_.queuedBytes, 1);
    flow_.requestMaxAgeMs = std::max<uint32_t>(flow_.requestMaxAgeMs, 1);
    for (size_t i = 0; i < links.size(); ++i) applyFlowControl(*links[i]);
}

void PeerNetwork::applyFlowControl(PeerLink& link) const {
    // A link already framing into its queue keeps it; one message per tick frames no more.
    if (flow_.messagesPerTick > 1)
        link.setReceivedQueueBounds(flow_.queuedMessages, flow_.queuedBytes);
    else if (link.receivedQueued() == 0)
        link.setReceivedQueueBounds(0, 0);
}

void PeerNetwork::pump() {
    const int64_t now = clock_.calendarSeconds();

    // Service: a removed link's successor moves into its index and is served next. The links
    // that hold received messages are noted on the way, so routing visits those alone.
    routable_.clear();
    const size_t before = links.size();
    size_t removed = 0;
    for (size_t i = 0; i < links.size();) {
        if (serviceLink(i) == 0) {
            ++removed;
            continue;
        }
        if (links[i]->receivedQueued() > 0) routable_.push_back(static_cast<uint32_t>(i));
        ++i;
    }
    if (links.size() + removed != before) {
        // A link went other than by its own service: the indices noted may have moved.
        routable_.clear();
        for (size_t i = 0; i < links.size(); ++i)
            if (links[i]->receivedQueued() > 0) routable_.push_back(static_cast<uint32_t>(i));
    }

    if (flow_.messagesPerTick > 1) {
        routeBudgeted();
    } else {
        // At most one message per link, since a link frames one message at a time.
        const size_t count = links.size();
        for (size_t s = 0; s < count && s < links.size(); ++s) {
            MessageRecord message;
            PeerLink& link = *links[s];
            if (link.receivedQueueBound() > 0) {
                if (link.takeReceived(message, clock_.tickCount(), flow_.requestMaxAgeMs) != 0)
                    continue;
            } else if (link.takeMessage(message) != 0) {
                continue;
            }
            route(s, message);
        }
    }

    if (lastInfoRefresh >= now - kInfoRefreshSeconds) return;
    refreshInfo();
    lastInfoRefresh = now;
}

void PeerNetwork::routeBudgeted() {
    // Rounds of one message per link, so a busy link never holds back a quiet one; the local
    // handler adds and removes no links, so the indices hold for the whole step.
    // Only the links noted as holding messages take part: the others would deliver nothing.
    if (routable_.empty()) return;
    const uint32_t nowMs = clock_.tickCount();
    for (uint32_t s : routable_) {
        links[s]->tickMessages = 0;
        links[s]->tickBytes = 0;
    }
    for (bool delivered = true; delivered;) {
        delivered = false;
        for (uint32_t s : routable_) {
            PeerLink& link = *links[s];
            if (link.tickMessages >= flow_.messagesPerTick || link.tickBytes >= flow_.bytesPerTick)
                continue;
            MessageRecord message;
            if (link.takeReceived(message, nowMs, flow_.requestMaxAgeMs) != 0) {
                link.tickMessages = flow_.messagesPerTick;  // nothing left this tick
                continue;
            }
            ++link.tickMessages;
            link.tickBytes += kHeaderSize + static_cast<int64_t>(message.payloadLength);
            route(s, message);
            delivered = true;
        }
    }
}

void PeerNetwork::route(size_t source, MessageRecord& message) {
    links[source]->lastMessageTick = clock_.tickCount();
    if (!isReply(message.function)) {
        if (message.payloadLength > kMaxRequestPayload) return;
        if (findRoute(message.guid) >= -1) return;  // seen before, here or on some link
        links[source]->routeTable().remember(message.guid);
        if (message.ttl > maxTtl) {
            // A negative limit forwards nothing rather than wrapping to the widest TTL.
            message.ttl = maxTtl < 0 ? 0 : static_cast<uint8_t>(maxTtl);
        }
        if (message.ttl >= 2) {
            ++message.hops;
            --message.ttl;
            for (size_t i = 0; i < links.size(); ++i) {
                if (i != source) links[i]->enqueue(message);
            }
        }
        if (localHandler) localHandler(message, *this, links[source]->connection());
        return;
    }

    int32_t r = findRoute(message.guid);
    if (r >= 0 && static_cast<size_t>(r) != source) {
        --message.ttl;  // 8-bit: a TTL of 0 leaves as 255, replies go whatever their TTL
        ++message.hops;
        links[static_cast<size_t>(r)]->enqueue(message);
    } else if (r == -1) {
        if (localHandler) localHandler(message, *this, links[source]->connection());
    } else {
        ++routingErrors;
    }
}

void PeerNetwork::refreshInfo() {
    if (networkList == nullptr) return;
    for (size_t i = 0; i < links.size(); ++i) {
        const PeerLink& link = *links[i];
        int row = networkList->findByTag(tagOf(link.connection()));
        if (row < 0) continue;
        networkList->setCounts(row, link.sent, link.received, link.dropped, link.droppedLate,
                               link.droppedFull);
    }
}

int32_t PeerNetwork::serviceLink(size_t index) {
    if (index >= links.size()) return 0;
    PeerLink& link = *links[index];
    Connection* connection = link.connection();
    if (connection == nullptr) {
        link.service();
        return 1;
    }
    // A quiet link has nothing to do this tick: the tick's test found its socket with nothing
    // to read, and nothing waits to be sent or framed. Idle links then cost no calls at all.
    if (connection->knownQuiet() && link.nothingToSend()) return 1;
    const uint32_t nowMs = clock_.tickCount();
    for (int poll = 1; poll <= kPollsPerLink; ++poll) {
        link.service(nowMs);
        int32_t result = connection->poll(-1);
        if (result == Connection::PollFailed || result == Connection::PollClosed) {
            if (linkClosing) linkClosing(connection, remoteEndpointText(*connection));
            if (networkList != nullptr) {
                networkList->remove(networkList->findByTag(tagOf(connection)));
            }
            // A link that held much queued traffic gives its memory back to the system, not
            // only to the allocator.
            const bool heldMuch = link.peakQueuedBytes() > kTrimAfterBytes;
            links.erase(index);  // closes and frees the connection
            if (heldMuch) platform::returnFreedMemory();
            if (linkRemoved) linkRemoved();
            return 0;
        }
        if (result == Connection::PollConnectedIdle) break;
    }
    link.service(nowMs);
    return 1;
}

}  // namespace tessorin
