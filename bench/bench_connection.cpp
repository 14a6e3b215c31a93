// Throughput and cost of Connection::poll between two connections on loopback.
//
// Prints, for a sender that keeps its send ring full and a receiver that empties its receive
// ring after every poll:
//   - polled once per 20 ms tick (the servent's timer),
//   - polled once per 20 ms tick and again while the result is 3 (at most 16 polls a tick),
//   - polled in a tight loop,
// the bytes moved per poll and per second; then the cost of one idle poll in nanoseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/Connection.h"

namespace {

using tessorin::Connection;
using Steady = std::chrono::steady_clock;

struct Pair {
    std::unique_ptr<Connection> sender = std::make_unique<Connection>();
    std::unique_ptr<Connection> receiver = std::make_unique<Connection>();
    ~Pair() {
        sender->closeSocket();
        receiver->closeSocket();
    }
};

// An outgoing connection and the accepted one at the other end, both connected.
bool makePair(Pair& pair) {
    int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listening, 8) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    pair.sender->openOutgoing("127.0.0.1", ntohs(address.sin_port), nullptr);
    auto deadline = Steady::now() + std::chrono::seconds(3);
    int32_t result = 1;
    while ((result == 1 || result == 2) && Steady::now() < deadline) {
        result = pair.sender->poll(-1);
    }
    pollfd entry{listening, POLLIN, 0};
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int accepted = -1;
    if ((result == 3 || result == 4) && ::poll(&entry, 1, 3000) == 1) {
        accepted =
            ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    }
    ::close(listening);
    if (accepted < 0) return false;
    pair.receiver->adoptAccepted(accepted, peer);
    return true;
}

struct Figures {
    long long bytes = 0;
    long long receiverPolls = 0;
    double seconds = 0;
};

void sleepUntil(timespec& next, long ms) {
    next.tv_nsec += ms * 1000000L;
    while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
}

// Moves bytes for `duration`; `pollsPerTick` 0 means a tight loop, otherwise each side is
// polled once per 20 ms tick and again while it reports 3, up to that many polls.
Figures run(std::chrono::milliseconds duration, int pollsPerTick) {
    Pair pair;
    Figures figures;
    if (!makePair(pair)) {
        std::puts("cannot connect on loopback");
        return figures;
    }
    std::vector<unsigned char> chunk(Connection::kBufferSize);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131);
    std::vector<unsigned char> sink(Connection::kBufferSize);

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    auto start = Steady::now();
    auto end = start + duration;
    while (Steady::now() < end) {
        int rounds = pollsPerTick == 0 ? 1 : pollsPerTick;
        for (int i = 0; i < rounds; ++i) {
            pair.sender->queueBytes(chunk.data(), pair.sender->sendSpace());
            int32_t sent = pair.sender->poll(-1);
            int32_t received = pair.receiver->poll(-1);
            ++figures.receiverPolls;
            figures.bytes += pair.receiver->readBytes(sink.data(), Connection::kBufferSize);
            if (sent != 3 && received != 3) break;
        }
        if (pollsPerTick != 0) sleepUntil(next, 20);
    }
    figures.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    return figures;
}

void report(const char* name, const Figures& f) {
    double perPoll = f.receiverPolls ? static_cast<double>(f.bytes) / f.receiverPolls : 0;
    double perSecond = f.seconds > 0 ? f.bytes / f.seconds : 0;
    std::printf("%-44s %10.0f bytes/poll %14.0f bytes/s (%lld polls, %.2f s)\n", name, perPoll,
                perSecond, f.receiverPolls, f.seconds);
}

void idlePollCost() {
    Pair pair;
    if (!makePair(pair)) return;
    constexpr int kPolls = 1000000;
    int32_t last = 0;
    auto start = Steady::now();
    for (int i = 0; i < kPolls; ++i) last = pair.receiver->poll(-1);
    double ns = std::chrono::duration<double, std::nano>(Steady::now() - start).count() / kPolls;
    std::printf("%-44s %10.0f ns/poll (result %d, %d polls)\n", "idle poll of a connected pair", ns,
                last, kPolls);
}

}  // namespace

int main() {
    using namespace std::chrono_literals;
    report("polled once per 20 ms tick", run(2000ms, 1));
    report("per 20 ms tick, again while busy (<=16)", run(2000ms, 16));
    report("tight loop", run(2000ms, 0));
    idlePollCost();
    return 0;
}
