#pragma once

namespace tessorin {

class Application;
class Connection;
class PeerNetwork;
struct MessageRecord;

// Acts on a message that concerns this servent (the peer network's local handler).
void handleLocalMessage(Application& app, const MessageRecord& message, PeerNetwork& network,
                        Connection* source);
// The Update command (1015): pings the network afresh and restarts the ping totals.
void updateNetworkTotals(Application& app);

}  // namespace tessorin
