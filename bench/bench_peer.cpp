// Peer protocol figures: route table lookups and inserts at the peer link size, the cost of
// one pump over idle links (each asking its socket, or after one poll over all of them), and the
// routing rate when every link delivers as fast as the pump takes messages (one per link per pump).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "application/Application.h"
#include "net/Connection.h"
#include "net/TickPoll.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "peer/RouteTable.h"
#include "platform/Random.h"

namespace tessorin {
namespace {

constexpr int kLinks = 32;

Guid randomGuid(std::mt19937& gen) {
    Guid g;
    for (int i = 0; i < 4; ++i) g.setWord(i, static_cast<uint32_t>(gen()));
    return g;
}

void BM_RouteTableContains(benchmark::State& state) {
    RouteTable table(PeerLink::kPeerRouteCapacity);
    std::mt19937 gen(1);
    std::vector<Guid> members;
    for (int i = 0; i < PeerLink::kPeerRouteCapacity; ++i) {
        members.push_back(randomGuid(gen));
        table.remember(members.back());
    }
    std::vector<Guid> probes;
    const bool hits = state.range(0) != 0;
    for (int i = 0; i < 4096; ++i)
        probes.push_back(hits ? members[gen() % members.size()] : randomGuid(gen));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.contains(probes[i]));
        i = (i + 1) & 4095;
    }
    state.SetLabel(hits ? "present" : "absent");
}
BENCHMARK(BM_RouteTableContains)->Arg(1)->Arg(0);

void BM_RouteTableRemember(benchmark::State& state) {
    RouteTable table(PeerLink::kPeerRouteCapacity);
    std::mt19937 gen(2);
    std::vector<Guid> fresh;
    for (int i = 0; i < 1 << 16; ++i) fresh.push_back(randomGuid(gen));
    for (int i = 0; i < PeerLink::kPeerRouteCapacity; ++i)
        table.remember(fresh[static_cast<size_t>(i)]);
    size_t i = 0;
    for (auto _ : state) {
        table.remember(fresh[i]);
        i = (i + 1) & 0xFFFF;
    }
}
BENCHMARK(BM_RouteTableRemember);

// One connected loopback pair: the near end for a link, the far end played here.
bool connectedPair(std::unique_ptr<Connection>& near, int& farFd) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return false;
    }
    near = std::make_unique<Connection>();
    near->openOutgoing("127.0.0.1", ntohs(address.sin_port), nullptr);
    farFd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline && (farFd < 0 || !near->established())) {
        near->poll(-1);
        if (farFd < 0) farFd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    ::close(listener);
    return farFd >= 0 && near->established();
}

