#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peer/Guid.h"

namespace tessorin {

// Payload kinds; a function with its lowest bit set is a reply, any other a request.
enum MessageFunction : uint8_t {
    kPing = 0x00,
    kPong = 0x01,
    kPush = 0x40,
    kQuery = 0x80,
    kQueryHit = 0x81,
};

constexpr int kHeaderSize = 23;
constexpr int32_t kMaxPayloadStorage = 262144;
constexpr int32_t kMaxRequestPayload = 1024;

inline bool isReply(uint8_t function) {
    return (function & 1) != 0;
}

struct MessageRecord;

// A message body while it is built or received: nobody else sees it yet.
struct PayloadBuffer {
    std::unique_ptr<unsigned char[]> storage;
    unsigned char* data = nullptr;  // storage.get(); absent while nothing is allocated
    int32_t length = 0;
    int32_t capacity = 0;
};

// One message body, fixed once made and shared by every queue that holds it: the last
// holder to let go frees it. Any number of threads may read it.
struct Payload {
    explicit Payload(PayloadBuffer&& buffer)
        : storage(std::move(buffer.storage)), data(storage.get()), length(buffer.length) {}
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    const std::unique_ptr<unsigned char[]> storage;
    const unsigned char* const data;  // absent while nothing was ever allocated
    const int32_t length;
};
using PayloadRef = std::shared_ptr<const Payload>;

// The 23 header bytes of a message as they go on the wire: the GUID in memory order, the
// function, TTL and hops bytes, then `payloadLength` as a 32-bit little-endian value.
void writeHeader(const MessageRecord& record, unsigned char out[kHeaderSize]);

// Sets the length; reallocates to twice the new length when it does not fit (a length equal
// to the capacity fits), keeping the bytes in use. A negative length is taken as 0.
void growPayload(PayloadBuffer& buffer, int32_t newLength);
// The buffer's bytes as a shared payload; the buffer is left empty.
PayloadRef sealPayload(PayloadBuffer&& buffer);
// A shared payload holding exactly `bytes`.
PayloadRef makePayload(std::string_view bytes);

// A message's header fields and its shared body. Copied by value; copies share the payload.
struct MessageRecord {
    Guid guid;
    uint8_t function = 0;
    uint8_t ttl = 0;
    uint8_t hops = 0;
    int32_t payloadLength = 0;
    PayloadRef payload;
};

struct PongInfo {
    uint16_t port = 0;
    uint32_t ip = 0;  // network byte order
    int32_t files = 0;
    uint32_t kbytes = 0;
};

struct PushInfo {
    Guid serventId;
    int32_t fileIndex = 0;
    uint32_t ip = 0;  // network byte order
    uint16_t port = 0;
};

struct QueryInfo {
    uint16_t minSpeed = 0;
    std::string text;  // at most 255 characters
};

struct QueryHitResult {
    uint32_t fileIndex = 0;
    uint32_t fileSize = 0;
    std::string name;   // at most 255 characters
    std::string extra;  // at most 255 characters
};

struct QueryHitInfo {
    Guid serventId;
    uint32_t ip = 0;  // network byte order
    uint16_t port = 0;
    uint32_t speed = 0;
    std::vector<QueryHitResult> results;

    // Appends one result; the name and extra texts are cut to 255 characters.
    void appendResult(uint32_t fileIndex, const std::string& name, const std::string& extra,
                      uint32_t size);
};

// Builds a QueryHit's payload in place: each result's bytes go straight after the last
// one's, so building costs no allocation per result (the buffer grows by doubling) and no
// intermediate copy of a name. Texts are cut at a NUL and to 255 characters, as
// encodeQueryHit cuts them; results past the 255th are refused.
class QueryHitWriter {
  public:
    // `sizeHint` bytes are reserved at once (the buffer grows as needed beyond them).
    QueryHitWriter(uint16_t port, uint32_t ip, uint32_t speed, int32_t sizeHint = 4096);
    // False, writing nothing, when the hit already holds 255 results.
    bool append(uint32_t fileIndex, uint32_t size, std::string_view name,
                std::string_view extra = {});
    int count() const { return count_; }
    // The payload with the servent identifier after the results; nothing (nullptr) without
    // results. The writer is empty afterwards.
    PayloadRef finish(const Guid& serventId);

  private:
    PayloadBuffer buffer_;
    int count_ = 0;
};

// Decoders never fail: short or malformed input leaves fields zero or empty.
PongInfo decodePong(const Payload* payload);
inline PongInfo decodePong(const PayloadRef& payload) {
    return decodePong(payload.get());
}
PayloadRef encodePong(const PongInfo& info);
PushInfo decodePush(const Payload* payload);
inline PushInfo decodePush(const PayloadRef& payload) {
    return decodePush(payload.get());
}
PayloadRef encodePush(const PushInfo& info);
QueryInfo decodeQuery(const Payload* payload);
inline QueryInfo decodeQuery(const PayloadRef& payload) {
    return decodeQuery(payload.get());
}
// Nothing (nullptr) for a text of fewer than 2 characters.
PayloadRef encodeQuery(const QueryInfo& info);
QueryHitInfo decodeQueryHit(const Payload* payload);
inline QueryHitInfo decodeQueryHit(const PayloadRef& payload) {
    return decodeQueryHit(payload.get());
}
// Nothing (nullptr) without results; at most 255 results are written.
PayloadRef encodeQueryHit(const QueryHitInfo& info);

}  // namespace tessorin
