#pragma once
#include <cstdint>
#include <memory>

#include "peer/Message.h"

namespace tessorin {

class Connection;

// Placeholder until the peer link is built: owns the connection of a peer.
class PeerLink {
public:
    PeerLink(std::unique_ptr<Connection> connection, int32_t queueCapacity, int32_t routeCapacity);
    ~PeerLink();
    Connection* connection() const { return connection_.get(); }

private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace tessorin
