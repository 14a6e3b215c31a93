#include "peer/Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessorin {
namespace {

// A payload holding exactly `bytes`, or one an encoder made, held by the test.
struct OwnedPayload {
    explicit OwnedPayload(const std::string& bytes) : p(makePayload(bytes)) {}
    // Taken by value and moved: an encoder's temporary ends up held here alone, while a named
    // PayloadRef passed in stays shared with the caller.
    explicit OwnedPayload(PayloadRef taken) : p(std::move(taken)) {}
    // The explicit length keeps NUL bytes inside the payload. A null payload reads as an empty
    // string, so a test that must tell the two apart checks p itself.
    std::string bytes() const {
        return p ? std::string(reinterpret_cast<const char*>(p->data), p->length) : "";
    }
    PayloadRef p;
};

// Shifting makes the result independent of the host's byte order: 0x01020304 becomes the bytes 04
// 03 02 01.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
std::string le16(uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}
// One query hit result as it stands on the wire. Both texts end in a NUL even when extra is empty,
// so record(1, 100, "one.mp3") is 4 + 4 + 7 + 1 + 0 + 1 = 17 bytes.
std::string record(uint32_t index, uint32_t size, const std::string& name,
                   const std::string& extra = "") {
    return le32(index) + le32(size) + name + std::string(1, '\0') + extra + std::string(1, '\0');
}
std::string ipBytes() {
    // The length is needed because the address contains zero bytes; without it the string would
    // end after the first octet.
    return std::string("\x7f\x00\x00\x01", 4);
}  // 127.0.0.1, first octet first
// Copies the octets in memory order, so the integer's value depends on the host but its bytes
// match ipBytes() on any of them.
uint32_t loopbackIp() {
    uint32_t ip;
    std::memcpy(&ip, "\x7f\x00\x00\x01", 4);
    return ip;
}
// Sixteen consecutive values, so a shifted or swapped byte shows up in a comparison: 0xA0 gives A0
// to AF.
Guid guidOf(uint8_t first) {
    Guid g;
    for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(first + i);
    return g;
}

TEST(Payload, GrowingKeepsTheBytesAndMovesThemOnlyWhenTheyNoLongerFit) {
    PayloadBuffer buffer;
    growPayload(buffer, 3);
    EXPECT_EQ(buffer.length, 3);
    ASSERT_GE(buffer.capacity, buffer.length);
    std::memcpy(buffer.data, "abc", 3);
    // Up to the room it has, only the length moves.
    const unsigned char* before = buffer.data;
    const int32_t room = buffer.capacity;
    growPayload(buffer, room);
    EXPECT_EQ(buffer.data, before);
    EXPECT_EQ(buffer.length, room);
    // Beyond it, the buffer grows with room to spare and keeps what it held.
    growPayload(buffer, room + 1);
    EXPECT_EQ(buffer.length, room + 1);
    EXPECT_GT(buffer.capacity, room + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), 3), "abc");
    growPayload(buffer, -4);
    EXPECT_EQ(buffer.length, 0);
}

TEST(Payload, SealingHandsTheBytesOverAndLeavesTheBufferEmpty) {
    PayloadBuffer buffer;
    growPayload(buffer, 4);
    std::memcpy(buffer.data, "ping", 4);
    // Remembered before the move, since sealing clears the buffer's own pointer.
    const unsigned char* bytes = buffer.data;
    PayloadRef sealed = sealPayload(std::move(buffer));
    EXPECT_EQ(sealed->data, bytes);  // handed over, not copied
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sealed->data), sealed->length), "ping");
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0);
    EXPECT_EQ(buffer.capacity, 0);
    // Sealing no bytes still gives a payload object, with null data and length 0, not a null
    // reference.
    PayloadRef empty = makePayload({});
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(empty->length, 0);
}

TEST(Codecs, PongRoundTripAndShortInput) {
    // The negative file count and the kbytes value with its top bit set show that all 32 bits
    // survive in both fields. The payload is 2 + 4 + 4 + 4 = 14 bytes.
    PongInfo in{6346, loopbackIp(), -5, 0xFEDCBA98u};
    OwnedPayload encoded(encodePong(in));
    EXPECT_EQ(encoded.bytes(),
              le16(6346) + ipBytes() + le32(static_cast<uint32_t>(-5)) + le32(0xFEDCBA98u));
    struct Case {
        const char* name;
        std::string bytes;
        bool decoded;
    };
    const Case cases[] = {
        {"exact", encoded.bytes(), true},
        {"13 bytes", encoded.bytes().substr(0, 13), false},
        {"empty", "", false},
        {"trailing bytes ignored", encoded.bytes() + "xyz", true},
    };
    for (const Case& c : cases) {
        OwnedPayload p(c.bytes);
        // Short input gives zeros throughout, not a partial result: 13 bytes still hold a whole
        // port, address and file count, yet none of them is reported.
        PongInfo out = decodePong(p.p);
        EXPECT_EQ(out.port, c.decoded ? in.port : 0) << c.name;
        EXPECT_EQ(out.ip, c.decoded ? in.ip : 0u) << c.name;
        EXPECT_EQ(out.files, c.decoded ? in.files : 0) << c.name;
        EXPECT_EQ(out.kbytes, c.decoded ? in.kbytes : 0u) << c.name;
    }
    EXPECT_EQ(decodePong(nullptr).port, 0);
}

