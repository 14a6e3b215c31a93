#include "gateway/PortMapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "platform/UniqueFd.h"

namespace tessorin::gateway {

namespace {

using SteadyClock = std::chrono::steady_clock;

int msLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// A NAT-PMP answer within PortMapper::kRequestMs, or a negative libnatpmp code
// (NATPMP_TRYAGAIN when none came in time).
int natpmpAnswer(natpmp_t& natpmp, natpmpresp_t& response) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(PortMapper::kRequestMs);
    int result = NATPMP_TRYAGAIN;
    while (result == NATPMP_TRYAGAIN) {
        const int left = msLeft(deadline);
        if (left <= 0) return NATPMP_TRYAGAIN;
        timeval wait{};
        getnatpmprequesttimeout(&natpmp, &wait);
        const int64_t waitMs = static_cast<int64_t>(wait.tv_sec) * 1000 + wait.tv_usec / 1000;
        pollfd readable{natpmp.s, POLLIN, 0};
        poll(&readable, 1, static_cast<int>(std::clamp<int64_t>(waitMs, 1, left)));
        result = readnatpmpresponseorretry(&natpmp, &response);
    }
    return result;
}

// "http://a.b.c.d[:port]/path": gateways name themselves by address; a name would have to be
// looked up, and whatever it resolved to would be dialled.
struct HttpUrl {
    uint32_t host = 0;  // network order
    uint16_t port = 80;
    std::string path = "/";
};

std::optional<HttpUrl> parseHttpUrl(const char* text) {
    if (!text) return std::nullopt;
    std::string url(text);
    if (url.rfind("http://", 0) != 0 || url.size() > 1024) return std::nullopt;
    const size_t hostStart = 7;
    size_t hostEnd = url.find_first_of(":/", hostStart);
    HttpUrl parsed;
    const std::string host = url.substr(hostStart, hostEnd - hostStart);
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) return std::nullopt;
    parsed.host = address.s_addr;
    if (hostEnd != std::string::npos && url[hostEnd] == ':') {
        const size_t portEnd = url.find('/', hostEnd + 1);
        const std::string port = url.substr(hostEnd + 1, portEnd - hostEnd - 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const unsigned long value = std::stoul(port);
        if (value == 0 || value > 65535) return std::nullopt;
        parsed.port = static_cast<uint16_t>(value);
        hostEnd = portEnd;
    }
    if (hostEnd != std::string::npos) parsed.path = url.substr(hostEnd);
    return parsed;
}

// Whether `host` is on a network one of this host's interfaces is attached to (and is not
// this host): only such a gateway is asked anything.
bool onAttachedNetwork(uint32_t host) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const uint32_t own = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        const uint32_t mask = reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        if (own != host && (own & mask) == (host & mask) && mask != 0) found = true;
    }
    freeifaddrs(list);
    return found;
}

enum class Fetch : uint8_t { Ok, Failed, TooLarge };

// The gateway's description, read within PortMapper::kRequestMs and up to
// PortMapper::kMostDescriptionBytes (miniupnpc's own reader keeps whatever it is sent). `lan`
// gets the local address the gateway was reached from.
Fetch fetchDescription(const HttpUrl& url, std::string& body, std::string& lan) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(PortMapper::kRequestMs);
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Fetch::Failed;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = url.host;
    to.sin_port = htons(url.port);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
        return Fetch::Failed;
    pollfd writable{fd.get(), POLLOUT, 0};
    if (poll(&writable, 1, msLeft(deadline)) != 1) return Fetch::Failed;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return Fetch::Failed;
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    char dotted[INET_ADDRSTRLEN] = {};
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        !inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted))
        return Fetch::Failed;
    lan = dotted;
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &to.sin_addr, host, sizeof host);
    const std::string request = "GET " + url.path + " HTTP/1.0\r\nHost: " + host + ":" +
                                std::to_string(url.port) + "\r\nConnection: close\r\n\r\n";
    if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return Fetch::Failed;
    // The head and the body together, within the bound and one more byte.
    constexpr size_t kMostHead = 8192;
    std::string received;
    char buffer[8192];
    for (;;) {
        pollfd readable{fd.get(), POLLIN, 0};
        const int left = msLeft(deadline);
        if (left == 0 || poll(&readable, 1, left) != 1) return Fetch::Failed;
        const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return Fetch::Failed;
        }
        if (n == 0) break;
        received.append(buffer, static_cast<size_t>(n));
        if (received.size() > kMostHead + PortMapper::kMostDescriptionBytes) return Fetch::TooLarge;
    }
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos || headEnd > kMostHead) return Fetch::Failed;
    if (received.compare(0, 9, "HTTP/1.1 ") != 0 && received.compare(0, 9, "HTTP/1.0 ") != 0)
        return Fetch::Failed;
    if (received.compare(9, 3, "200") != 0) return Fetch::Failed;
    body = received.substr(headEnd + 4);
    if (body.size() > static_cast<size_t>(PortMapper::kMostDescriptionBytes))
        return Fetch::TooLarge;
    return Fetch::Ok;
}

