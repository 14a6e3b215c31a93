#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace tessorin {

// The blocking name lookup the resolver's worker runs: the first IPv4 address of the name in
// network byte order, or 0xFFFFFFFF when the name cannot be resolved. Called on the worker
// thread, one call at a time; it may block as long as it needs.
using HostLookup = std::function<uint32_t(const std::string& name)>;

// The system's lookup (getaddrinfo, IPv4 only).
uint32_t systemHostLookup(const std::string& name);

}  // namespace tessorin
