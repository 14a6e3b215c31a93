#pragma once
#include <cstddef>
#include <memory>

#include "model/OwnedList.h"
#include "net/Connection.h"
#include "peer/PeerList.h"

namespace tessorin {

// The registry of connections that are not peer links (yet): accepted connections waiting
// for their first line, and this servent's own connection attempts waiting for the handshake's
// answer; and the connections list of the network view (peers, attempts, refused attempts).
// Links themselves belong to the peer network. User-interface thread only.
class Connections {
  public:
    Connections() = default;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Accepted connections whose first line has not been classified, oldest first.
    const OwnedList<Connection>& pending() const { return pending_; }
    Connection* addPending(std::unique_ptr<Connection> connection) {
        return pending_.append(std::move(connection));
    }
    // Hands the connection at `index` on (to a link or a transfer); the next moves in.
    std::unique_ptr<Connection> takePending(size_t index) { return pending_.release(index); }
    // Closes and destroys the connection at `index`; the next moves in.
    void closePending(size_t index) { pending_.erase(index); }

    // Outgoing handshakes, in the order they were started.
    const OwnedList<Connection>& attempts() const { return attempts_; }
    Connection* addAttempt(std::unique_ptr<Connection> connection) {
        return attempts_.append(std::move(connection));
    }
    std::unique_ptr<Connection> takeAttempt(size_t index) { return attempts_.release(index); }
    void endAttempt(size_t index) { attempts_.erase(index); }

    // The connections list: host, direction and state of each peer and attempt, top first.
    PeerList& list() { return list_; }
    const PeerList& list() const { return list_; }

    // Closes every waiting connection and attempt.
    void closeAll() {
        pending_.clear();
        attempts_.clear();
    }

  private:
    OwnedList<Connection> pending_;
    OwnedList<Connection> attempts_;
    PeerList list_;
};

}  // namespace tessorin
