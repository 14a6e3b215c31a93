// Message framing and the payload codecs: the bytes a peer sends on an established link are
// cut into messages by a PeerLink over a real connection; every message that comes out, and
// the raw input taken as a payload of each kind, is decoded, encoded again and decoded once
// more, and the two decodings must agree.
#include <cstring>

#include "FuzzSupport.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"

using namespace tessorin;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

PayloadRef payloadOf(const uint8_t* data, size_t size) {
    return makePayload(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Decode, encode, decode: the second decoding equals the first.
void roundTrip(uint8_t function, const PayloadRef& payload) {
    switch (function) {
        case kPong: {
            PongInfo a = decodePong(payload);
            PayloadRef again = encodePong(a);
            PongInfo b = decodePong(again);
            check(a.port == b.port && a.ip == b.ip && a.files == b.files && a.kbytes == b.kbytes);
            break;
        }
        case kPush: {
            PushInfo a = decodePush(payload);
            PayloadRef again = encodePush(a);
            PushInfo b = decodePush(again);
            check(a.serventId == b.serventId && a.fileIndex == b.fileIndex && a.ip == b.ip &&
                  a.port == b.port);
            break;
        }
        case kQuery: {
            QueryInfo a = decodeQuery(payload);
            check(a.text.size() <= 255);
            PayloadRef again = encodeQuery(a);
            if (!again) break;
            QueryInfo b = decodeQuery(again);
            check(a.minSpeed == b.minSpeed && a.text == b.text);
            break;
        }
        case kQueryHit: {
            QueryHitInfo a = decodeQueryHit(payload);
            PayloadRef again = encodeQueryHit(a);
            if (!again) break;
            QueryHitInfo b = decodeQueryHit(again);
            check(a.serventId == b.serventId && a.ip == b.ip && a.port == b.port &&
                  a.speed == b.speed &&
                  b.results.size() == std::min<size_t>(a.results.size(), 255));
            for (size_t i = 0; i < b.results.size(); ++i) {
                check(a.results[i].fileIndex == b.results[i].fileIndex &&
                      a.results[i].fileSize == b.results[i].fileSize &&
                      a.results[i].name == b.results[i].name &&
                      a.results[i].extra == b.results[i].extra);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::workDirectory();
    // The codecs on the raw bytes.
    PayloadRef raw = payloadOf(data, size);
    for (uint8_t function : {kPong, kPush, kQuery, kQueryHit}) roundTrip(function, raw);

    // The same bytes as a stream from a peer.
    fuzz::SocketPair pair;
    pair.send(std::string(reinterpret_cast<const char*>(data), size), true);
    PeerLink link(std::move(pair.connection), PeerLink::kPeerQueueCapacity,
                  PeerLink::kPeerRouteCapacity);
    int64_t taken = 0;
    for (int round = 0; round < 64 + static_cast<int>(size / 64); ++round) {
        int32_t result = link.connection()->poll(-1);
        link.service();
        MessageRecord message;
        while (link.takeMessage(message) == 0) {
            check(message.payloadLength >= 0 && message.payloadLength <= kMaxPayloadStorage);
            check(message.payload == nullptr || message.payload->length == message.payloadLength);
            taken += kHeaderSize + message.payloadLength;
            roundTrip(message.function, message.payload);
        }
        if (result == Connection::PollClosed || result == Connection::PollFailed) break;
    }
    // Messages never take more bytes than arrived.
    check(taken <= static_cast<int64_t>(size));
    return 0;
}