TEST(Codecs, PushRoundTripAndShortInput) {
    PushInfo in{guidOf(0xA0), 77, loopbackIp(), 6347};
    OwnedPayload encoded(encodePush(in));
    std::string guidBytes(reinterpret_cast<const char*>(in.serventId.bytes.data()), 16);
    EXPECT_EQ(encoded.bytes(), guidBytes + le32(77) + ipBytes() + le16(6347));
    // The full payload is 16 + 4 + 4 + 2 = 26 bytes; one byte fewer must leave even the complete
    // leading fields at their defaults.
    for (int length : {26, 25, 0}) {
        OwnedPayload p(encoded.bytes().substr(0, length));
        PushInfo out = decodePush(p.p);
        bool full = length == 26;
        EXPECT_EQ(out.serventId, full ? in.serventId : Guid{}) << length;
        EXPECT_EQ(out.fileIndex, full ? 77 : 0) << length;
        EXPECT_EQ(out.ip, full ? in.ip : 0u) << length;
        EXPECT_EQ(out.port, full ? 6347 : 0) << length;
    }
}

TEST(Codecs, QueryDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t minSpeed;
        std::string text;
    };
    // The speed is read on its own: once two bytes are present it is kept even when the text after
    // it is rejected.
    const std::string speed = le16(0x1234);
    // The NUL must lie within the first 256 bytes after the speed. With 255 characters it is the
    // 256th byte and the text is accepted; with 256 it comes one too late and the text is empty.
    const std::string t255(255, 'q');
    const std::string t256(256, 'q');
    const Case cases[] = {
        {"1 byte", "\x34", 0, ""},
        {"2 bytes", speed, 0x1234, ""},
        {"text with NUL", speed + "abc" + std::string(1, '\0'), 0x1234, "abc"},
        {"text without NUL", speed + "abc", 0x1234, ""},
        {"empty text", speed + std::string(1, '\0'), 0x1234, ""},
        {"NUL at byte 256", speed + t255 + std::string(1, '\0'), 0x1234, t255},
        {"256 bytes without NUL", speed + t256 + std::string(1, '\0'), 0x1234, ""},
        {"bytes after the NUL", speed + "ab" + std::string(1, '\0') + "zz", 0x1234, "ab"},
    };
    for (const Case& c : cases) {
        OwnedPayload p(c.bytes);
        QueryInfo out = decodeQuery(p.p);
        EXPECT_EQ(out.minSpeed, c.minSpeed) << c.name;
        EXPECT_EQ(out.text, c.text) << c.name;
    }
}

TEST(Codecs, QueryEncoding) {
    struct Case {
        const char* name;
        std::string text;
        bool made;
        std::string wireText;  // what goes between the speed and the NUL
    };
    // Text is first ended at a NUL or cut to 255 characters, and what remains must have at least
    // two characters. "a\0cd" has four characters but leaves only "a", so no payload is made.
    const Case cases[] = {
        {"empty", "", false, ""},
        {"a", "a", false, ""},
        {"ab", "ab", true, "ab"},
        {"300 characters cut to 255", std::string(300, 'x'), true, std::string(255, 'x')},
        {"embedded NUL ends the text", std::string("ab\0cd", 5), true, "ab"},
        {"NUL leaves one character", std::string("a\0cd", 4), false, ""},
    };
    for (const Case& c : cases) {
        PayloadRef raw = encodeQuery(QueryInfo{0x0A0B, c.text});
        EXPECT_EQ(raw != nullptr, c.made) << c.name;
        if (!raw) continue;
        // Must come before the OwnedPayload below, which copies raw and so adds a second holder.
        EXPECT_EQ(raw.use_count(), 1) << c.name;  // nobody else holds what an encoder made
        OwnedPayload p(raw);
        EXPECT_EQ(p.bytes(), le16(0x0A0B) + c.wireText + std::string(1, '\0')) << c.name;
        EXPECT_EQ(decodeQuery(p.p).text, c.wireText) << c.name;
    }
    OwnedPayload ab(encodeQuery(QueryInfo{1, "ab"}));
    // Two bytes of speed, two characters and the NUL.
    EXPECT_EQ(ab.p->length, 5);
}

