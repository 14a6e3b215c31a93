/*
 * Converts message headers and the Pong, Push, Query and QueryHit bodies between structs and wire
 * bytes, with integers in little-endian order. Decoders first ask usableLength how much they may
 * read and hand back a default-valued struct when the fixed part is too short. Encoders fill a
 * private PayloadBuffer, sized by growPayload, and pass it to sealPayload, after which the bytes
 * are shared and no longer change. QueryHitWriter keeps such a buffer across calls: the
 * constructor writes the head, append adds results, and finish adds the identifier and gives the
 * buffer away.
 */
#include "peer/Message.h"

#include <algorithm>
#include <cstring>

namespace tessorin {

namespace {

// Strings inside payloads end at a NUL within this many bytes.
constexpr int32_t kStringWindow = 256;
// One less than kStringWindow: a text of 255 characters has its NUL at index 255, the last byte
// boundedStringLength looks at.
constexpr size_t kMaxText = 255;
// The result count travels in a single byte.
constexpr size_t kMaxResultsPerHit = 255;
// Port 2, address 4, file count 4, kilobytes 4.
constexpr int32_t kPongSize = 14;
// Identifier 16, file index 4, address 4, port 2.
constexpr int32_t kPushSize = 26;
// Result count 1, port 2, address 4, speed 4.
constexpr int32_t kQueryHitHeadSize = 11;
// File index 4 and file size 4; two NUL-terminated texts follow them in each result.
constexpr int32_t kResultHeadSize = 8;

// The bytes a decoder may look at: none without a buffer.
int32_t usableLength(const Payload* payload) {
    if (payload == nullptr || payload->data == nullptr || payload->length <= 0) return 0;
    return payload->length;
}

// Built byte by byte, so neither the alignment of p nor the host's byte order matters: 34 12 (hex)
// gives 0x1234.
uint16_t readUint16At(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t readUint32At(const unsigned char* p) {
    // Each byte is widened before its shift; a plain p[3] << 24 would work on a signed int and
    // overflow from 0x80 up.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// An address is held in network order: its bytes go to and come from the wire as they lie
// in memory.
uint32_t readAddressAt(const unsigned char* p) {
    uint32_t ip = 0;
    std::memcpy(&ip, p, 4);
    return ip;
}

void writeUint16At(unsigned char* p, uint16_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

void writeUint32At(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

void writeAddressAt(unsigned char* p, uint32_t ip) {
    std::memcpy(p, &ip, 4);
}

// Length of the NUL-terminated string at `p` when its NUL lies within the first
// min(available, 256) bytes; -1 otherwise.
int32_t boundedStringLength(const unsigned char* p, int32_t available) {
    int32_t window = std::min(available, kStringWindow);
    // With nothing left, p may point just past the buffer, so it must not be read.
    if (window <= 0) return -1;
    const void* nul = std::memchr(p, 0, static_cast<size_t>(window));
    if (nul == nullptr) return -1;
    return static_cast<int32_t>(static_cast<const unsigned char*>(nul) - p);
}

// What of a text goes on the wire: the characters before any NUL, at most 255 of them, so
// that a receiver finds the terminator where the format puts it.
size_t wireTextLength(std::string_view text) {
    size_t n = std::min(text.size(), kMaxText);
    // An empty view may hold a null pointer, which memchr must not be given.
    if (n == 0) return 0;
    const void* nul = std::memchr(text.data(), 0, n);
    if (nul != nullptr) n = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    return n;
}

// A new payload buffer of exactly `length` bytes, zero-filled.
PayloadBuffer payloadOfLength(int32_t length) {
    PayloadBuffer payload;
    growPayload(payload, length);
    // Fresh storage is uninitialised. The spare room is cleared too: a length of 14 gets a
    // capacity of 28.
    if (payload.data != nullptr)
        std::memset(payload.data, 0, static_cast<size_t>(payload.capacity));
    return payload;
}

// Appends `length` bytes to the payload, growing it.
void appendBytes(PayloadBuffer& payload, const void* bytes, int32_t length) {
    // The old end is noted before growPayload overwrites length. The data pointer, by contrast, is
    // read only after the call, because growing may move the bytes.
    int32_t offset = payload.length;
    growPayload(payload, offset + length);
    if (length > 0) std::memcpy(payload.data + offset, bytes, static_cast<size_t>(length));
}

void appendText(PayloadBuffer& payload, std::string_view text) {
    int32_t n = static_cast<int32_t>(wireTextLength(text));
    int32_t offset = payload.length;
    // One byte more than the text for its NUL, so an empty text still takes one byte.
    growPayload(payload, offset + n + 1);
    if (n > 0) std::memcpy(payload.data + offset, text.data(), static_cast<size_t>(n));
    payload.data[offset + n] = 0;
}

}  // namespace

void writeHeader(const MessageRecord& record, unsigned char out[kHeaderSize]) {
    std::memcpy(out, record.guid.bytes.data(), 16);
    out[16] = record.function;
    out[17] = record.ttl;
    out[18] = record.hops;
    writeUint32At(out + 19, static_cast<uint32_t>(record.payloadLength));
}

void growPayload(PayloadBuffer& payload, int32_t newLength) {
    if (newLength < 0) newLength = 0;
    // Shrinking, or growing within the capacity, only changes the length: the storage stays, and
    // bytes newly brought into use hold whatever was there.
    if (newLength <= payload.capacity) {
        payload.length = newLength;
        return;
    }
    // Twice the new length, so that appending encoders reallocate only now and then. Payloads
    // stay far below the 32-bit limit (received ones at most 262144 bytes).
    int64_t doubled = static_cast<int64_t>(newLength) * 2;
    // Doubling in 64 bits cannot overflow, and the result is capped at INT32_MAX, which is still
    // no less than newLength. Asking for 30 bytes from a capacity of 28 allocates 60.
    int32_t capacity = static_cast<int32_t>(std::min<int64_t>(doubled, INT32_MAX));
    std::unique_ptr<unsigned char[]> buffer(
        capacity > 0 ? new unsigned char[static_cast<size_t>(capacity)] : nullptr);
    // payload.length is still the old length here, so just the bytes in use are copied. It must
    // not be updated before this point.
    if (payload.data != nullptr && payload.length > 0) {
        std::memcpy(buffer.get(), payload.data, static_cast<size_t>(payload.length));
    }
    payload.storage = std::move(buffer);
    // The assignment above freed the old block, so the raw pointer has to follow the new one.
    payload.data = payload.storage.get();
    payload.capacity = capacity;
    payload.length = newLength;
}

PayloadRef sealPayload(PayloadBuffer&& buffer) {
    auto sealed = std::make_shared<const Payload>(std::move(buffer));
    // The Payload constructor moves out the storage alone. Left as they were, data and capacity
    // would still describe the block the shared payload now owns, and a later append could write
    // into sealed bytes.
    buffer = PayloadBuffer{};
    return sealed;
}

PayloadRef makePayload(std::string_view bytes) {
    PayloadBuffer buffer;
    // For empty input nothing is allocated, and the payload has a null data pointer and length 0.
    growPayload(buffer, static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
    return sealPayload(std::move(buffer));
}

void QueryHitInfo::appendResult(uint32_t fileIndex, const std::string& name,
                                const std::string& extra, uint32_t size) {
    // Room for four results at first, doubled whenever full.
    if (results.size() == results.capacity())
        results.reserve(std::max<size_t>(4, results.capacity() * 2));
    QueryHitResult result;
    result.fileIndex = fileIndex;
    result.fileSize = size;
    // Cuts by length alone. A NUL inside the text is kept here and ends it later, when the result
    // is encoded.
    result.name = name.substr(0, kMaxText);
    result.extra = extra.substr(0, kMaxText);
    results.push_back(std::move(result));
}

PongInfo decodePong(const Payload* payload) {
    PongInfo info;
    // All or nothing: one byte short leaves every field zero, while bytes beyond the fourteenth
    // are ignored.
    if (usableLength(payload) < kPongSize) return info;
    const unsigned char* p = payload->data;
    info.port = readUint16At(p);
    info.ip = readAddressAt(p + 2);
    // A count above 2^31 - 1 turns negative; the cast in encodePong gives the same 32 bits back.
    info.files = static_cast<int32_t>(readUint32At(p + 6));
    info.kbytes = readUint32At(p + 10);
    return info;
}

PayloadRef encodePong(const PongInfo& info) {
    // The offsets written below must match those in decodePong.
    PayloadBuffer payload = payloadOfLength(kPongSize);
    unsigned char* p = payload.data;
    writeUint16At(p, info.port);
    writeAddressAt(p + 2, info.ip);
    writeUint32At(p + 6, static_cast<uint32_t>(info.files));
    writeUint32At(p + 10, info.kbytes);
    return sealPayload(std::move(payload));
}

PushInfo decodePush(const Payload* payload) {
    PushInfo info;
    // As with a Pong, a short body sets no field at all, so a caller sees no half-filled
    // identifier or address.
    if (usableLength(payload) < kPushSize) return info;
    const unsigned char* p = payload->data;
    std::memcpy(info.serventId.bytes.data(), p, 16);
    info.fileIndex = static_cast<int32_t>(readUint32At(p + 16));
    info.ip = readAddressAt(p + 20);
    info.port = readUint16At(p + 24);
    return info;
}

PayloadRef encodePush(const PushInfo& info) {
    // The same layout as decodePush reads: identifier at 0, index at 16, address at 20, port at
    // 24.
    PayloadBuffer payload = payloadOfLength(kPushSize);
    unsigned char* p = payload.data;
    std::memcpy(p, info.serventId.bytes.data(), 16);
    writeUint32At(p + 16, static_cast<uint32_t>(info.fileIndex));
    writeAddressAt(p + 20, info.ip);
    writeUint16At(p + 24, info.port);
    return sealPayload(std::move(payload));
}

QueryInfo decodeQuery(const Payload* payload) {
    QueryInfo info;
    int32_t length = usableLength(payload);
    if (length < 2) return info;
    const unsigned char* p = payload->data;
    // The speed is kept even when the text after it turns out to be missing or unterminated.
    info.minSpeed = readUint16At(p);
    int32_t n = boundedStringLength(p + 2, length - 2);
    // Both -1 (no NUL in the window) and 0 (empty text) leave the text empty. Bytes after the NUL
    // are not looked at.
    if (n > 0) info.text.assign(reinterpret_cast<const char*>(p + 2), static_cast<size_t>(n));
    return info;
}

PayloadRef encodeQuery(const QueryInfo& info) {
    if (info.text.size() < 2) return nullptr;
    size_t n = wireTextLength(info.text);
    if (n < 2) return nullptr;  // a NUL among the first two characters leaves too short a text
    PayloadBuffer payload;
    unsigned char speed[2];
    writeUint16At(speed, info.minSpeed);
    // For the text "abc" the speed makes the length 2 and the capacity 4; the text then needs 2 +
    // 3 + 1 = 6 bytes, so the buffer grows to 12.
    appendBytes(payload, speed, 2);
    appendText(payload, info.text);
    return sealPayload(std::move(payload));
}

QueryHitInfo decodeQueryHit(const Payload* payload) {
    QueryHitInfo info;
    int32_t length = usableLength(payload);
    if (length < kQueryHitHeadSize) return info;
    const unsigned char* p = payload->data;
    // One byte, so a peer can make the reserve below ask for at most 255 entries.
    int count = p[0];
    info.port = readUint16At(p + 1);
    info.ip = readAddressAt(p + 3);
    info.speed = readUint32At(p + 7);

    int32_t offset = kQueryHitHeadSize;
    int32_t remainder = length - kQueryHitHeadSize;
    // Collected apart from info, so that a hit cut short in any result returns its head fields and
    // an empty list.
    std::vector<QueryHitResult> results;
    results.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (remainder < kResultHeadSize) return info;  // cut short: no results at all
        QueryHitResult result;
        result.fileIndex = readUint32At(p + offset);
        result.fileSize = readUint32At(p + offset + 4);
        offset += kResultHeadSize;
        remainder -= kResultHeadSize;
        int32_t nameLength = boundedStringLength(p + offset, remainder);
        if (nameLength < 0) return info;
        result.name.assign(reinterpret_cast<const char*>(p + offset),
                           static_cast<size_t>(nameLength));
        // Steps over the text and its NUL. The NUL was found within remainder, so remainder cannot
        // go below 0. A result named "a.txt" with an empty extra takes 8 + 6 + 1 = 15 bytes,
        // moving offset from 11 to 26.
        offset += nameLength + 1;
        remainder -= nameLength + 1;
        int32_t extraLength = boundedStringLength(p + offset, remainder);
        if (extraLength < 0) return info;
        result.extra.assign(reinterpret_cast<const char*>(p + offset),
                            static_cast<size_t>(extraLength));
        offset += extraLength + 1;
        remainder -= extraLength + 1;
        results.push_back(std::move(result));
    }
    info.results = std::move(results);
    // The identifier is taken from the 16 bytes straight after the last result; with fewer left it
    // keeps its default, and the results still count.
    if (remainder >= 16) std::memcpy(info.serventId.bytes.data(), p + offset, 16);
    return info;
}

QueryHitWriter::QueryHitWriter(uint16_t port, uint32_t ip, uint32_t speed, int32_t sizeHint) {
    // One allocation of the hinted size (a buffer grows to twice the length asked), then the
    // head is written into it.
    growPayload(buffer_, std::max(sizeHint, kQueryHitHeadSize + 16) / 2);
    // Sets the length back to the head without reallocating. Even the smallest hint leaves room:
    // (11 + 16) / 2 = 13 gives a capacity of 26, and the default 4096 gives 4096.
    growPayload(buffer_, kQueryHitHeadSize);
    unsigned char* p = buffer_.data;
    p[0] = 0;
    writeUint16At(p + 1, port);
    writeAddressAt(p + 3, ip);
    writeUint32At(p + 7, speed);
}

bool QueryHitWriter::append(uint32_t fileIndex, uint32_t size, std::string_view name,
                            std::string_view extra) {
    // The buffer has no data once finish has run, so a finished writer refuses further results.
    if (static_cast<size_t>(count_) >= kMaxResultsPerHit || buffer_.data == nullptr) return false;
    const auto nameLength = static_cast<int32_t>(wireTextLength(name));
    const auto extraLength = static_cast<int32_t>(wireTextLength(extra));
    const int32_t offset = buffer_.length;
    // Grows once for the whole result, before p is taken; growing between the writes could leave p
    // pointing into freed storage.
    growPayload(buffer_, offset + kResultHeadSize + nameLength + 1 + extraLength + 1);
    unsigned char* p = buffer_.data + offset;
    writeUint32At(p, fileIndex);
    writeUint32At(p + 4, size);
    p += kResultHeadSize;
    if (nameLength > 0) std::memcpy(p, name.data(), static_cast<size_t>(nameLength));
    p[nameLength] = 0;
    p += nameLength + 1;
    if (extraLength > 0) std::memcpy(p, extra.data(), static_cast<size_t>(extraLength));
    p[extraLength] = 0;
    // Byte 0 is rewritten after each result, so the head's count matches the results present at
    // any time.
    buffer_.data[0] = static_cast<unsigned char>(++count_);
    return true;
}

PayloadRef QueryHitWriter::finish(const Guid& serventId) {
    if (count_ == 0 || buffer_.data == nullptr) {
        // Without results the head is thrown away, and the writer ends as empty as after a
        // successful finish.
        buffer_ = PayloadBuffer{};
        return nullptr;
    }
    appendBytes(buffer_, serventId.bytes.data(), 16);
    count_ = 0;
    // Sealing also empties buffer_, so a second finish returns nullptr.
    return sealPayload(std::move(buffer_));
}

PayloadRef encodeQueryHit(const QueryHitInfo& info) {
    if (info.results.empty()) return nullptr;
    QueryHitWriter writer(info.port, info.ip, info.speed);
    for (const QueryHitResult& result : info.results) {
        // A refusal means the hit is full: of 300 results the first 255 are sent, still followed
        // by the identifier.
        if (!writer.append(result.fileIndex, result.fileSize, result.name, result.extra)) break;
    }
    return writer.finish(info.serventId);
}

}  // namespace tessorin