// One gateway as this round of the worker found it.
struct Gateway {
    enum class Method : uint8_t { None, Upnp, Natpmp } method = Method::None;
    UPNPUrls urls{};
    IGDdatas data{};
    bool haveUrls = false;
    std::string lan;
    // Whether the gateway may hold a mapping of the port to this host by either method: it
    // granted one, or a request went unanswered (the gateway may have acted on it and only
    // the answer was lost), or it mapped another outside port than the one asked for. What
    // the stop removes.
    bool upnpMayHold = false;
    bool natpmpMayHold = false;
    Gateway() = default;
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    ~Gateway() {
        if (haveUrls) FreeUPNPUrls(&urls);
    }
};

enum class Found : uint8_t { Nothing, Gateway, NotBelieved };

// Whether this host has a route to discovery's multicast group: connecting a datagram socket
// looks the route up and sends nothing. Without one, discovery could not send either (and
// miniupnpc would say so on stderr, among the servent's own lines, at every round).
bool routeToDiscovery() {
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    group.sin_addr.s_addr = htonl(0xEFFFFFFAu);  // 239.255.255.250
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&group), sizeof group) == 0;
}

// UPnP: the first answer to discovery whose description is believed. A description that is
// oversized, or names a control address on another host, is not believed.
Found findUpnp(Gateway& gateway) {
    if (!routeToDiscovery()) return Found::Nothing;
    int error = 0;
    UPNPDev* devices =
        upnpDiscover(PortMapper::kDiscoverMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    Found found = Found::Nothing;
    for (UPNPDev* device = devices; device && found != Found::Gateway; device = device->pNext) {
        const std::optional<HttpUrl> where = parseHttpUrl(device->descURL);
        if (!where || !onAttachedNetwork(where->host)) {
            found = Found::NotBelieved;
            continue;
        }
        std::string body;
        std::string lan;
        const Fetch fetched = fetchDescription(*where, body, lan);
        if (fetched == Fetch::TooLarge) found = Found::NotBelieved;
        if (fetched != Fetch::Ok) continue;
        IGDdatas data{};
        parserootdesc(body.data(), static_cast<int>(body.size()), &data);
        if (data.first.servicetype[0] == '\0' || data.first.controlurl[0] == '\0') continue;
        UPNPUrls urls{};
        GetUPNPUrls(&urls, &data, device->descURL, device->scope_id);
        const std::optional<HttpUrl> control = parseHttpUrl(urls.controlURL);
        if (!control || control->host != where->host) {
            FreeUPNPUrls(&urls);
            found = Found::NotBelieved;
            continue;
        }
        gateway.method = Gateway::Method::Upnp;
        gateway.urls = urls;
        gateway.data = data;
        gateway.haveUrls = true;
        gateway.lan = lan;
        found = Found::Gateway;
    }
    if (devices) freeUPNPDevlist(devices);
    return found;
}

uint32_t parsedAddress(const char* text) {
    in_addr parsed{};
    return inet_pton(AF_INET, text, &parsed) == 1 ? parsed.s_addr : 0;
}

// UPnP's mapping of `port` to `lan`; the lease planned with in `lease`. Sets upnpMayHold: a
// gateway's refusal (a positive code) says it holds nothing of this host's, while no answer
// (a negative one) says nothing.
bool addUpnp(Gateway& gateway, uint16_t port, uint32_t& lease) {
    const std::string portText = std::to_string(port);
    const std::string leaseText = std::to_string(kAskedLeaseSeconds);
    int added = UPNP_AddPortMapping(gateway.urls.controlURL, gateway.data.first.servicetype,
                                    portText.c_str(), portText.c_str(), gateway.lan.c_str(),
                                    "tessorin", "TCP", nullptr, leaseText.c_str());
    lease = kAskedLeaseSeconds;
    // Some gateways grant permanent mappings only.
    if (added == 725) {
        added = UPNP_AddPortMapping(gateway.urls.controlURL, gateway.data.first.servicetype,
                                    portText.c_str(), portText.c_str(), gateway.lan.c_str(),
                                    "tessorin", "TCP", nullptr, "0");
        lease = plannedLease(0);
    }
    gateway.upnpMayHold = added <= UPNPCOMMAND_SUCCESS;
    return added == UPNPCOMMAND_SUCCESS;
}

// Whether the gateway still holds the mapping of `port` to this host.
bool upnpHolds(Gateway& gateway, uint16_t port) {
    const std::string portText = std::to_string(port);
    char client[40] = {};
    char internalPort[16] = {};
    char description[96] = {};
    char enabled[8] = {};
    char lease[24] = {};
    const int asked = UPNP_GetSpecificPortMappingEntry(
        gateway.urls.controlURL, gateway.data.first.servicetype, portText.c_str(), "TCP", nullptr,
        client, internalPort, description, enabled, lease);
    const bool ours = asked == UPNPCOMMAND_SUCCESS && gateway.lan == client;
    // Unanswered, it may still hold; answered otherwise (no such entry, another host's), not.
    gateway.upnpMayHold = ours || asked < UPNPCOMMAND_SUCCESS;
    return ours;
}

void removeUpnp(Gateway& gateway, uint16_t port) {
    const std::string portText = std::to_string(port);
    UPNP_DeletePortMapping(gateway.urls.controlURL, gateway.data.first.servicetype,
                           portText.c_str(), "TCP", nullptr);
}

// NAT-PMP: the default gateway's public address, 0 when it does not answer.
bool natpmpAddress(uint32_t& address) {
    natpmp_t natpmp{};
    if (initnatpmp(&natpmp, 0, 0) < 0) return false;
    natpmpresp_t response{};
    const bool answered = sendpublicaddressrequest(&natpmp) >= 0 &&
                          natpmpAnswer(natpmp, response) >= 0 &&
                          response.type == NATPMP_RESPTYPE_PUBLICADDRESS;
    if (answered) address = response.pnu.publicaddress.addr.s_addr;
    closenatpmp(&natpmp);
    return answered;
}

// NAT-PMP's mapping of `port` for `seconds` (0 removes it); the lease granted in `lease`.
// `mayHold` is set when the gateway may hold a mapping of the port afterwards: it mapped it
// (as asked or to another outside port), or the request went out and no answer came in time.
bool natpmpMap(uint16_t port, uint32_t seconds, uint32_t& lease, bool& mayHold) {
    mayHold = false;
    natpmp_t natpmp{};
    if (initnatpmp(&natpmp, 0, 0) < 0) return false;
    natpmpresp_t response{};
    bool mapped = false;
    if (sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_TCP, port, seconds ? port : 0,
                                  seconds) >= 0) {
        const int answer = natpmpAnswer(natpmp, response);
        const bool granted = answer >= 0 && response.type == NATPMP_RESPTYPE_TCPPORTMAPPING &&
                             response.pnu.newportmapping.privateport == port;
        mapped = granted && (seconds == 0 || response.pnu.newportmapping.mappedpublicport == port);
        mayHold = seconds != 0 && (granted || answer == NATPMP_TRYAGAIN);
    }
    if (mapped) lease = response.pnu.newportmapping.lifetime;
    closenatpmp(&natpmp);
    return mapped;
}

