#pragma once
#include <poll.h>
#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/UniqueFd.h"

namespace tessorin {

class Connection;
class Listener;

// One readiness test over every socket a tick serves, instead of a receive call, an accept or
// a poll per socket: each socket's result is handed to its Connection or Listener, whose next
// poll() or hasWaiting() uses it instead of asking the system. A result is used once;
// anything polled again in the same tick asks the system, as it would without this.
//
// The sockets stay registered with the system between ticks (an epoll set), so a tick costs
// the system the sockets that are ready, not every socket: a socket is registered again only
// when its owner, its socket or the events it waits for changed (each owner carries the stamp
// of its registration, and a new socket starts without one), and one left out of a tick's
// entries is removed from the set before the next test. Should the set fail, the entries are
// tested with one poll(2) instead, as before.
//
// The entries point at their owners only between add() and deliver(): nothing may close or
// destroy them in between (fill, poll and deliver together, or let a front end wait on
// waitDescriptor() or entries() and deliver at once). User-interface thread only.
class TickPoll {
  public:
    TickPoll() = default;
    TickPoll(const TickPoll&) = delete;
    TickPoll& operator=(const TickPoll&) = delete;

    // Forgets the entries; the storage and the registrations are kept, so a steady tick
    // allocates nothing and registers nothing.
    void clear();
    // The listening socket, for a connection waiting to be accepted; nothing without a socket.
    void add(Listener& listener);
    // A connection that is establishing (until writable) or established (until readable);
    // one without a socket, or still resolving its host, or ended, is not added: its next
    // poll asks the system as before.
    void add(Connection& connection);

    // The entries, in the order added (revents 0), for a caller that waits on them together
    // with its own.
    const pollfd* entries() const { return entries_.data(); }
    size_t size() const { return entries_.size(); }
    // A descriptor that is readable when some entry is ready, for a caller that waits on it
    // beside its own instead of on every entry; -1 when there is none (then wait on
    // entries()). After a wait on it that found it not readable, deliverNone() hands the
    // results over.
    int waitDescriptor();

    // One test of the entries, waiting at most `timeoutMs` (0: not at all), then the results
    // are delivered; false when the test failed, in which case nothing is handed over.
    bool poll(int timeoutMs);
    // Hands each owner the result at its index in `results` (size() entries, as entries()
    // after a poll over them).
    void deliver(const pollfd* results);
    // Hands every owner the result "not ready".
    void deliverNone();
    // How many of the results last delivered showed their socket ready.
    size_t readyCount() const { return readyCount_; }

  private:
    struct Owner {
        Connection* connection = nullptr;
        Listener* listener = nullptr;
    };
    // What the set holds for one descriptor number.
    struct Registration {
        const void* owner = nullptr;
        uint64_t stamp = 0;
        uint32_t events = 0;
        uint64_t round = 0;  // the last round whose entries held it
        uint32_t entry = 0;  // its index among that round's entries
        bool registered = false;
    };
    void addEntry(int fd, short events, const void* owner, uint64_t& stamp, Owner who);
    // Removes what the entries no longer hold; false when the set cannot be used.
    bool sync();
    bool pollEach(int timeoutMs);

    std::vector<pollfd> entries_;
    std::vector<Owner> owners_;
    size_t readyCount_ = 0;

    UniqueFd set_;
    bool setFailed_ = false;  // the set could not be made or a registration failed
    uint64_t round_ = 1;
    uint64_t stamps_ = 0;
    std::vector<Registration> registrations_;  // by descriptor number
    std::vector<int> registered_;              // the descriptors registered
    std::vector<pollfd> results_;
    std::vector<epoll_event> events_;
};

}  // namespace tessorin
