#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/OwnedList.h"
#include "peer/Message.h"
#include "peer/RouteTable.h"

namespace tessorin {

class Clock;
class RandomSource;
struct NetStats;
class Connection;
class PeerList;
class PeerLink;
class PeerNetwork;

// Called for every new request and for every reply to this servent's own requests, with the
// message as the pump left it, the network and the connection it came in on. It may call
// PeerNetwork::send, but must not add or remove links.
using LocalHandler = std::function<void(const MessageRecord&, PeerNetwork&, Connection*)>;

// How much one link may deliver to the router per tick, and what it may hold received.
struct FlowControl {
    // Messages one link delivers per tick at most. 1: the link frames one message at a time
    // and delivers it; the rest waits in the system's buffers, in arrival order.
    int32_t messagesPerTick = 1;
    // Bytes (headers and payloads) one link delivers per tick: no further message once its
    // deliveries this tick reached it (the first always goes). Only with more than 1 message.
    int64_t bytesPerTick = 65536;
    // The bounds of each link's received queue, with more than 1 message per tick.
    int32_t queuedMessages = 1024;
    int64_t queuedBytes = 524288;
    // Milliseconds a received request may wait in the queue; older ones are dropped.
    uint32_t requestMaxAgeMs = 2000;
};

// The servent's node in the network: one link per connected peer, flooding requests and
// routing replies back along their requests' paths. User-interface thread only.
class PeerNetwork {
  public:
    // Creates the empty link list and the local link (queue 1, route table 64); counts go to
    // `stats`, new GUIDs come from `random`, and the info refresh clock starts now. The three
    // must outlive the network.
    PeerNetwork(Clock& clock, RandomSource& random, NetStats& stats, LocalHandler localHandler,
                int32_t maxTtl);
    // Destroys every link, first to last (closing its connection), then the local link.
    ~PeerNetwork();
    PeerNetwork(const PeerNetwork&) = delete;
    PeerNetwork& operator=(const PeerNetwork&) = delete;

    // Appends a link made over a connection whose handshake succeeded; the network owns it now.
    // A link made without counters is given the application's.
    void addLink(std::unique_ptr<PeerLink> link);
    // Sends a message this servent made, with TTL `ttl` and hops 0; returns 0. A request gets a
    // new GUID, written into `record`, remembered as this servent's own and queued to every
    // link; a reply goes back along its request's path. The payload is referenced only for the
    // call: one queued nowhere is freed when its last holder lets go.
    int32_t send(MessageRecord& record, int32_t ttl);
    // The tick step: serves every link, routes what each may deliver (at most one message per
    // link with a budget of 1; else in rounds of one message per link, in link order, until
    // every link has used its budget or has nothing left), and refreshes the
    // "OK: sent,received,dropped" texts of the connection list at most every 5 seconds.
    void pump();
    // Takes effect for every link, present and added later; values below 1 count as 1.
    void setFlowControl(const FlowControl& flow);
    const FlowControl& flowControl() const { return flow_; }
    // -1: one of this servent's own requests; else the first link that saw it; else -2.
    // One hashed look-up, whatever the number of links.
    int32_t findRoute(const Guid& guid) const;
    // Serves link `index` (up to nine service and poll rounds). 1 when the link stays, 0 when
    // its connection ended and it was removed with its row (or there is no such link).
    int32_t serviceLink(size_t index);

    size_t linkCount() const { return links.size(); }
    PeerLink* link(size_t index) const { return links.at(index); }

  private:
    // Every route table's remembered GUIDs with their table (holder 0 is the local link's,
    // then one number per added link, rising, so the lower number is the earlier link).
    // Declared before the links, whose tables take their GUIDs out of it when they go.
    RouteIndex routeIndex_;
    uint64_t nextHolder_ = 1;

  public:
    OwnedList<PeerLink> links;
    std::unique_ptr<PeerLink> localLink;
    int64_t lastInfoRefresh = 0;
    int32_t maxTtl;
    int32_t routingErrors = 0;
    PeerList* networkList = nullptr;
    LocalHandler localHandler;
    // Called when a link's connection has ended, before the link goes, with the peer's
    // "address:port" ("?" when unknown); then again, without either, once it has been removed
    // with its row.
    std::function<void(const Connection*, const std::string& host)> linkClosing;
    std::function<void()> linkRemoved;

  private:
    void route(size_t source, MessageRecord& message);
    void routeBudgeted();
    void applyFlowControl(PeerLink& link) const;
    void refreshInfo();

    FlowControl flow_;
    // The links, by index, that held received messages after this tick's service.
    std::vector<uint32_t> routable_;

    Clock& clock_;
    RandomSource& random_;
    NetStats& stats_;
};

}  // namespace tessorin