// A NAT-PMP lease as granted: a lifetime of 0 for a mapping asked to last is not believed and
// planned as the least.
uint32_t natpmpLease(uint32_t granted) {
    return granted == 0 ? kLeastLeaseSeconds : plannedLease(granted);
}

// Looks for a gateway and maps `port` there, filling `state`.
void mapPort(Gateway& gateway, uint16_t port, MappingState& state) {
    state = MappingState{};
    state.port = port;
    bool mapped = false;
    const Found upnp = findUpnp(gateway);
    if (upnp == Found::Gateway) {
        char external[40] = {};
        if (UPNP_GetExternalIPAddress(gateway.urls.controlURL, gateway.data.first.servicetype,
                                      external) == UPNPCOMMAND_SUCCESS)
            state.reported = parsedAddress(external);
        state.behindAnotherRouter = UPNPIGD_IsConnected(&gateway.urls, &gateway.data) == 0;
        uint32_t lease = 0;
        mapped = addUpnp(gateway, port, lease);
        if (mapped) {
            state.method = "UPnP";
            state.leaseSeconds = lease;
        } else {
            state.stage = MappingState::Stage::Refused;
            gateway.method = Gateway::Method::None;
        }
    }
    if (!mapped) {
        uint32_t address = 0;
        if (natpmpAddress(address)) {
            state.reported = address;
            state.behindAnotherRouter = false;
            uint32_t lease = 0;
            mapped = natpmpMap(port, kAskedLeaseSeconds, lease, gateway.natpmpMayHold);
            if (mapped) {
                gateway.method = Gateway::Method::Natpmp;
                state.method = "NAT-PMP";
                state.leaseSeconds = natpmpLease(lease);
            } else {
                state.stage = MappingState::Stage::Refused;
            }
        }
    }
    if (mapped)
        state.stage = MappingState::Stage::Mapped;
    else if (state.stage != MappingState::Stage::Refused)
        state.stage = upnp == Found::NotBelieved ? MappingState::Stage::NotBelieved
                                                 : MappingState::Stage::NoGateway;
    state.verdict = judgeExternalAddress(state.reported);
    if (state.verdict == ExternalVerdict::Private) state.behindAnotherRouter = true;
    if (state.verdict == ExternalVerdict::Reserved) state.behindAnotherRouter = true;
    const bool believed =
        state.verdict == ExternalVerdict::Public || state.verdict == ExternalVerdict::Reserved;
    state.external = mapped && believed ? state.reported : 0;
}