TEST(Codecs, QueryHitDecoding) {
    // The head is a result count, port, address and speed: 1 + 2 + 4 + 4 = 11 bytes. The 10-byte
    // case below is therefore one short and yields no head fields.
    const std::string head3 = std::string(1, '\x03') + le16(6346) + ipBytes() + le32(56);
    const std::string r1 = record(1, 100, "one.mp3");
    const std::string r2 = record(2, 200, "two.mp3", "x");
    const std::string r3 = record(3, 300, "three.mp3");
    const Guid id = guidOf(0x10);
    const std::string idBytes(reinterpret_cast<const char*>(id.bytes.data()), 16);
    struct Case {
        const char* name;
        std::string bytes;
        size_t results;
        bool headRead;
        bool serventId;
    };
    // The three parts fail separately. A broken record drops the results before it too, but leaves
    // the head fields; a missing or short servent id leaves the results and only blanks the id.
    // The id is found by walking the records, so bytes after it do no harm.
    const Case cases[] = {
        {"complete", head3 + r1 + r2 + r3 + idBytes, 3, true, true},
        {"bytes after the servent id", head3 + r1 + r2 + r3 + idBytes + "tail", 3, true, true},
        {"ends after its results", head3 + r1 + r2 + r3, 3, true, false},
        {"15 bytes of servent id", head3 + r1 + r2 + r3 + idBytes.substr(0, 15), 3, true, false},
        {"third result without its NULs", head3 + r1 + r2 + le32(3) + le32(300) + "three.mp3", 0,
         true, false},
        {"third result without its extra",
         head3 + r1 + r2 + le32(3) + le32(300) + "three.mp3" + std::string(1, '\0'), 0, true,
         false},
        {"third result head cut", head3 + r1 + r2 + le32(3), 0, true, false},
        {"10 bytes", head3.substr(0, 10), 0, false, false},
        {"name without NUL in 256",
         head3 + le32(1) + le32(1) + std::string(300, 'n') + std::string(2, '\0'), 0, true, false},
    };
    for (const Case& c : cases) {
        OwnedPayload p(c.bytes);
        QueryHitInfo out = decodeQueryHit(p.p);
        // Fatal, because the checks below index into the results.
        ASSERT_EQ(out.results.size(), c.results) << c.name;
        EXPECT_EQ(out.port, c.headRead ? 6346 : 0) << c.name;
        EXPECT_EQ(out.ip, c.headRead ? loopbackIp() : 0u) << c.name;
        EXPECT_EQ(out.speed, c.headRead ? 56u : 0u) << c.name;
        EXPECT_EQ(out.serventId, c.serventId ? id : Guid{}) << c.name;
        if (c.results == 3) {
            EXPECT_EQ(out.results[0].name, "one.mp3");
            EXPECT_EQ(out.results[1].fileIndex, 2u);
            EXPECT_EQ(out.results[1].fileSize, 200u);
            EXPECT_EQ(out.results[1].extra, "x");
            EXPECT_EQ(out.results[2].name, "three.mp3");
        }
    }
}

TEST(Codecs, QueryHitEncoding) {
    QueryHitInfo empty;
    // A hit without results has nothing to send and gives a null payload.
    EXPECT_EQ(encodeQueryHit(empty), nullptr);

    QueryHitInfo hit;
    hit.serventId = guidOf(0x40);
    hit.ip = loopbackIp();
    hit.port = 6346;
    hit.speed = 28;
    // The count is a single byte, so of these 300 results only the first 255 are sent. The last
    // one kept is index 254, with size 1000 + 254 = 1254.
    for (uint32_t i = 0; i < 300; ++i)
        hit.appendResult(i, "file" + std::to_string(i) + ".mp3", "", 1000 + i);
    OwnedPayload p(encodeQueryHit(hit));
    ASSERT_NE(p.p, nullptr);
    EXPECT_EQ(static_cast<unsigned char>(p.p->data[0]), 255);
    QueryHitInfo back = decodeQueryHit(p.p);
    ASSERT_EQ(back.results.size(), 255u);
    EXPECT_EQ(back.results[254].name, "file254.mp3");
    EXPECT_EQ(back.results[254].fileSize, 1254u);
    // The id still decodes after the cut, which shows that it follows the last record actually
    // written.
    EXPECT_EQ(back.serventId, hit.serventId);
    EXPECT_EQ(back.port, 6346);
    EXPECT_EQ(back.speed, 28u);

    // One result: the exact layout, records ending in two NULs.
    QueryHitInfo one;
    one.serventId = guidOf(0);
    one.ip = loopbackIp();
    one.port = 0x0102;
    one.speed = 0x03040506;
    one.appendResult(9, "a.mp3", "", 12);
    // The whole payload is 11 bytes of head, a 15-byte record and the 16-byte id, 42 in total.
    OwnedPayload q(encodeQueryHit(one));
    EXPECT_EQ(q.bytes(),
              std::string(1, '\x01') + le16(0x0102) + ipBytes() + le32(0x03040506) +
                  record(9, 12, "a.mp3") +
                  std::string(reinterpret_cast<const char*>(one.serventId.bytes.data()), 16));
}

