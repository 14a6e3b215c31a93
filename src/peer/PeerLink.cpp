// Placeholder: the peer link is built in its own change.
#include "peer/PeerLink.h"

#include "net/Connection.h"

namespace tessorin {
PeerLink::PeerLink(std::unique_ptr<Connection> connection, int32_t, int32_t) : connection_(std::move(connection)) {}
PeerLink::~PeerLink() {
    if (connection_) connection_->closeSocket();
}
}  // namespace tessorin