// Whether the gateway still holds the mapping; renews it when `renew`.
bool keepMapping(Gateway& gateway, uint16_t port, bool renew, MappingState& state) {
    if (gateway.method == Gateway::Method::Upnp) {
        if (renew) {
            uint32_t lease = 0;
            if (!addUpnp(gateway, port, lease)) return false;
            state.leaseSeconds = lease;
            return true;
        }
        return upnpHolds(gateway, port);
    }
    if (gateway.method == Gateway::Method::Natpmp) {
        // Asking again for the mapping is how NAT-PMP renews; it is cheap enough to be the
        // check as well.
        uint32_t lease = 0;
        if (!natpmpMap(port, kAskedLeaseSeconds, lease, gateway.natpmpMayHold)) return false;
        state.leaseSeconds = natpmpLease(lease);
        return true;
    }
    return false;
}

// At stop: removes whatever the gateway may hold, each request within its time-out.
void removeMapping(Gateway& gateway, uint16_t port) {
    uint32_t lease = 0;
    bool ignored = false;
    if (gateway.upnpMayHold && gateway.haveUrls) removeUpnp(gateway, port);
    if (gateway.natpmpMayHold) natpmpMap(port, 0, lease, ignored);
    gateway.upnpMayHold = gateway.natpmpMayHold = false;
}

}  // namespace

PortMapper::PortMapper(uint16_t port, int checkSeconds)
    : port_(port), checkSeconds_(std::clamp(checkSeconds, 1, 86400)) {
    // A worker that cannot start leaves the port unmapped, as when no gateway answers.
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        MappingState none;
        none.stage = MappingState::Stage::NoGateway;
        none.port = port;
        publish(none);
        finished_.store(true, std::memory_order_release);
    }
}

PortMapper::~PortMapper() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

void PortMapper::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

MappingState PortMapper::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void PortMapper::publish(const MappingState& state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

bool PortMapper::pause(int64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    return !stopping_;
}

bool PortMapper::stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void PortMapper::run() {
    const int64_t checkMs = static_cast<int64_t>(checkSeconds_) * 1000;
    bool everMapped = false;
    while (!stopping()) {
        Gateway gateway;
        MappingState state;
        mapPort(gateway, port_, state);
        const bool mapped = state.stage == MappingState::Stage::Mapped;
        // A gateway that had mapped the port and is gone now: said as such until one answers.
        if (!mapped && everMapped && state.stage == MappingState::Stage::NoGateway)
            state.stage = MappingState::Stage::Lost;
        // Stopped while asking: whatever the gateway may have mapped is removed, even when
        // its answer never came.
        if (stopping()) {
            removeMapping(gateway, port_);
            break;
        }
        publish(state);
        if (!mapped) {
            if (pause(checkMs)) continue;
            removeMapping(gateway, port_);
            break;
        }
        everMapped = true;
        // Held: asked about every checkMs, renewed at half the lease. A lease the gateway
        // changes on renewal is published, so the tick plans with the one granted last.
        uint32_t publishedLease = state.leaseSeconds;
        auto renewAt =
            SteadyClock::now() + std::chrono::seconds(plannedLease(state.leaseSeconds) / 2);
        bool held = true;
        while (held && pause(checkMs)) {
            const bool renew = SteadyClock::now() >= renewAt;
            held = keepMapping(gateway, port_, renew, state);
            if (held && renew)
                renewAt =
                    SteadyClock::now() + std::chrono::seconds(plannedLease(state.leaseSeconds) / 2);
            if (held && state.leaseSeconds != publishedLease) {
                publishedLease = state.leaseSeconds;
                publish(state);
            }
        }
        if (stopping()) {
            // The mapping is removed, each request within its time-out: also when the check
            // in flight at the stop went unanswered, since the gateway may still hold it.
            removeMapping(gateway, port_);
            break;
        }
        MappingState lost;
        lost.stage = MappingState::Stage::Lost;
        lost.port = port_;
        publish(lost);
    }
    finished_.store(true, std::memory_order_release);
}

}  // namespace tessorin::gateway
