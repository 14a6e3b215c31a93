// Placeholder: local message handling is built in its own change.
#include "peer/LocalHandler.h"

namespace tessorin {
void handleLocalMessage(Application&, const MessageRecord&, PeerNetwork&, Connection*) {}
void updateNetworkTotals(Application&) {}
}  // namespace tessorin
