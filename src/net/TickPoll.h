#pragma once
#include <poll.h>

#include <cstddef>
#include <vector>

namespace tessorin {

class Connection;
class Listener;

// One poll(2) over every socket a tick serves, instead of a receive call, an accept or a
// poll per socket: each socket's result is handed to its Connection or Listener, whose next
// poll() or hasWaiting() uses it instead of asking the system. An idle tick thus makes one
// system call for all its sockets. A result is used once; anything polled again in the same
// tick asks the system, as it would without this.
//
// The entries point at their owners only between add() and deliver(): nothing may close or
// destroy them in between (fill, poll and deliver together, or let a front end wait on
// entries() and deliver at once). User-interface thread only.
class TickPoll {
  public:
    // Forgets the entries; the storage is kept, so a steady tick allocates nothing.
    void clear();
    // The listening socket, for a connection waiting to be accepted; nothing without a socket.
    void add(Listener& listener);
    // A connection that is establishing (until writable) or established (until readable);
    // one without a socket, or still resolving its host, or ended, is not added: its next
    // poll asks the system as before.
    void add(Connection& connection);

    // The entries, in the order added, for a caller that waits on them together with its own.
    const pollfd* entries() const { return entries_.data(); }
    size_t size() const { return entries_.size(); }

    // One poll over the entries, waiting at most `timeoutMs` (0: not at all), then deliver();
    // false when the poll failed, in which case nothing is handed over.
    bool poll(int timeoutMs);
    // Hands each owner the result at its index in `results` (size() entries, as entries()
    // after a poll over them).
    void deliver(const pollfd* results);
    // How many of the results last delivered showed their socket ready.
    size_t readyCount() const { return readyCount_; }

  private:
    struct Owner {
        Connection* connection = nullptr;
        Listener* listener = nullptr;
    };
    std::vector<pollfd> entries_;
    std::vector<Owner> owners_;
    size_t readyCount_ = 0;
};

}  // namespace tessorin
