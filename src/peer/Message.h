#pragma once
#include <cstdint>
#include <string>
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

// One message body, shared by reference count among every queue that holds it. An encoder
// returns it with refCount 0; each holder takes a reference and lets go with releasePayload.
struct Payload {
    unsigned char* data = nullptr;  // owned; absent while nothing is allocated
    int32_t length = 0;
    int32_t capacity = 0;
    int32_t refCount = 0;
};

// The 23 header bytes of a message as they go on the wire: the GUID in memory order, the
// function, TTL and hops bytes, then `payloadLength` as a 32-bit little-endian value.
void writeHeader(const MessageRecord& record, unsigned char out[kHeaderSize]);

// A new, empty payload with refCount 0.
Payload* newPayload();
// Sets the length; reallocates to twice the new length when it does not fit (a length equal
// to the capacity fits), keeping the bytes in use. A negative length is taken as 0.
void growPayload(Payload* payload, int32_t newLength);
// Drops one reference; frees the payload when none is left. Nothing for nullptr.
void releasePayload(Payload* payload);
// Takes one more reference. Nothing for nullptr.
inline void retainPayload(Payload* payload) {
    if (payload != nullptr) ++payload->refCount;
}

// A message's header fields and its shared body. Copied by value; copies share the payload.
struct MessageRecord {
    Guid guid;
    uint8_t function = 0;
    uint8_t ttl = 0;
    uint8_t hops = 0;
    int32_t payloadLength = 0;
    Payload* payload = nullptr;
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

// Decoders never fail: short or malformed input leaves fields zero or empty.
PongInfo decodePong(const Payload* payload);
Payload* encodePong(const PongInfo& info);
PushInfo decodePush(const Payload* payload);
Payload* encodePush(const PushInfo& info);
QueryInfo decodeQuery(const Payload* payload);
// Nothing (nullptr) for a text of fewer than 2 characters.
Payload* encodeQuery(const QueryInfo& info);
QueryHitInfo decodeQueryHit(const Payload* payload);
// Nothing (nullptr) without results; at most 255 results are written.
Payload* encodeQueryHit(const QueryHitInfo& info);

}  // namespace tessorin
