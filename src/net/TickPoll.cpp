/*
 * Gathers the sockets of one tick into a single poll(2) call and hands each result back to the
 * object that owns the socket. entries_ and owners_ grow in step, so an index means the same
 * socket in both. A round is clear, the adds, then poll, or an outside wait followed by deliver.
 */
#include "net/TickPoll.h"

#include "net/Connection.h"
#include "net/Listener.h"

namespace tessorin {

void TickPoll::clear() {
    entries_.clear();
    owners_.clear();
    readyCount_ = 0;
}

void TickPoll::add(Listener& listener) {
    if (listener.socket() < 0) return;
    entries_.push_back(pollfd{listener.socket(), POLLIN, 0});
    owners_.push_back(Owner{nullptr, &listener});
}

void TickPoll::add(Connection& connection) {
    if (connection.socket() < 0) return;
    short events = 0;
    switch (connection.state()) {
        case Connection::Connecting:
            // Writable when the connect has ended; readable bytes may already follow it.
            events = POLLOUT | POLLIN;
            break;
        case Connection::Connected:
        case Connection::Draining:
            // No POLLOUT here: a connected socket is usually writable, which would end a timed
            // wait at once.
            events = POLLIN;
            break;
        case Connection::Failed:
        case Connection::Resolving:
        case Connection::Closed:
            return;
    }
    entries_.push_back(pollfd{connection.socket(), events, 0});
    owners_.push_back(Owner{&connection, nullptr});
}

bool TickPoll::poll(int timeoutMs) {
    readyCount_ = 0;
    if (entries_.empty()) return true;
    for (pollfd& entry : entries_) entry.revents = 0;
    int ready = ::poll(entries_.data(), entries_.size(), timeoutMs);
    if (ready < 0) return false;  // EINTR too: every owner asks the system itself
    // Also after a timeout: the zero results tell the owners that nothing is ready.
    deliver(entries_.data());
    return true;
}

void TickPoll::deliver(const pollfd* results) {
    readyCount_ = 0;
    for (size_t i = 0; i < owners_.size(); ++i) {
        // Counts POLLERR and POLLHUP too, which poll(2) reports unasked.
        if (results[i].revents != 0) ++readyCount_;
        if (owners_[i].connection) owners_[i].connection->setReadiness(results[i].revents);
        if (owners_[i].listener) owners_[i].listener->setReadiness(results[i].revents);
    }
}

}  // namespace tessorin
