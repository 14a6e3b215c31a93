#pragma once
#include <cstdint>

namespace tessorin::gateway {

// What a gateway's answer about its external address may make the servent believe.
enum class ExternalVerdict : uint8_t {
    Public,        // announced in the servent's Pongs and Query Hits
    Reserved,      // documentation, benchmarking or IANA's own ranges: announced, since it is
                   // the best the gateway knows, but another router may stand beyond it
    Private,       // RFC 1918 or shared (100.64/10): the gateway is itself behind another router;
                   // the mapping is kept, the local address stays announced
    NotAnAddress,  // zero, loopback, link-local, multicast or broadcast: not believed
};

// Judges `address` (network byte order) as a gateway reported it.
ExternalVerdict judgeExternalAddress(uint32_t address);

// Leases a gateway may grant, in seconds: a mapping is renewed at half its lease, so a lease
// below the least would make it ask all the time and one above the most is taken as the most.
inline constexpr uint32_t kLeastLeaseSeconds = 60;
inline constexpr uint32_t kMostLeaseSeconds = 86400;
inline constexpr uint32_t kAskedLeaseSeconds = 3600;
// The lease to plan with for a granted `seconds` (0: a permanent mapping, planned as the most).
uint32_t plannedLease(uint32_t seconds);

}  // namespace tessorin::gateway
