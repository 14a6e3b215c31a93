#pragma once
#include <cstdint>
#include <string>

namespace tessorin {

class Servent;
class Connection;
class PeerNetwork;
class SearchSession;
class ServentEvents;
class Settings;
struct MessageRecord;
struct QueryInfo;

// Acts on a message that concerns this servent (the peer network's local handler): answers a
// Ping with a Pong, counts the Pongs of the last Update ping and offers their hosts, answers
// a Push for this servent with a "GIV" connection in pendingConnections, feeds the search
// monitor, answers a Query from the shared files and lists the hits of the current search.
// Reads the record and its payload but neither keeps nor releases them. `source` is the
// connection the message came in on (may be null: the local address is then 0).
// User-interface thread only, from inside PeerNetwork::pump.
void handleLocalMessage(Servent& servent, const MessageRecord& message, PeerNetwork& network,
                        Connection* source);
// The Update (the main window's button, "Get more", and the deferred action after a new
// link): restarts the ping totals with this servent alone, pings every
// link with TTL setting::MyTtl and keeps the Ping's GUID in the ping session. User-interface thread
// only.
void updateNetworkTotals(Servent& servent);

// The user's search: a Query of `query` to every link of `network` with TTL setting::MyTtl,
// made the session's search (whose hits alone are shown) and reported to `events`. Nothing
// goes out without a network (null) or for a text whose Query has no payload (one
// character). User-interface thread only.
void sendSearch(PeerNetwork* network, const Settings& settings, SearchSession& session,
                ServentEvents& events, const QueryInfo& query);

// True when the text has at least 3 different ASCII letters or digits and at most half as
// many other characters as letters and digits, plus 2: a search worth showing in the monitor.
bool looksLikeWords(const std::string& text);
// True when the two searches count as the same one for the monitor: equal length and fewer
// than 6 differences (ASCII case ignored) among their first 30 characters.
bool similarSearch(const std::string& entry, const std::string& text);

}  // namespace tessorin
