#include "gateway/PortMapper.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>
#include <sys/select.h>

#include <chrono>
#include <cstring>
#include <string>

namespace tessorin::gateway {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A NAT-PMP answer within PortMapper::kRequestMs, or a negative libnatpmp code.
int natpmpAnswer(natpmp_t& natpmp, natpmpresp_t& response) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(PortMapper::kRequestMs);
    int result = NATPMP_TRYAGAIN;
    while (result == NATPMP_TRYAGAIN) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return NATPMP_TRYAGAIN;
        timeval wait{};
        getnatpmprequesttimeout(&natpmp, &wait);
        const int64_t waitUs = static_cast<int64_t>(wait.tv_sec) * 1000000 + wait.tv_usec;
        const int64_t us = std::min<int64_t>(std::max<int64_t>(waitUs, 0), left.count());
        wait.tv_sec = static_cast<time_t>(us / 1000000);
        wait.tv_usec = static_cast<suseconds_t>(us % 1000000);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(natpmp.s, &readable);
        select(natpmp.s + 1, &readable, nullptr, nullptr, &wait);
        result = readnatpmpresponseorretry(&natpmp, &response);
    }
    return result;
}

}  // namespace

PortMapper::PortMapper(uint16_t port) : port_(port) {
    thread_ = std::thread([this] { run(); });
}

PortMapper::~PortMapper() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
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

bool PortMapper::pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    return !stopping_;
}

void PortMapper::run() {
    const std::string portText = std::to_string(port_);
    const std::string leaseText = std::to_string(kAskedLeaseSeconds);
    for (;;) {
        MappingState state;
        state.port = port_;
        uint32_t lease = 0;
        bool upnpMapped = false;
        bool natpmpMapped = false;
        UPNPUrls urls{};
        IGDdatas data{};
        bool haveUrls = false;
        {
            // UPnP IGD: a gateway that answers discovery within kDiscoverMs.
            int error = 0;
            UPNPDev* devices =
                upnpDiscover(kDiscoverMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
            char lan[64] = {};
            int found = devices ? UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan) : 0;
            if (devices) freeUPNPDevlist(devices);
            haveUrls = found != 0;
            if (found == 1 || found == 2) {
                state.behindAnotherRouter = found == 2;
                char external[40] = {};
                if (UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, external) ==
                    UPNPCOMMAND_SUCCESS) {
                    in_addr parsed{};
                    if (inet_pton(AF_INET, external, &parsed) == 1) state.external = parsed.s_addr;
                }
                int added = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype,
                                                portText.c_str(), portText.c_str(), lan, "tessorin",
                                                "TCP", nullptr, leaseText.c_str());
                // Some gateways grant permanent mappings only.
                if (added == 725)
                    added = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype,
                                                portText.c_str(), portText.c_str(), lan, "tessorin",
                                                "TCP", nullptr, "0");
                upnpMapped = added == UPNPCOMMAND_SUCCESS;
                lease = kAskedLeaseSeconds;
                if (upnpMapped)
                    state.method = "UPnP";
                else
                    state.stage = MappingState::Stage::Refused;
            }
        }
        if (!upnpMapped) {
            // NAT-PMP: the default gateway, asked directly.
            natpmp_t natpmp{};
            if (initnatpmp(&natpmp, 0, 0) >= 0) {
                natpmpresp_t response{};
                if (sendpublicaddressrequest(&natpmp) >= 0 && natpmpAnswer(natpmp, response) >= 0 &&
                    response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
                    state.external = response.pnu.publicaddress.addr.s_addr;
                    state.behindAnotherRouter = false;
                    if (sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_TCP, port_, port_,
                                                  kAskedLeaseSeconds) >= 0 &&
                        natpmpAnswer(natpmp, response) >= 0 &&
                        response.type == NATPMP_RESPTYPE_TCPPORTMAPPING &&
                        response.pnu.newportmapping.mappedpublicport == port_) {
                        natpmpMapped = true;
                        state.method = "NAT-PMP";
                        lease = response.pnu.newportmapping.lifetime;
                    } else {
                        state.stage = MappingState::Stage::Refused;
                    }
                }
                closenatpmp(&natpmp);
            }
        }
        const bool mapped = upnpMapped || natpmpMapped;
        if (mapped)
            state.stage = MappingState::Stage::Mapped;
        else if (state.stage != MappingState::Stage::Refused)
            state.stage = MappingState::Stage::NoGateway;
        state.verdict = judgeExternalAddress(state.external);
        if (state.verdict == ExternalVerdict::Private) state.behindAnotherRouter = true;
        if (state.verdict != ExternalVerdict::Public) state.external = 0;
        publish(state);
        const bool going = pause(mapped ? static_cast<int>(plannedLease(lease) * 500) : kRetryMs);
        if (!going) {
            // At exit the mapping is removed, each request within its time-out.
            if (upnpMapped)
                UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, portText.c_str(),
                                       "TCP", nullptr);
            if (natpmpMapped) {
                natpmp_t natpmp{};
                if (initnatpmp(&natpmp, 0, 0) >= 0) {
                    natpmpresp_t response{};
                    if (sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_TCP, port_, 0, 0) >= 0)
                        natpmpAnswer(natpmp, response);
                    closenatpmp(&natpmp);
                }
            }
        }
        if (haveUrls) FreeUPNPUrls(&urls);
        if (!going) return;
    }
}

}  // namespace tessorin::gateway
