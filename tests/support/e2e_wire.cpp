/*
 * Speaks the peer protocol from outside a servent, over a raw loopback socket, and decodes reply
 * payloads by their byte offsets. join() does the text handshake and hands over a socket whose
 * buffer starts at the first binary message; gather() then cuts that buffer into frames. The
 * parsers take the payload of such a frame, and exchange() is a separate path for one plain
 * request on its own connection.
 */
#include "support/e2e_wire.h"

#include <arpa/inet.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <random>

namespace tessorin::test::wire {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kConnect = "TESSORIN CONNECT/0.4\n\n";
constexpr const char* kAnswer = "TESSORIN OK\n\n";

// Lowest byte first: 4E 61 BC 00 gives 0x00BC614E, which is 12345678. Going through unsigned char
// keeps bytes of 0x80 and above from being sign-extended. The caller has to make sure that four
// bytes exist at `at`.
uint32_t le32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

uint16_t le16At(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::string dottedAt(const std::string& bytes, size_t at) {
    in_addr address{};
    // The four bytes are copied unswapped because inet_ntop expects network order, so 7F 00 00 01
    // reads as 127.0.0.1.
    std::memcpy(&address.s_addr, bytes.data() + at, 4);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// A NUL-terminated text starting at `at`; false when no NUL follows within the payload.
bool textAt(const std::string& bytes, size_t& at, std::string& out) {
    // On success `at` moves past the NUL, ready for the next field; on failure neither `at` nor
    // `out` changes.
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return false;
    out = bytes.substr(at, end - at);
    at = end + 1;
    return true;
}

void pause() {
    ::poll(nullptr, 0, 5);
}

}  // namespace

std::unique_ptr<OutsidePeer> OutsidePeer::join(int port, int timeoutMs) {
    auto socket = servent::RawSocket::connectTo(port);
    if (!socket || !socket->send(kConnect)) return nullptr;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string answer = kAnswer;
    while (socket->received().size() < answer.size()) {
        if (socket->closed() || SteadyClock::now() >= deadline) return nullptr;
        pause();
        socket->pump();
    }
    if (socket->received().compare(0, answer.size(), answer) != 0) return nullptr;
    // Only the answer is removed. Bytes behind it may already belong to the first message, and
    // gather() needs them.
    socket->received().erase(0, answer.size());
    return std::unique_ptr<OutsidePeer>(new OutsidePeer(std::move(socket)));
}

void OutsidePeer::send(const servent::Frame& message) {
    socket_->send(servent::frameBytes(message));
}

const std::vector<servent::Frame>& OutsidePeer::gather(
    const std::function<bool(const std::vector<servent::Frame>&)>& enough, int timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        socket_->pump();
        servent::Frame frame;
        while (servent::takeFrame(socket_->received(), frame)) messages_.push_back(frame);
        // The test runs after a pump and before the deadline counts, so even a timeout of 0 gives
        // one full round. `enough` also sees messages from earlier calls.
        if (enough(messages_) || socket_->closed() || SteadyClock::now() >= deadline) break;
        pause();
    }
    return messages_;
}

Guid randomGuid() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    Guid guid;
    for (auto& b : guid.bytes) b = static_cast<uint8_t>(generator());
    return guid;
}

bool parsePong(const std::string& payload, Pong& out) {
    // Port 2, address 4, file count 4 and kilobytes 4 bytes make 14.
    if (payload.size() != 14) return false;
    out.port = le16At(payload, 0);
    out.address = dottedAt(payload, 2);
    out.files = le32At(payload, 6);
    out.kilobytes = le32At(payload, 10);
    return true;
}

bool parseQueryHit(const std::string& payload, QueryHit& out) {
    // The fixed part is 11 bytes: count 1, port 2, address 4, speed 4. A false result further down
    // can leave `out` partly filled.
    if (payload.size() < 11) return false;
    const size_t count = static_cast<unsigned char>(payload[0]);
    out.port = le16At(payload, 1);
    out.address = dottedAt(payload, 3);
    out.speed = le32At(payload, 7);
    out.hits.clear();
    size_t at = 11;
    for (size_t i = 0; i < count; ++i) {
        if (at + 8 > payload.size()) return false;
        Hit hit;
        hit.fileIndex = le32At(payload, at);
        hit.fileSize = le32At(payload, at + 4);
        at += 8;
        std::string extra;
        // Each record carries two NUL-terminated texts. The second is read only to step over it;
        // without that, the next record would start at the wrong offset.
        if (!textAt(payload, at, hit.name) || !textAt(payload, at, extra)) return false;
        out.hits.push_back(hit);
    }
    if (at + 16 > payload.size()) return false;
    std::memcpy(out.servent.bytes.data(), payload.data() + at, 16);
    return true;
}

std::string queryPayload(uint16_t minSpeed, const std::string& text) {
    std::string payload = servent::le16(minSpeed) + text;
    payload.push_back('\0');
    return payload;
}

std::string exchange(int port, const std::string& request, bool& closed, int timeoutMs) {
    closed = false;
    auto socket = servent::RawSocket::connectTo(port);
    // An empty result with `closed` false covers a failed connect or send; at the deadline, the
    // bytes received so far are returned instead.
    if (!socket || !socket->send(request)) return {};
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!socket->closed() && SteadyClock::now() < deadline) {
        pause();
        socket->pump();
    }
    closed = socket->closed();
    return socket->received();
}

}  // namespace tessorin::test::wire
