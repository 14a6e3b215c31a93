// Placeholder: the resolver is built in its own change.
#include "net/HostResolver.h"

namespace tessorin {
struct HostResolver::Slot {};
uint32_t systemHostLookup(const std::string&) { return 0xFFFFFFFFu; }
HostResolver::HostResolver(int32_t, Clock& clock, HostLookup lookup) : clock_(clock), hostLookup_(std::move(lookup)) {}
HostResolver::~HostResolver() = default;
int32_t HostResolver::lookup(const std::string&, uint32_t&) { return -1; }
void HostResolver::startWorker() {}
void HostResolver::workerPass() {}
}  // namespace tessorin
