/*
 * Builds real TCP connections over loopback and runs both ends in one thread, so that a
 * PeerNetwork can be tested against far ends the test plays. makeConnectionPair produces the two
 * ends; addLink gives the near one to the network inside a PeerLink and wraps the far one in a
 * FarPeer. Bytes move when pumpUntil runs a round: the far ends are polled, then the network is
 * pumped. Messages the network passes to its local handler are copied into `handled`, while those
 * written to a link come out framed in that far end's `messages`.
 */
#include "support/peer_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "application/Application.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "servent/StatusPanels.h"
#include "support/ServentBuilder.h"

namespace tessorin::test {

namespace {

using Steady = std::chrono::steady_clock;

// The zeroed sin_port lets the kernel pick a free port at bind, and getsockname reads the choice
// back. The caller owns the returned descriptor; on -1 nothing is left open and `port` is
// unchanged.
int listenLoopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

bool pollUntil(const std::function<void()>& step, const std::function<bool()>& condition,
               int timeoutMs) {
    // Real time, not the fixture's ManualClock. It is checked after the condition, so even a
    // timeout of 0 gives one full step and test.
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        step();
        if (condition()) return true;
        if (Steady::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool makeConnectionPair(ConnectionPair& out, int timeoutMs) {
    out = ConnectionPair{};
    uint16_t port = 0;
    int listener = listenLoopback(port);
    if (listener < 0) return false;
    auto near = std::make_unique<Connection>();
    near->openOutgoing("127.0.0.1", port, nullptr);
    int accepted = -1;
    sockaddr_in peer{};
    bool ok = pollUntil(
        [&] {
            near->poll(-1);
            // Accepts once and keeps the descriptor while `near` finishes connecting; accepting
            // again would overwrite it.
            if (accepted < 0) {
                socklen_t length = sizeof peer;
                accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            }
        },
        [&] { return accepted >= 0 && near->established(); }, timeoutMs);
    ::close(listener);
    // The accepted descriptor is still a bare int that no object owns, so it has to be closed by
    // hand.
    if (!ok) {
        if (accepted >= 0) ::close(accepted);
        near->closeSocket();
        return false;
    }
    auto far = std::make_unique<Connection>();
    far->adoptAccepted(accepted, peer);
    out.near = std::move(near);
    out.far = std::move(far);
    return true;
}

std::string headerBytes(const Guid& guid, uint8_t function, uint8_t ttl, uint8_t hops,
                        int32_t payloadLength) {
    MessageRecord record;
    record.guid = guid;
    record.function = function;
    record.ttl = ttl;
    record.hops = hops;
    record.payloadLength = payloadLength;
    unsigned char bytes[kHeaderSize];
    writeHeader(record, bytes);
    return std::string(reinterpret_cast<char*>(bytes), kHeaderSize);
}

// The cast wraps past 255: seed 250 gives 250 to 255 and then 0 to 9.
Guid testGuid(uint8_t seed) {
    Guid g;
    for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(seed + i);
    return g;
}

FarPeer::FarPeer(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

FarPeer::~FarPeer() {
    close();
}

void FarPeer::close() {
    if (connection_) connection_->closeSocket();
}

void FarPeer::sendMessage(const Guid& guid, uint8_t function, uint8_t ttl, uint8_t hops,
                          const std::string& payload) {
    send(headerBytes(guid, function, ttl, hops, static_cast<int32_t>(payload.size())) + payload);
}

// Bytes are queued before the connection is polled, so this same poll can write them, and reading
// comes after it to pick up what it brought in. The outbox drops bytes only when queueBytes
// reports 0; what exceeds sendSpace() waits for a later call.
int32_t FarPeer::poll() {
    Connection& c = *connection_;
    if (!outbox_.empty()) {
        int32_t n = std::min<int32_t>(c.sendSpace(), static_cast<int32_t>(outbox_.size()));
        if (n > 0 && c.queueBytes(outbox_.data(), n) == 0) outbox_.erase(0, static_cast<size_t>(n));
    }
    int32_t result = c.poll(-1);
    char buffer[Connection::kBufferSize];
    int32_t got = c.readBytes(buffer, sizeof buffer);
    if (got > 0) {
        inbox_.append(buffer, static_cast<size_t>(got));
        bytesReceived += got;
    }
    // One read may hold several messages or just part of one. Complete ones are cut off the front
    // of inbox_; an unfinished one stays there until later polls have added the rest.
    for (;;) {
        if (inbox_.size() < static_cast<size_t>(kHeaderSize)) break;
        WireMessage m;
        std::memcpy(m.guid.bytes.data(), inbox_.data(), 16);
        m.function = static_cast<uint8_t>(inbox_[16]);
        m.ttl = static_cast<uint8_t>(inbox_[17]);
        m.hops = static_cast<uint8_t>(inbox_[18]);
        // The length is little-endian: 2C 01 00 00 gives 0x2C + 0x01 * 256 = 300. Going through
        // uint8_t first keeps a byte of 0x80 or more from being sign-extended over the higher
        // bits.
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(static_cast<uint8_t>(inbox_[19 + i])) << (8 * i);
        m.payloadLength = static_cast<int32_t>(length);
        // A negative length, such as FF FF FF FF read as -1, counts as no payload: the message is
        // the 23 header bytes, and the next header is expected right behind them. payloadLength
        // keeps the value as sent.
        size_t total = static_cast<size_t>(kHeaderSize) +
                       (m.payloadLength > 0 ? static_cast<size_t>(m.payloadLength) : 0);
        if (inbox_.size() < total) break;
        m.payload = inbox_.substr(kHeaderSize, total - kHeaderSize);
        inbox_.erase(0, total);
        messages.push_back(std::move(m));
    }
    return result;
}

// The application is created but not started, and its network is replaced by one that reports to
// this lambda. Links come last because addLink works on app->peerNetwork().
PeerNetworkFixture::PeerNetworkFixture(size_t linkCount, int32_t maxTtl) {
    ServentBuilder builder(box);
    builder.settings({}, freeLoopbackPort()).writeFiles();
    app = builder.clock(clock).random(random).create();
    app->TEST_setPeerNetwork(std::make_unique<PeerNetwork>(
        app->clock(), static_cast<ConnectMediator&>(*app).random(), app->stats(),
        [this](const MessageRecord& record, PeerNetwork& network, Connection* source) {
            HandledMessage h;
            h.message.guid = record.guid;
            h.message.function = record.function;
            h.message.ttl = record.ttl;
            h.message.hops = record.hops;
            h.message.payloadLength = record.payloadLength;
            // The payload is copied, so entries in `handled` stay readable after the handler
            // returns, whatever becomes of the record.
            if (record.payload && record.payload->data && record.payload->length > 0) {
                h.message.payload.assign(reinterpret_cast<const char*>(record.payload->data),
                                         static_cast<size_t>(record.payload->length));
            }
            h.source = source;
            handled.push_back(std::move(h));
            if (onLocal) onLocal(record, network, source);
        },
        maxTtl));
    app->peerNetwork()->linkRemoved = [this] { showConnectionCounts(*app); };
    for (size_t i = 0; i < linkCount; ++i) addLink();
}

PeerNetwork& PeerNetworkFixture::network() {
    return *app->peerNetwork();
}

PeerNetworkFixture::~PeerNetworkFixture() {
    // The network goes first, while the lists and counters it was handed still exist.
    if (app) app->TEST_setPeerNetwork(nullptr);
}

// The raw pointer is taken before pair.near is moved into the PeerLink; it tags the row and goes
// into nearEnds without owning anything. On failure nothing is appended, so far[i] and nearEnds[i]
// keep belonging to the same link.
void PeerNetworkFixture::addLink(bool listRow) {
    ConnectionPair pair;
    if (!makeConnectionPair(pair)) {
        ADD_FAILURE() << "no loopback connection pair";
        return;
    }
    Connection* near = pair.near.get();
    nearEnds.push_back(near);
    far.push_back(std::make_unique<FarPeer>(std::move(pair.far)));
    if (listRow) {
        app->peerNetwork()->networkList = &app->connections().list();
        app->connections().list().insertTop(Peer{"127.0.0.1", std::nullopt, PeerDirection::Incoming,
                                                 PeerState::Linked, 0, 0, 0, tagOf(near)});
    }
    app->peerNetwork()->addLink(std::make_unique<PeerLink>(
        std::move(pair.near), PeerLink::kPeerQueueCapacity, PeerLink::kPeerRouteCapacity));
}

void PeerNetworkFixture::queueDistinctGuids(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        Guid g;
        // The serial is raised here and read again for word 2, so the first GUID has 0xD15C0001 in
        // word 0 and 1 in word 2. It carries on across calls, which keeps batches apart.
        g.setWord(0, 0xD15C0000u + ++guidSerial_);
        g.setWord(1, 0xFFFFFFFFu);
        g.setWord(2, guidSerial_);
        g.setWord(3, 0x7E57u);
        random.queueBytes(g.bytes.data(), g.bytes.size());
    }
}

bool PeerNetworkFixture::pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    return pollUntil(
        [this] {
            // Far ends go first, so what they write can reach the network in the same round; its
            // answer is framed in the next one at the earliest.
            for (auto& peer : far) peer->poll();
            app->peerNetwork()->pump();
        },
        condition, timeoutMs);
}

}  // namespace tessorin::test
