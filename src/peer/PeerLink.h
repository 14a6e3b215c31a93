#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "peer/Message.h"
#include "peer/RouteTable.h"

namespace tessorin {

class Connection;
struct NetStats;

// This servent's side of one connection to another servent, after the handshake: it cuts the
// incoming bytes into messages one at a time, writes its send queue as the connection's send
// buffer allows, and keeps the route table of the requests that came from this peer.
// The local link of the network has no connection and uses only its route table.
// User-interface thread only; the owner polls the connection between calls to service().
class PeerLink {
  public:
    static constexpr int32_t kPeerQueueCapacity = 256;
    static constexpr int32_t kPeerRouteCapacity = 2048;

    // Takes ownership of `connection` (none for the local link). Capacities below 1 are taken
    // as 1. `stats`, when given, receives the received and dropped counts; a link made without
    // it gets the network's counters when it is added to the PeerNetwork. Not owned.
    PeerLink(std::unique_ptr<Connection> connection, int32_t queueCapacity, int32_t routeCapacity,
             NetStats* stats = nullptr);
    // Releases every queued payload once and the one being received, then closes and frees
    // the connection.
    ~PeerLink();
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    // The default bound on queued bytes; the servent sets its own from the settings.
    static constexpr int64_t kDefaultQueueByteLimit = 262144;

    // Queues a copy of `record`, taking one reference on its payload. 0 when accepted, 1 when
    // refused (the record is left untouched and the drop is counted): when the queue holds
    // its most messages, or when the message's bytes (header and payload) would take the
    // queued bytes past the byte limit, for a request past half of it. A message always fits
    // an empty queue.
    int32_t enqueue(const MessageRecord& record);
    // Bytes of the queued messages not yet written, headers included.
    int64_t queuedBytes() const { return queuedBytes_; }
    // The most bytes that were ever queued at once.
    int64_t peakQueuedBytes() const { return peakQueuedBytes_; }
    void setQueueByteLimit(int64_t bytes) { queueByteLimit_ = bytes; }
    int64_t queueByteLimit() const { return queueByteLimit_; }
    // Pushes from this peer acted on in the current minute, and when that minute began
    // (tick count); kept here for the servent's bound on them.
    int32_t pushesThisMinute = 0;
    uint32_t pushMinuteStart = 0;
    // 0 with the completely received message in `out`; the caller then holds the link's
    // reference on its payload and releases it. 1 when no complete message is ready.
    int32_t takeMessage(MessageRecord& out);
    // Moves bytes between the connection's buffers and the link: the receive step, then the
    // send loop. No socket I/O of its own; nothing without a connection.
    void service();

    Connection* connection() const { return connection_.get(); }
    RouteTable& routeTable() { return routeTable_; }
    const RouteTable& routeTable() const { return routeTable_; }
    NetStats* stats() const { return stats_; }
    // Chooses the counters the link counts into; used by the network for links made without.
    void setStats(NetStats* stats) { stats_ = stats; }

    int32_t queueCapacity() const { return static_cast<int32_t>(queue_.size()); }
    int32_t queuedCount() const { return count_; }
    int32_t queueHead() const { return head_; }
    // Payload bytes of the head message already written, or -1 while its header is pending.
    int32_t sendProgress() const { return sendProgress_; }
    // Payload bytes of the message being received, or -1 while a header is awaited.
    int32_t receiveProgress() const { return receiveProgress_; }

    int32_t sent = 0;      // messages accepted into the send queue
    int32_t received = 0;  // messages completely received
    int32_t dropped = 0;   // messages refused because the send queue was full

  private:
    void receiveStep();
    void sendLoop();

    std::unique_ptr<Connection> connection_;
    NetStats* stats_;
    std::vector<MessageRecord> queue_;
    int32_t head_ = 0;
    int32_t count_ = 0;
    int32_t sendProgress_ = -1;
    int64_t queuedBytes_ = 0;
    int64_t peakQueuedBytes_ = 0;
    int64_t queueByteLimit_ = kDefaultQueueByteLimit;
    MessageRecord receiving_;
    PayloadBuffer incoming_;  // the body of the message being received
    int32_t receiveProgress_ = -1;
    RouteTable routeTable_;
};

}  // namespace tessorin