TEST(Codecs, AppendResultCutsTextsAndKeepsEveryResultInOrder) {
    QueryHitInfo hit;
    hit.appendResult(1, std::string(300, 'n'), std::string(256, 'e'), 5);
    ASSERT_EQ(hit.results.size(), 1u);
    EXPECT_EQ(hit.results[0].name.size(), 255u);
    EXPECT_EQ(hit.results[0].extra.size(), 255u);
    EXPECT_EQ(hit.results[0].fileIndex, 1u);
    EXPECT_EQ(hit.results[0].fileSize, 5u);
    for (uint32_t i = 2; i < 10; ++i) hit.appendResult(i, "x" + std::to_string(i), "", i * 10);

    // Every result round-trips through a hit, in order, the cut name as it was cut.
    OwnedPayload p(encodeQueryHit(hit));
    const QueryHitInfo decoded = decodeQueryHit(p.p);
    ASSERT_EQ(decoded.results.size(), 9u);
    EXPECT_EQ(decoded.results[0].name, std::string(255, 'n'));
    for (uint32_t i = 2; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded.results[i - 1].fileIndex, i);
        EXPECT_EQ(decoded.results[i - 1].name, "x" + std::to_string(i));
        EXPECT_EQ(decoded.results[i - 1].fileSize, i * 10);
    }
}

TEST(Codecs, QueryHitWriterGrowsPastItsHintAndCutsTexts) {
    // A hint far below the payload: every growth keeps the results written before it.
    QueryHitWriter writer(6346, loopbackIp(), 28, 16);
    EXPECT_TRUE(writer.append(7, 70, std::string_view("cut\0here.mp3", 12), "x"));
    EXPECT_TRUE(writer.append(8, 80, std::string(300, 'n')));
    for (uint32_t i = 0; i < 300; ++i) {
        if (!writer.append(100 + i, i, "file" + std::to_string(i) + ".mp3")) {
            EXPECT_EQ(i, 253u);  // 255 results in all
            break;
        }
    }
    EXPECT_EQ(writer.count(), 255);
    OwnedPayload p(writer.finish(guidOf(0x40)));
    ASSERT_NE(p.p, nullptr);
    const QueryHitInfo back = decodeQueryHit(p.p);
    ASSERT_EQ(back.results.size(), 255u);
    EXPECT_EQ(back.results[0].name, "cut");
    EXPECT_EQ(back.results[0].extra, "x");
    EXPECT_EQ(back.results[1].name, std::string(255, 'n'));
    EXPECT_EQ(back.results[254].name, "file252.mp3");
    EXPECT_EQ(back.results[254].fileIndex, 352u);
    EXPECT_EQ(back.serventId, guidOf(0x40));
    EXPECT_EQ(back.port, 6346);

    // Nothing written: no payload, as for a hit without results.
    QueryHitWriter none(1, 2, 3);
    EXPECT_EQ(none.finish(guidOf(1)), nullptr);
}

TEST(Codecs, HeaderLayout) {
    MessageRecord r;
    r.guid = guidOf(1);
    r.function = kQueryHit;
    r.ttl = 7;
    r.hops = 2;
    // Four different bytes, so a wrong byte order in the length cannot pass unnoticed.
    r.payloadLength = 0x01020304;
    unsigned char out[kHeaderSize];
    writeHeader(r, out);
    // The guid takes bytes 0 to 15, then come one byte each for function, ttl and hops, and the
    // length in bytes 19 to 22.
    EXPECT_EQ(std::memcmp(out, r.guid.bytes.data(), 16), 0);
    EXPECT_EQ(out[16], 0x81);
    EXPECT_EQ(out[17], 7);
    EXPECT_EQ(out[18], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 19), 4), le32(0x01020304));
    EXPECT_TRUE(isReply(kPong));
    EXPECT_TRUE(isReply(kQueryHit));
    EXPECT_FALSE(isReply(kPush));
    EXPECT_FALSE(isReply(kPing));
    EXPECT_FALSE(isReply(kQuery));
}

}  // namespace
}  // namespace tessorin
