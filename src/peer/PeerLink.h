#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "peer/Message.h"
#include "peer/RouteTable.h"

namespace tessorin {

class Connection;
struct NetStats;

// This servent's side of one connection to another servent, after the handshake: it cuts the
// incoming bytes into messages (one at a time, or into its received queue), writes its send
// queue as the connection's send buffer allows, and keeps the route table of the requests
// that came from this peer.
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
    // Tick count of the last message completely received (of the link's start before one),
    // set by the network; a link silent for long may give its slot to a new peer.
    uint32_t lastMessageTick = 0;
    // 0 with the completely received message in `out`; the caller then holds the link's
    // reference on its payload and releases it. 1 when no complete message is ready.
    // Without a received queue only: with one, messages are taken with takeReceived.
    int32_t takeMessage(MessageRecord& out);
    // Moves bytes between the connection's buffers and the link: the receive step, then the
    // send loop. No socket I/O of its own; nothing without a connection. With a received
    // queue, the receive step frames every complete message the receive ring holds into it,
    // stamped with `nowMs` (the clock's tick count).
    void service(uint32_t nowMs = 0);

    // The received queue. With a bound of 0 (the default) the link frames one message at a
    // time and frames the next only once it has been taken: the backlog waits in the
    // connection's and the system's buffers. With a bound, the link reads what the peer sent
    // into its own queue of at most `messages` messages and `bytes` bytes (headers and
    // payloads; one message always fits), replies apart from requests. A request that
    // arrives to a full queue is dropped and counted (`droppedFull`); a reply that arrives to
    // a full queue takes the place of the oldest request (dropped and counted the same way),
    // or, when only replies are queued, waits unread until one is taken.
    void setReceivedQueueBounds(int32_t messages, int64_t bytes);
    int32_t receivedQueueBound() const { return receivedBound_; }
    // 0 with the next message in `out` (the caller holds its payload reference): the oldest
    // reply when one waits, else the oldest request that has waited at most `maxAgeMs`;
    // older requests in front of it are dropped and counted (`droppedLate`). 1 when nothing
    // is left to deliver.
    int32_t takeReceived(MessageRecord& out, uint32_t nowMs, uint32_t maxAgeMs);
    int32_t receivedQueued() const { return receivedHeld_; }
    int64_t receivedQueuedBytes() const { return receivedBytes_; }

    Connection* connection() const { return connection_.get(); }
    RouteTable& routeTable() { return routeTable_; }
    const RouteTable& routeTable() const { return routeTable_; }
    NetStats* stats() const { return stats_; }
    // Chooses the counters the link counts into; used by the network for links made without.
    void setStats(NetStats* stats) { stats_ = stats; }

    int32_t queueCapacity() const { return static_cast<int32_t>(queue_.size()); }
    int32_t queuedCount() const { return count_; }
    // Whether nothing waits in the send queue (a message being sent counts until its last byte).
    bool nothingToSend() const { return count_ == 0 && sendProgress_ < 0; }
    int32_t queueHead() const { return head_; }
    // Payload bytes of the head message already written, or -1 while its header is pending.
    int32_t sendProgress() const { return sendProgress_; }
    // Payload bytes of the message being received, or -1 while a header is awaited.
    int32_t receiveProgress() const { return receiveProgress_; }

    int32_t sent = 0;         // messages accepted into the send queue
    int32_t received = 0;     // messages completely received
    int32_t dropped = 0;      // messages refused because the send queue was full
    int32_t droppedLate = 0;  // received requests dropped for waiting too long to be delivered
    int32_t droppedFull = 0;  // received requests dropped because the received queue was full
    // What the pump delivered from this link in the current tick (its budget's use).
    int32_t tickMessages = 0;
    int64_t tickBytes = 0;

  private:
    struct Received {
        MessageRecord record;
        uint32_t arrivedMs;
    };
    void receiveStep();
    void frameReceived(uint32_t nowMs);
    void countDropped(bool late);
    void dropReceived(std::deque<Received>& queue, bool late);
    void sendLoop();

    std::unique_ptr<Connection> connection_;
    NetStats* stats_;
    std::vector<MessageRecord> queue_;
    int32_t head_ = 0;
    int32_t count_ = 0;
    int32_t sendProgress_ = -1;
    // Messages in the two received queues: kept beside the send queue's count, so a pump that
    // passes over a quiet link reads one cache line of it.
    int32_t receivedHeld_ = 0;
    int64_t queuedBytes_ = 0;
    int64_t peakQueuedBytes_ = 0;
    int64_t queueByteLimit_ = kDefaultQueueByteLimit;
    MessageRecord receiving_;
    PayloadBuffer incoming_;  // the body of the message being received
    int32_t receiveProgress_ = -1;
    RouteTable routeTable_;
    int32_t receivedBound_ = 0;
    int64_t receivedByteBound_ = 0;
    int64_t receivedBytes_ = 0;
    std::deque<Received> receivedReplies_;
    std::deque<Received> receivedRequests_;
};

}  // namespace tessorin
