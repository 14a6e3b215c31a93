/*
 * Cuts a connection's incoming bytes into messages and writes queued messages out as buffer space
 * allows. Each call to service runs the receive side first, then sendLoop. receiveStep carries one
 * message forward across calls; its result goes either to a caller of takeMessage or, when a bound
 * is set, through frameReceived into separate reply and request queues emptied by takeReceived.
 * The send queue is a ring filled by enqueue and drained from head_. Both progress fields use -1
 * for a header still to come, and the byte totals must change in step with the queues.
 */
#include "peer/PeerLink.h"

#include <algorithm>

#include "net/Connection.h"
#include "peer/NetStats.h"

namespace tessorin {

// The ring has at least one slot, since enqueue and sendLoop take positions modulo its size.
PeerLink::PeerLink(std::unique_ptr<Connection> connection, int32_t queueCapacity,
                   int32_t routeCapacity, NetStats* stats)
    : connection_(std::move(connection)),
      stats_(stats),
      queue_(static_cast<size_t>(std::max<int32_t>(queueCapacity, 1))),
      routeTable_(routeCapacity) {}

// Defined here because the header only declares Connection, and unique_ptr needs the full type to
// delete it.
PeerLink::~PeerLink() = default;

int32_t PeerLink::enqueue(const MessageRecord& record) {
    const int32_t capacity = queueCapacity();
    // The header announces exactly the bytes that will follow it: never more than the payload
    // holds, so that a record out of step with its payload cannot send bytes past its end.
    int32_t available = record.payload ? std::max<int32_t>(record.payload->length, 0) : 0;
    int32_t length = std::clamp<int32_t>(record.payloadLength, 0, available);
    if (record.payload && record.payload->data == nullptr) length = 0;
    const int64_t bytes = kHeaderSize + static_cast<int64_t>(length);
    // Replies answer requests that wait for them elsewhere; forwarded requests give way first.
    const int64_t limit = isReply(record.function) ? queueByteLimit_ : queueByteLimit_ / 2;
    // With the default limit of 262144, requests stop at 131072: at 131000 bytes queued, a Query
    // with a 200-byte body (223 in all) is refused while a reply of that size is accepted. The
    // count_ > 0 test lets one message of any size into an empty queue.
    if (count_ >= capacity || (count_ > 0 && queuedBytes_ + bytes > limit)) {
        ++dropped;
        if (stats_) NetStats::add(stats_->messagesDropped);
        return 1;
    }
    // The first free slot, wrapping round: head 250 with 10 queued of 256 gives slot 4.
    MessageRecord& slot = queue_[static_cast<size_t>((head_ + count_) % capacity)];
    slot = record;
    // sendLoop announces this clamped length and subtracts it again, so it must be the one added
    // to queuedBytes_.
    slot.payloadLength = length;
    queuedBytes_ += bytes;
    peakQueuedBytes_ = std::max(peakQueuedBytes_, queuedBytes_);
    ++count_;
    ++sent;
    return 0;
}

int32_t PeerLink::takeMessage(MessageRecord& out) {
    // A message without a body is complete at progress 0, as soon as its header is read.
    if (receiveProgress_ < receiving_.payloadLength) return 1;  // -1 always is
    out = receiving_;
    out.payload = sealPayload(std::move(incoming_));
    receiving_ = MessageRecord{};
    // Lets receiveStep read the next header; until then the finished message blocks the stream.
    receiveProgress_ = -1;
    ++received;
    if (stats_) NetStats::add(stats_->messagesReceived);
    return 0;
}

void PeerLink::service(uint32_t nowMs) {
    // receiveStep and sendLoop use the connection unchecked and rely on this test.
    if (!connection_) return;
    if (receivedBound_ > 0) {
        frameReceived(nowMs);
    } else {
        receiveStep();
    }
    sendLoop();
}

void PeerLink::setReceivedQueueBounds(int32_t messages, int64_t bytes) {
    // A negative bound counts as 0, which turns the received queue off.
    receivedBound_ = std::max<int32_t>(messages, 0);
    receivedByteBound_ = std::max<int64_t>(bytes, 1);
}

namespace {
// Used both when a message enters a received queue and when it leaves, so receivedBytes_ returns
// to 0 with empty queues.
int64_t wireBytes(const MessageRecord& m) {
    return kHeaderSize + static_cast<int64_t>(std::max<int32_t>(m.payloadLength, 0));
}
}  // namespace

void PeerLink::countDropped(bool late) {
    ++(late ? droppedLate : droppedFull);
    if (stats_) ++(late ? stats_->requestsLate : stats_->requestsFull);
}

void PeerLink::dropReceived(std::deque<Received>& queue, bool late) {
    // The queue must not be empty, and the size has to be read before the record is popped.
    receivedBytes_ -= wireBytes(queue.front().record);
    queue.pop_front();
    --receivedHeld_;
    countDropped(late);
}

void PeerLink::frameReceived(uint32_t nowMs) {
    for (;;) {
        receiveStep();
        // Either no header or only part of a body has arrived; the next call to service goes on
        // from there.
        if (receiveProgress_ < 0 || receiveProgress_ < receiving_.payloadLength) return;
        const bool reply = isReply(receiving_.function);
        // Worked out now, because takeMessage resets receiving_.
        const int64_t bytes = wireBytes(receiving_);
        // Evaluated afresh at each use, since every drop changes the count and the bytes held.
        auto full = [&] {
            return receivedQueued() >= receivedBound_ ||
                   (receivedQueued() > 0 && receivedBytes_ + bytes > receivedByteBound_);
        };
        if (reply) {
            // Replies answer requests someone waits for: they push requests out, never the
            // other way round, and wait unread when the queue holds nothing else.
            while (full() && !receivedRequests_.empty()) dropReceived(receivedRequests_, false);
            // The finished reply stays in receiving_. receiveStep leaves it alone on the next
            // call, and this test is made again, so reading from the peer pauses meanwhile.
            if (full()) return;
        }
        MessageRecord message;
        // Taken even if it is about to be dropped: that frees the link to frame the next message,
        // and the request still counts as received.
        takeMessage(message);
        if (!reply && full()) {
            countDropped(false);
            continue;  // its payload goes with `message`
        }
        receivedBytes_ += bytes;
        (reply ? receivedReplies_ : receivedRequests_)
            .push_back(Received{std::move(message), nowMs});
        ++receivedHeld_;
    }
}

int32_t PeerLink::takeReceived(MessageRecord& out, uint32_t nowMs, uint32_t maxAgeMs) {
    std::deque<Received>* queue = &receivedReplies_;
    if (queue->empty()) {
        // Requests lie in order of arrival, so the first one young enough ends the search. An
        // arrival at tick 4294967290 seen at tick 10 is 16 ms old. Replies are not checked for
        // age.
        queue = &receivedRequests_;
        // Unsigned difference: the tick count wraps.
        while (!queue->empty() && nowMs - queue->front().arrivedMs > maxAgeMs)
            dropReceived(*queue, true);
        if (queue->empty()) return 1;
    }
    receivedBytes_ -= wireBytes(queue->front().record);
    out = std::move(queue->front().record);
    queue->pop_front();
    --receivedHeld_;
    return 0;
}

void PeerLink::receiveStep() {
    Connection& c = *connection_;
    // The header is read only when all 23 bytes are there, so no half-read header has to be
    // remembered.
    if (receiveProgress_ == -1 && c.receivedCount() >= kHeaderSize) {
        MessageRecord header;
        for (int i = 0; i < 4; ++i) header.guid.setWord(i, c.readUint32());
        unsigned char fields[3];
        c.readBytes(fields, 3);
        header.function = fields[0];
        header.ttl = fields[1];
        header.hops = fields[2];
        // A length with its top bit set turns negative and is taken as an empty body.
        header.payloadLength = std::max<int32_t>(static_cast<int32_t>(c.readUint32()), 0);
        // Bounds the allocation whatever the header claims; receiving_ keeps the announced length,
        // which picks the branch further down.
        int32_t stored = std::min(header.payloadLength, kMaxPayloadStorage);
        incoming_ = PayloadBuffer{};
        if (stored > 0) {
            incoming_.storage.reset(new unsigned char[static_cast<size_t>(stored)]);
            incoming_.data = incoming_.storage.get();
        }
        incoming_.length = stored;
        incoming_.capacity = stored;
        receiving_ = header;
        // Control goes on to the body, so bytes already waiting are read in the same call.
        receiveProgress_ = 0;
    }
    if (receiveProgress_ >= 0 && receiveProgress_ < receiving_.payloadLength) {
        int32_t missing = receiving_.payloadLength - receiveProgress_;
        // The last limit keeps a read for an oversized message within its buffer, which is exactly
        // kMaxPayloadStorage bytes long.
        int32_t n = std::min({missing, c.receivedCount(), kMaxPayloadStorage});
        if (n <= 0) return;
        if (receiving_.payloadLength <= kMaxPayloadStorage) {
            c.readBytes(incoming_.data + receiveProgress_, n);
            receiveProgress_ += n;
        } else {
            // Too large to hold: it never completes, and everything after it is read into the
            // start of its buffer and thrown away, since the stream cannot be framed again.
            c.readBytes(incoming_.data, n);
        }
    }
}

void PeerLink::sendLoop() {
    Connection& c = *connection_;
    const int32_t capacity = queueCapacity();
    while (count_ > 0) {
        MessageRecord& head = queue_[static_cast<size_t>(head_)];
        if (sendProgress_ == -1) {
            // The header is queued whole or not at all; sendProgress_ has no value for part of
            // one.
            if (c.sendSpace() < kHeaderSize) return;
            unsigned char header[kHeaderSize];
            writeHeader(head, header);
            if (c.queueBytes(header, kHeaderSize) != 0) return;
            sendProgress_ = 0;
        }
        int32_t space = c.sendSpace();
        // With no room left after the header, even a message without a body stays at the head
        // until the next call.
        if (space <= 0) return;
        // With room for 400 bytes, a body of 1000 sends 400 now and goes on from offset 400 later.
        // It is 0 for an empty body, whose payload pointer may be null and is not touched.
        int32_t n = std::min(head.payloadLength - sendProgress_, space);
        if (n > 0) {
            if (c.queueBytes(head.payload->data + sendProgress_, n) != 0) return;
            sendProgress_ += n;
        }
        if (sendProgress_ >= head.payloadLength) {
            // Takes off what enqueue added, and must come before the slot is cleared.
            queuedBytes_ -= kHeaderSize + static_cast<int64_t>(head.payloadLength);
            head = MessageRecord{};  // lets go of the payload
            --count_;
            // The next message starts with its own header.
            sendProgress_ = -1;
            head_ = (head_ + 1) % capacity;
        }
    }
}

}  // namespace tessorin
