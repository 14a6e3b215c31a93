#include "net/TickPoll.h"

#include <sys/epoll.h>

#include <cerrno>

#include "net/Connection.h"
#include "net/Listener.h"

namespace tessorin {

namespace {

constexpr uint32_t kReportedEvents = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLPRI;

}  // namespace

void TickPoll::clear() {
    entries_.clear();
    owners_.clear();
    readyCount_ = 0;
    ++round_;
}

void TickPoll::add(Listener& listener) {
    if (listener.socket() < 0) return;
    addEntry(listener.socket(), POLLIN, &listener, listener.pollStamp_, Owner{nullptr, &listener});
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
            events = POLLIN;
            break;
        case Connection::Failed:
        case Connection::Resolving:
        case Connection::Closed:
            return;
    }
    addEntry(connection.socket(), events, &connection, connection.pollStamp_,
             Owner{&connection, nullptr});
}

void TickPoll::addEntry(int fd, short events, const void* owner, uint64_t& stamp, Owner who) {
    const auto entry = static_cast<uint32_t>(entries_.size());
    entries_.push_back(pollfd{fd, events, 0});
    owners_.push_back(who);
    if (setFailed_) return;
    if (static_cast<size_t>(fd) >= registrations_.size())
        registrations_.resize(static_cast<size_t>(fd) + 1);
    Registration& r = registrations_[static_cast<size_t>(fd)];
    // poll(2)'s and epoll's bits for these events are the same.
    const auto wanted = static_cast<uint32_t>(events);
    const bool current =
        r.registered && r.owner == owner && stamp != 0 && r.stamp == stamp && r.events == wanted;
    if (!current) {
        if (!set_) {
            set_.reset(::epoll_create1(EPOLL_CLOEXEC));
            if (!set_) {
                setFailed_ = true;
                return;
            }
        }
        epoll_event event{};
        event.events = wanted;
        event.data.fd = fd;
        // The table may be out of date: a descriptor closed since leaves the set by itself,
        // and its number may now be another socket's.
        int op = r.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        int result = ::epoll_ctl(set_.get(), op, fd, &event);
        if (result != 0 && errno == ENOENT)
            result = ::epoll_ctl(set_.get(), EPOLL_CTL_ADD, fd, &event);
        if (result != 0 && errno == EEXIST)
            result = ::epoll_ctl(set_.get(), EPOLL_CTL_MOD, fd, &event);
        if (result != 0) {
            setFailed_ = true;
            return;
        }
        if (!r.registered) registered_.push_back(fd);
        r.registered = true;
        r.owner = owner;
        r.events = wanted;
        r.stamp = stamp = ++stamps_;
    }
    r.round = round_;
    r.entry = entry;
}

bool TickPoll::sync() {
    if (setFailed_ || !set_) return false;
    for (size_t i = 0; i < registered_.size();) {
        const int fd = registered_[i];
        Registration& r = registrations_[static_cast<size_t>(fd)];
        if (r.round == round_) {
            ++i;
            continue;
        }
        // Left out of this round: out of the set (a closed descriptor has left it already).
        ::epoll_ctl(set_.get(), EPOLL_CTL_DEL, fd, nullptr);
        r = Registration{};
        registered_[i] = registered_.back();
        registered_.pop_back();
    }
    return true;
}

int TickPoll::waitDescriptor() {
    if (entries_.empty() || !sync()) return -1;
    return set_.get();
}

bool TickPoll::pollEach(int timeoutMs) {
    for (pollfd& entry : entries_) entry.revents = 0;
    int ready = ::poll(entries_.data(), entries_.size(), timeoutMs);
    if (ready < 0) return false;  // EINTR too: every owner asks the system itself
    deliver(entries_.data());
    for (pollfd& entry : entries_) entry.revents = 0;
    return true;
}

bool TickPoll::poll(int timeoutMs) {
    readyCount_ = 0;
    if (entries_.empty()) return true;
    if (!sync()) return pollEach(timeoutMs);
    results_.assign(entries_.begin(), entries_.end());
    // Room for every entry, so one call reports all that are ready (a level-triggered set
    // would hand the same ones out again to a second call).
    if (events_.size() < entries_.size()) events_.resize(entries_.size());
    const int ready =
        ::epoll_wait(set_.get(), events_.data(), static_cast<int>(entries_.size()), timeoutMs);
    if (ready < 0) return false;  // EINTR too: every owner asks the system itself
    for (int i = 0; i < ready; ++i) {
        const epoll_event& event = events_[static_cast<size_t>(i)];
        const int fd = event.data.fd;
        if (fd < 0 || static_cast<size_t>(fd) >= registrations_.size()) continue;
        const Registration& r = registrations_[static_cast<size_t>(fd)];
        if (r.round != round_ || r.entry >= results_.size() || results_[r.entry].fd != fd) continue;
        results_[r.entry].revents = static_cast<short>(event.events & kReportedEvents);
    }
    deliver(results_.data());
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

void TickPoll::deliverNone() {
    readyCount_ = 0;
    for (const Owner& owner : owners_) {
        if (owner.connection) owner.connection->setReadiness(0);
        if (owner.listener) owner.listener->setReadiness(0);
    }
}

}  // namespace tessorin
