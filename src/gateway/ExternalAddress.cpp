/*
 * Judges an IPv4 address by fixed range checks and bounds a lease's length; both are pure
 * functions, which the port mapper uses to decide what to announce and when to renew.
 */
#include "gateway/ExternalAddress.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tessorin::gateway {

ExternalVerdict judgeExternalAddress(uint32_t address) {
    const uint32_t a = ntohl(address);
    const uint32_t first = a >> 24;
    // Zero also stands for an address that was missing or did not parse, so both end here.
    if (first == 0 || first == 127 || first >= 224) return ExternalVerdict::NotAnAddress;
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) return ExternalVerdict::NotAnAddress;  // 169.254/16
    if (first == 10 || (a & 0xFFF00000u) == 0xAC100000u ||                       // 10/8, 172.16/12
        (a & 0xFFFF0000u) == 0xC0A80000u ||                                      // 192.168/16
        (a & 0xFFC00000u) == 0x64400000u)                                        // 100.64/10
        return ExternalVerdict::Private;
    // The /15 mask clears the second octet's lowest bit, so 198.19.x.x matches as well as
    // 198.18.x.x.
    if ((a & 0xFFFFFF00u) == 0xC0000000u ||  // 192.0.0/24
        (a & 0xFFFFFF00u) == 0xC0000200u ||  // 192.0.2/24
        (a & 0xFFFE0000u) == 0xC6120000u ||  // 198.18/15
        (a & 0xFFFFFF00u) == 0xC6336400u ||  // 198.51.100/24
        (a & 0xFFFFFF00u) == 0xCB007100u)    // 203.0.113/24
        return ExternalVerdict::Reserved;
    return ExternalVerdict::Public;
}

uint32_t plannedLease(uint32_t seconds) {
    // Tested before the clamp, which would turn a permanent mapping's 0 into the shortest lease,
    // 60.
    if (seconds == 0) return kMostLeaseSeconds;
    return std::clamp(seconds, kLeastLeaseSeconds, kMostLeaseSeconds);
}

}  // namespace tessorin::gateway
