// Placeholder: the peer network is built in its own change.
#include "peer/PeerNetwork.h"

#include "core/Application.h"
#include "peer/PeerLink.h"

namespace tessorin {
PeerNetwork::PeerNetwork(Application& app, LocalHandler handler, int32_t ttl)
    : maxTtl(ttl), localHandler(std::move(handler)), app_(app) {}
PeerNetwork::~PeerNetwork() = default;
void PeerNetwork::addLink(std::unique_ptr<PeerLink> link) { links.append(std::move(link)); }
int32_t PeerNetwork::send(MessageRecord&, int32_t) { return 0; }
void PeerNetwork::pump() {}
int32_t PeerNetwork::findRoute(const Guid&) const { return -2; }
int32_t PeerNetwork::serviceLink(size_t) { return 1; }
}  // namespace tessorin