// A network of 32 links whose far ends are raw non-blocking sockets.
struct BenchNetwork {
    BenchNetwork() {
        char pattern[] = "/tmp/tessorin-bench-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        AppOptions options;
        options.mayMapPorts = false;  // no gateway is asked from a bench
        options.programPath = dir + "/tessorin";
        options.random = &random;
        app = std::make_unique<Application>(options);
        app->TEST_setPeerNetwork(std::make_unique<PeerNetwork>(
            app->clock(), static_cast<ConnectMediator&>(*app).random(), app->stats(),
            [this](const MessageRecord&, PeerNetwork&, Connection*) { ++handled; }, 7));
        for (int i = 0; i < kLinks; ++i) {
            std::unique_ptr<Connection> near;
            int fd = -1;
            if (!connectedPair(near, fd)) {
                std::fprintf(stderr, "no loopback pair\n");
                std::exit(1);
            }
            farFds.push_back(fd);
            app->peerNetwork()->addLink(
                std::make_unique<PeerLink>(std::move(near), PeerLink::kPeerQueueCapacity,
                                           PeerLink::kPeerRouteCapacity, &app->stats()));
        }
    }
    ~BenchNetwork() {
        app->TEST_setPeerNetwork(nullptr);
        for (int fd : farFds) ::close(fd);
        ::rmdir(dir.c_str());
    }
    // Reads and discards what the far ends have been sent.
    void drainFarEnds() {
        char buffer[65536];
        for (int fd : farFds) {
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
    }
    PeerNetwork& network() { return *app->peerNetwork(); }

    std::string dir;
    ScriptedRandom random;
    std::unique_ptr<Application> app;
    std::vector<int> farFds;
    int64_t handled = 0;
};

void BM_PumpIdleLinks(benchmark::State& state) {
    BenchNetwork net;
    for (auto _ : state) net.network().pump();
    state.SetLabel("32 idle links");
}
BENCHMARK(BM_PumpIdleLinks);

// The same pump after the tick's one poll over the 32 sockets, whose results spare every
// link its receive call.
void BM_PumpIdleLinksAfterOnePoll(benchmark::State& state) {
    BenchNetwork net;
    TickPoll sockets;
    for (auto _ : state) {
        sockets.clear();
        for (size_t i = 0; i < net.network().linkCount(); ++i)
            sockets.add(*net.network().link(i)->connection());
        sockets.poll(0);
        net.network().pump();
    }
    state.SetLabel("32 idle links, one poll");
}
BENCHMARK(BM_PumpIdleLinksAfterOnePoll);

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Every far end keeps its link supplied with new requests of `ttl` (1: handed to the local
// handler only; 2: also flooded to the 31 other links). Only the pumps are timed.
void routedThroughput(uint8_t ttl, const char* label) {
    BenchNetwork net;
    const int kPumps = 4000;
    uint32_t serial = 0;
    // Per far end, the bytes not yet taken by its socket; the stream always stays whole.
    std::vector<std::string> pending(net.farFds.size());
    auto topUp = [&] {
        for (size_t f = 0; f < net.farFds.size(); ++f) {
            std::string& out = pending[f];
            while (out.size() < 16 * 1024) {
                MessageRecord r;
                r.guid.setWord(0, ++serial);
                r.guid.setWord(1, 0x5EED);
                r.function = kQuery;
                r.ttl = ttl;
                r.payloadLength = 6;
                unsigned char header[kHeaderSize];
                writeHeader(r, header);
                out.append(reinterpret_cast<char*>(header), kHeaderSize);
                out.append("\0\0abc\0", 6);
            }
            ssize_t n = ::send(net.farFds[f], out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) out.erase(0, static_cast<size_t>(n));
        }
    };
    for (int i = 0; i < 8; ++i) topUp();
    int64_t routedBefore = net.app->stats().messagesReceived;
    double cpu = 0;
    std::chrono::nanoseconds wall{0};
    for (int p = 0; p < kPumps; ++p) {
        topUp();
        net.drainFarEnds();
        double c0 = threadCpuSeconds();
        auto w0 = std::chrono::steady_clock::now();
        net.network().pump();
        wall += std::chrono::steady_clock::now() - w0;
        cpu += threadCpuSeconds() - c0;
    }
    int64_t routed = net.app->stats().messagesReceived - routedBefore;
    double wallSeconds = std::chrono::duration<double>(wall).count();
    std::printf(
        "%-44s %8lld routed in %d pumps (%.1f per pump), %10.0f msgs/s in pump wall time, %8.0f ns "
        "CPU per "
        "routed message, dropped %d\n",
        label, static_cast<long long>(routed), kPumps, static_cast<double>(routed) / kPumps,
        static_cast<double>(routed) / wallSeconds, cpu * 1e9 / static_cast<double>(routed),
        net.app->stats().messagesDropped);
    std::printf("%-44s at the 20 ms tick: at most %d msgs/s (one per link per pump)\n", "",
                kLinks * 50);
    // At the tick's ceiling the pump runs 50 times a second, each routing one message per link.
    const double perPump = cpu / kPumps * (kLinks / (static_cast<double>(routed) / kPumps));
    std::printf("%-44s %d links at %d routed msgs/s: %.2f %% of a core (goal <= 3 %%)\n", "",
                kLinks, kLinks * 50, perPump * 50 * 100);
}

}  // namespace
}  // namespace tessorin

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nRouting with 32 links, each delivering as fast as the pump takes messages:\n");
    tessorin::routedThroughput(1, "requests at TTL 1 (local handler only)");
    tessorin::routedThroughput(2, "requests at TTL 2 (flooded to 31 links)");
    return 0;
}
