// The mapper's worker thread, run for real: each test first moves the process's network work
// into a network namespace of its own holding only loopback, with the default route through
// 127.0.0.1, so the worker's discovery multicast and its NAT-PMP requests never leave it. A
// scripted NAT-PMP gateway on 127.0.0.1:5351, in a thread of the test, answers what the worker
// asks. What is checked is what the tick reads: generation() and state(), and the status text
// made from that state.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/PortMapper.h"
#include "platform/UniqueFd.h"
#include "servent/PortMapping.h"

namespace tessorin::gateway {
namespace {

using Clock = std::chrono::steady_clock;
using Stage = MappingState::Stage;

constexpr uint16_t kPort = 6346;
// A documentation address: believed as the gateway's, with another router maybe beyond it.
constexpr const char* kExternal = "203.0.113.9";

// Polls `done` every 10 ms until it holds or `seconds` pass.
bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Moves the calling thread (and every thread it starts from now on) into a fresh network
// namespace with `lo` up and, when `route`, a default route through 127.0.0.1; when
// `multicast` is false, the multicast range is unreachable there, so that a round asks by
// NAT-PMP alone instead of listening for UPnP gateways first. An empty text on success, else
// why not.
std::string enterLoopbackNamespace(bool route, bool multicast = true) {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    UniqueFd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (control.get() < 0) return "no socket for the interface requests";
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(control.get(), SIOCGIFFLAGS, &lo) != 0) return "cannot read lo's flags";
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (ioctl(control.get(), SIOCSIFFLAGS, &lo) != 0) return "cannot bring lo up";
    if (!route) return {};
    rtentry entry{};
    auto* destination = reinterpret_cast<sockaddr_in*>(&entry.rt_dst);
    destination->sin_family = AF_INET;
    auto* mask = reinterpret_cast<sockaddr_in*>(&entry.rt_genmask);
    mask->sin_family = AF_INET;
    auto* via = reinterpret_cast<sockaddr_in*>(&entry.rt_gateway);
    via->sin_family = AF_INET;
    via->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    entry.rt_flags = RTF_UP | RTF_GATEWAY;
    char device[] = "lo";
    entry.rt_dev = device;
    if (ioctl(control.get(), SIOCADDRT, &entry) != 0)
        return std::string("cannot add the default route: ") + std::strerror(errno);
    if (multicast) return {};
    rtentry reject{};
    auto* group = reinterpret_cast<sockaddr_in*>(&reject.rt_dst);
    group->sin_family = AF_INET;
    group->sin_addr.s_addr = htonl(0xE0000000u);  // 224.0.0.0/4
    auto* groupMask = reinterpret_cast<sockaddr_in*>(&reject.rt_genmask);
    groupMask->sin_family = AF_INET;
    groupMask->sin_addr.s_addr = htonl(0xF0000000u);
    reject.rt_flags = RTF_UP | RTF_REJECT;
    reject.rt_dev = device;
    if (ioctl(control.get(), SIOCADDRT, &reject) != 0)
        return std::string("cannot make multicast unreachable: ") + std::strerror(errno);
    return {};
}

uint32_t ip(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

// A NAT-PMP gateway on 127.0.0.1:5351: answers the public-address request with kExternal and
// grants each TCP mapping for `lease` seconds. While `hold` is set, mapping requests are taken
// but not answered; release() answers the last one held.
class ScriptedGateway {
  public:
    ScriptedGateway() {
        fd_ = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(5351);
        bound_ =
            fd_.get() >= 0 && bind(fd_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        if (bound_) thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedGateway() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    ScriptedGateway(const ScriptedGateway&) = delete;
    ScriptedGateway& operator=(const ScriptedGateway&) = delete;

    bool bound() const { return bound_; }
    int mappings() const { return mappings_.load(); }  // mapping requests asking for a lease
    int removals() const { return removals_.load(); }  // mapping requests with a lifetime of 0
    int held() const { return held_.load(); }
    void hold() { hold_.store(true); }
    void release() {
        hold_.store(false);
        releasing_.store(true);
    }
    std::atomic<uint32_t> lease{120};

  private:
    void serve() {
        std::vector<uint8_t> last;
        sockaddr_in lastFrom{};
        // Bounded: the test's own deadlines end well before this one.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!stop_.load() && Clock::now() < deadline) {
            if (releasing_.exchange(false) && !last.empty()) answer(last, lastFrom);
            pollfd readable{fd_.get(), POLLIN, 0};
            if (poll(&readable, 1, 10) != 1) continue;
            uint8_t request[64];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd_.get(), request, sizeof request, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 2 || request[0] != 0) continue;
            std::vector<uint8_t> asked(request, request + n);
            if (asked[1] == 2 && asked.size() >= 12) {
                const uint32_t lifetime = (uint32_t{asked[8]} << 24) | (uint32_t{asked[9]} << 16) |
                                          (uint32_t{asked[10]} << 8) | asked[11];
                if (lifetime == 0) {
                    ++removals_;
                } else if (hold_.load()) {
                    ++held_;
                    last = asked;
                    lastFrom = from;
                    continue;
                } else {
                    ++mappings_;
                }
            }
            answer(asked, from);
        }
    }

    void answer(const std::vector<uint8_t>& asked, const sockaddr_in& to) {
        std::vector<uint8_t> out{0, static_cast<uint8_t>(128 + asked[1])};
        put16(out, 0);  // success
        put32(out, ++epoch_);
        if (asked[1] == 0) {
            const uint32_t external = ip(kExternal);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&external);
            out.insert(out.end(), bytes, bytes + 4);
        } else if (asked[1] == 2 && asked.size() >= 12) {
            out.insert(out.end(), asked.begin() + 4, asked.begin() + 6);  // internal port
            const bool removing =
                asked[8] == 0 && asked[9] == 0 && asked[10] == 0 && asked[11] == 0;
            if (removing)
                put16(out, 0);
            else
                out.insert(out.end(), asked.begin() + 4, asked.begin() + 6);  // same outside
            put32(out, removing ? 0 : lease.load());
        } else {
            return;
        }
        sendto(fd_.get(), out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }

    UniqueFd fd_;
    bool bound_ = false;
    uint32_t epoch_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hold_{false};
    std::atomic<bool> releasing_{false};
    std::atomic<int> mappings_{0};
    std::atomic<int> removals_{0};
    std::atomic<int> held_{0};
    std::thread thread_;
};

// What the tick does each time: reads the state when the counter moved.
struct TickView {
    const PortMapper& mapper;
    uint32_t seen = 0;
    bool moved() {
        const uint32_t now = mapper.generation();
        if (now == seen) return false;
        seen = now;
        return true;
    }
};

#define ENTER_NAMESPACE(...)                                               \
    do {                                                                   \
        const std::string why = enterLoopbackNamespace(__VA_ARGS__);       \
        if (!why.empty()) GTEST_SKIP() << "no network namespace: " << why; \
    } while (0)

TEST(PortMapperThread, NoGatewayIsSaidEachRoundAndStopEndsTheWait) {
    // Only loopback and no route: discovery's multicast and NAT-PMP find nothing.
    ENTER_NAMESPACE(false);
    // The servent's stderr carries its own lines only: with no route, nothing is sent and
    // nothing is said about it (the test process alone writes to its stderr here).
    testing::internal::CaptureStderr();
    PortMapper mapper(kPort, 1);
    TickView tick{mapper};
    EXPECT_EQ(mapper.state().stage, Stage::Asking);
    ASSERT_TRUE(waitFor([&] { return tick.moved(); }, 15));
    MappingState state = mapper.state();
    EXPECT_EQ(state.stage, Stage::NoGateway);
    EXPECT_EQ(state.port, kPort);
    EXPECT_EQ(state.external, 0u);
    EXPECT_EQ(portMappingText(state),
              "port mapping: no gateway answers, the local address is announced");
    EXPECT_FALSE(mapper.finished());
    // The next round, a check period later, looks again and says the same (not "lost": the
    // port was never mapped).
    ASSERT_TRUE(waitFor([&] { return tick.moved(); }, 15));
    EXPECT_EQ(mapper.state().stage, Stage::NoGateway);
    // Stopped between rounds: it ends at once rather than after its check period.
    mapper.requestStop();
    EXPECT_TRUE(waitFor([&] { return mapper.finished(); }, 10));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PortMapperThread, MappedRenewedAndRemovedWhenStoppedDuringACheck) {
    ENTER_NAMESPACE(true);
    ScriptedGateway gateway;
    ASSERT_TRUE(gateway.bound());
    {
        PortMapper mapper(kPort, 1);
        TickView tick{mapper};
        ASSERT_TRUE(waitFor([&] { return tick.moved(); }, 15));
        MappingState state = mapper.state();
        ASSERT_EQ(state.stage, Stage::Mapped) << portMappingText(state);
        EXPECT_STREQ(state.method, "NAT-PMP");
        EXPECT_EQ(state.port, kPort);
        EXPECT_EQ(state.reported, ip(kExternal));
        EXPECT_EQ(state.external, ip(kExternal));
        EXPECT_TRUE(state.behindAnotherRouter);
        EXPECT_EQ(state.leaseSeconds, 120u);
        EXPECT_EQ(portMappingText(state),
                  std::string("port mapping: TCP 6346 mapped on the gateway, external address ") +
                      kExternal + " (it may itself be behind another router)");
        EXPECT_EQ(gateway.mappings(), 1);

        // Each check asks for the mapping again, which renews it; the state the tick reads
        // stays "mapped".
        ASSERT_TRUE(waitFor([&] { return gateway.mappings() >= 3; }, 10));
        EXPECT_EQ(mapper.state().stage, Stage::Mapped);
        EXPECT_EQ(gateway.removals(), 0);

        // A check in flight when the servent stops: once answered, the mapping is removed.
        gateway.hold();
        ASSERT_TRUE(waitFor([&] { return gateway.held() >= 1; }, 10));
        mapper.requestStop();
        EXPECT_FALSE(mapper.finished());
        gateway.release();
        ASSERT_TRUE(waitFor([&] { return mapper.finished(); }, 10));
        EXPECT_EQ(gateway.removals(), 1);
        EXPECT_EQ(mapper.state().stage, Stage::Mapped);
    }
}

TEST(PortMapperThread, ALeaseChangedOnRenewalIsPublished) {
    ENTER_NAMESPACE(true, false);
    ScriptedGateway gateway;
    ASSERT_TRUE(gateway.bound());
    PortMapper mapper(kPort, 1);
    TickView tick{mapper};
    ASSERT_TRUE(waitFor([&] { return tick.moved(); }, 15));
    ASSERT_EQ(mapper.state().stage, Stage::Mapped);
    ASSERT_EQ(mapper.state().leaseSeconds, 120u);
    // The next grants: a longer lease, then one below the least, planned as the least.
    for (const auto& [granted, planned] : {std::pair{300u, 300u}, std::pair{30u, 60u}}) {
        SCOPED_TRACE(granted);
        gateway.lease.store(granted);
        ASSERT_TRUE(
            waitFor([&] { return tick.moved() && mapper.state().leaseSeconds == planned; }, 10));
        EXPECT_EQ(mapper.state().stage, Stage::Mapped);
    }
    // An unchanged lease renewed again moves nothing the tick reads.
    const int renewals = gateway.mappings();
    ASSERT_TRUE(waitFor([&] { return gateway.mappings() >= renewals + 2; }, 10));
    EXPECT_FALSE(tick.moved());
}

TEST(PortMapperThread, AStopDuringAnUnansweredRequestStillRemovesTheMapping) {
    // The gateway takes the request and never answers: it may have mapped the port all the
    // same, so the stop removes it once the request has timed out.
    struct Case {
        const char* name;
        bool mappedFirst;  // whether the unanswered request is a check of a held mapping
    };
    for (const Case& c : {Case{"the first mapping request", false}, Case{"a check", true}}) {
        SCOPED_TRACE(c.name);
        ENTER_NAMESPACE(true, false);
        ScriptedGateway gateway;
        ASSERT_TRUE(gateway.bound());
        if (!c.mappedFirst) gateway.hold();
        PortMapper mapper(kPort, 1);
        TickView tick{mapper};
        if (c.mappedFirst) {
            ASSERT_TRUE(waitFor([&] { return tick.moved(); }, 15));
            ASSERT_EQ(mapper.state().stage, Stage::Mapped);
            gateway.hold();
        }
        ASSERT_TRUE(waitFor([&] { return gateway.held() >= 1; }, 15));
        mapper.requestStop();
        ASSERT_TRUE(waitFor([&] { return mapper.finished(); }, 15));
        EXPECT_EQ(gateway.removals(), 1);
    }
}

TEST(PortMapperThread, AGatewayThatStopsAnsweringIsSaidLostThenFoundAgain) {
    ENTER_NAMESPACE(true);
    ScriptedGateway gateway;
    ASSERT_TRUE(gateway.bound());
    PortMapper mapper(kPort, 1);
    TickView tick{mapper};
    ASSERT_TRUE(waitFor([&] { return tick.moved(); }, 15));
    ASSERT_EQ(mapper.state().stage, Stage::Mapped);
    // The gateway takes the next check and never answers it.
    gateway.hold();
    ASSERT_TRUE(waitFor([&] { return tick.moved(); }, 15));
    MappingState state = mapper.state();
    EXPECT_EQ(state.stage, Stage::Lost);
    EXPECT_EQ(state.external, 0u);
    // Answering again: the next round maps the port anew.
    gateway.release();
    ASSERT_TRUE(waitFor([&] { return mapper.state().stage == Stage::Mapped; }, 20));
    EXPECT_EQ(mapper.state().external, ip(kExternal));
    // Destroyed without a prior requestStop, as the servent's shut-down does.
}

}  // namespace
}  // namespace tessorin::gateway
