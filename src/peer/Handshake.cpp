// Placeholder: outgoing peer connections are built in their own change.
#include "peer/Handshake.h"

namespace tessorin {
void connectTo(Application&, const std::string&, uint16_t) {}
void serviceConnectAttempts(Application&) {}
}  // namespace tessorin
