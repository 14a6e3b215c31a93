#pragma once
#include <cstdint>
#include <string>

namespace tessorin {

class ConnectMediator;
class Connection;
struct Guid;
class Listener;
class PeerNetwork;
class PushDials;
class SearchResults;
class SearchSession;
class ServentEvents;
class Settings;
class SharedFileDatabase;
class TextField;
class TextList;
struct MessageRecord;
struct NetStats;
struct QueryInfo;

// What answering the network's requests uses of the servent: a Ping with a Pong, a Query with
// the shared files' hits and the search monitor, a Push for this servent with a "GIV"
// connection. The Servent implements it.
class AnswerMediator {
  public:
    // The peer network, the waiting connections a "GIV" joins, the clock, the values in
    // effect; the resolver the "GIV" is dialled through.
    virtual ConnectMediator& connects() = 0;
    // Null before start-up and after shut-down: nothing is shared then.
    virtual SharedFileDatabase* database() const = 0;
    virtual const Guid& clientId() const = 0;
    // The port announced in Pongs and hits; none while not listening (null).
    virtual Listener* listener() const = 0;
    virtual PushDials& pushDials() = 0;
    // One more local search, or a dropped message (kStatLocalSearches, kStatMessagesDropped):
    // its counter and its field.
    virtual void countMessage(uint32_t statisticsFlag) = 0;
    // Passing searches, newest first.
    virtual TextList& monitorList() = 0;
    // The address Pongs and hits announce for a request that came on `source`.
    virtual uint32_t announcedAddress(const Connection* source) const = 0;

  protected:
    ~AnswerMediator() = default;
};

// What the replies to this servent's own requests use: the Pongs of the last Update ping,
// counted into the ping totals with their hosts offered, and the hits of the last search.
class ReplyMediator {
  public:
    // The ping session, the peer network, the clock, the values in effect; the host catcher
    // the Pongs' hosts are offered to.
    virtual ConnectMediator& connects() = 0;
    virtual SharedFileDatabase* database() const = 0;
    // The ping totals (hosts, files, kilobytes).
    virtual NetStats& stats() = 0;
    // The ping totals changed: their panel is drawn again.
    virtual void pingTotalsChanged() = 0;
    // The last search the user sent, whose hits alone are shown.
    virtual SearchSession& lastSearch() = 0;
    virtual SearchResults& searchResults() = 0;
    // The search view's status line ("%d item(s) found...").
    virtual TextField& searchStatus() = 0;

  protected:
    ~ReplyMediator() = default;
};

// Acts on a message that concerns this servent (the peer network's local handler): answers a
// Ping with a Pong, counts the Pongs of the last Update ping and offers their hosts, answers
// a Push for this servent with a "GIV" connection in pendingConnections, feeds the search
// monitor, answers a Query from the shared files and lists the hits of the current search.
// Reads the record and its payload but neither keeps nor releases them. `source` is the
// connection the message came in on (may be null: the local address is then 0).
// User-interface thread only, from inside PeerNetwork::pump.
void handleLocalMessage(AnswerMediator& answers, ReplyMediator& replies,
                        const MessageRecord& message, PeerNetwork& network, Connection* source);
// The Update (the main window's button, "Get more", and the deferred action after a new
// link): restarts the ping totals with this servent alone, pings every
// link with TTL setting::MyTtl and keeps the Ping's GUID in the ping session. User-interface thread
// only.
void updateNetworkTotals(ReplyMediator& servent);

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
