#pragma once
#include "servent/StatusFields.h"

namespace tessorin {

class ConnectMediator;
class PeerNetwork;
class ReplyMediator;
class SearchResults;
class Settings;
class SharedFileDatabase;
class TextField;
class Transfers;
struct QueryInfo;
namespace platform {
class FileSystem;
}

// What the views use of the servent beyond their lists: each view gets the few calls it makes.
// The Servent implements them.

// The configuration view: the settings it loads and stores, the scan and port labels, the
// shared files it rescans, the network whose highest TTL it sets, the listener, local
// discovery and port mapping it turns on and off.
class ConfigMediator {
  public:
    virtual Settings& settings() = 0;
    virtual StatusFields& fields() = 0;
    // Null before start-up and after shut-down.
    virtual SharedFileDatabase* database() const = 0;
    virtual PeerNetwork* peerNetwork() const = 0;
    // Closes the listener and listens again on the port the settings name ("port"), showing
    // the outcome in fields().portStatus.
    virtual void listenAgain() = 0;
    virtual bool localDiscoveryEnabled() const = 0;
    virtual void enableLocalDiscovery(bool on) = 0;
    virtual bool portMappingEnabled() const = 0;
    virtual void enablePortMapping(bool on) = 0;

  protected:
    ~ConfigMediator() = default;
};

// The tessorinNet view: its counters and settings, the host catcher and the connections it
// dials and closes, and the Update.
class NetworkMediator {
  public:
    virtual Settings& settings() = 0;
    virtual StatusFields& fields() = 0;
    virtual ConnectMediator& connects() = 0;
    // What the Update ("Get more") restarts: updateNetworkTotals.
    virtual ReplyMediator& replies() = 0;

  protected:
    ~NetworkMediator() = default;
};

// The search view: its settings, the results and the status line, the downloads it queues
// results to, the playlist it writes, and the search it sends.
class SearchMediator {
  public:
    virtual Settings& settings() = 0;
    virtual SearchResults& searchResults() = 0;
    virtual TextField& searchStatus() = 0;
    virtual Transfers& transfers() = 0;
    virtual platform::FileSystem& files() const = 0;
    // The user's search: the results of the last one go, the Query goes out to every link
    // (sendSearch) and the status line says "Searching...".
    virtual void startSearch(const QueryInfo& query) = 0;
    // The file at `path` (`identity`) is one a download in parts has not finished: the part
    // map still describes it, whatever its size.
    virtual bool partsPending(const std::string& path, const platform::FileIdentity& identity) = 0;

  protected:
    ~SearchMediator() = default;
};

}  // namespace tessorin
