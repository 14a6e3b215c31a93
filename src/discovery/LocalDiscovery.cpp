/*
 * Publishes this servent over Avahi and keeps the table of neighbours whose announcements pass
 * judgeAnnouncement. One thread runs the poll loop and the Avahi callbacks with it, so the
 * Worker's own fields need no lock; the wanted port, the state and the table are shared with
 * callers under mutex_. A name goes from browsed into followed and waiting, then through a
 * resolver to resolved and consider, and from there into the table. generation_ rises once a
 * change of state or table has been made.
 */
#include "discovery/LocalDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include <chrono>
#include <deque>
#include <map>
#include <set>

namespace tessorin::discovery {

namespace {

// How long the worker waits before it asks again for a daemon or a bus that was not there.
constexpr int kRetryMs = 2000;

using SteadyClock = std::chrono::steady_clock;

}  // namespace

// Everything the worker thread alone touches.
struct LocalDiscovery::Worker {
    LocalDiscovery* owner = nullptr;
    AvahiSimplePoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    std::string serviceName;
    uint16_t port = 0;  // the port published, 0 for none
    // Starts at the clock's epoch, which now() has passed, so the first turn of run() connects at
    // once.
    SteadyClock::time_point retryAt{};

    // A name seen by the browser, as it came (the interface and protocol it came on).
    struct Seen {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name;
        std::string domain;
    };
    // The names followed now, keyed "interface/name/domain"; those waiting for a resolver;
    // the resolvers under way with the key each resolves.
    std::map<std::string, Seen> followed;
    std::deque<std::string> waiting;
    std::map<AvahiServiceResolver*, std::string> resolving;

    // The client goes first, because it works through the poll until it is freed.
    ~Worker() {
        dropClient();
        if (poll) avahi_simple_poll_free(poll);
    }

    void setState(DiscoveryState state) {
        {
            std::lock_guard<std::mutex> lock(owner->mutex_);
            // An unchanged state returns before generation_ moves. The mutex is not recursive, so
            // no caller may hold it here.
            if (owner->state_ == state) return;
            owner->state_ = state;
            if (state != DiscoveryState::Running) owner->table_.clear();
        }
        owner->generation_.fetch_add(1, std::memory_order_acq_rel);
    }

    // Frees what belongs to the client (their daemon went away) but the client itself.
    void dropObjects() {
        // The pointers are nulled and the containers emptied because the client may live on: when
        // the daemon returns, announce and browse build new objects on it.
        for (auto& [resolver, key] : resolving) avahi_service_resolver_free(resolver);
        resolving.clear();
        waiting.clear();
        followed.clear();
        if (browser) avahi_service_browser_free(browser);
        browser = nullptr;
        if (group) avahi_entry_group_free(group);
        group = nullptr;
        {
            std::lock_guard<std::mutex> lock(owner->mutex_);
            owner->table_.clear();
        }
        owner->generation_.fetch_add(1, std::memory_order_acq_rel);
    }

    void dropClient() {
        if (!client) return;
        // avahi_client_free also frees the objects still attached to the client, so they go first;
        // otherwise group, browser and resolving would keep dangling pointers.
        dropObjects();
        avahi_client_free(client);
        client = nullptr;
    }

    void connect() {
        int error = 0;
        // With AVAHI_CLIENT_NO_FAIL a missing daemon is no error: the client starts in the
        // connecting state and moves on when the daemon appears. The retry below is for other
        // failures, such as a missing bus.
        client = avahi_client_new(avahi_simple_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                  &Worker::clientChanged, this, &error);
        if (!client) {
            // The callback may have seen the client that avahi_client_new then freed.
            client = nullptr;
            setState(DiscoveryState::Connecting);
            retryAt = SteadyClock::now() + std::chrono::milliseconds(kRetryMs);
        }
    }

    // The announcement, on the port wanted now (none for 0).
    void announce() {
        // A port set before the client runs is not lost: clientChanged calls this again on
        // reaching the running state.
        if (!client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
        if (!group) group = avahi_entry_group_new(client, &Worker::groupChanged, this);
        if (!group) return;
        // The reset withdraws the old entry, so one group serves every port change; with port 0
        // nothing is added afterwards.
        avahi_entry_group_reset(group);
        if (port == 0) return;
        const std::string text = std::string(kIdentifierKey) + "=" + owner->identifier_;
        // A name already taken on this machine fails right here and is tried again under another,
        // up to 16 times. A clash found on the network comes later, through groupChanged.
        for (int attempt = 0; attempt < 16; ++attempt) {
            int result = avahi_entry_group_add_service(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
                serviceName.c_str(), kServiceType, nullptr, nullptr, port, text.c_str(), nullptr);
            if (result == AVAHI_ERR_COLLISION) {
                renameService();
                continue;
            }
            if (result == AVAHI_OK) avahi_entry_group_commit(group);
            return;
        }
    }

    void renameService() {
        char* other = avahi_alternative_service_name(serviceName.c_str());
        if (other) {
            serviceName = other;
            avahi_free(other);
        }
    }

    void browse() {
        if (browser) return;
        browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kServiceType,
                                            nullptr, static_cast<AvahiLookupFlags>(0),
                                            &Worker::browsed, this);
    }

    // Starts resolvers for waiting names while fewer than kMaxResolving run.
    void resolveWaiting() {
        // With ten names waiting and none being resolved, eight resolvers start and two names stay
        // queued until resolved or forget frees a slot. A name forgotten while it waited is
        // dropped by the lookup in followed.
        while (!waiting.empty() && resolving.size() < kMaxResolving) {
            std::string key = waiting.front();
            waiting.pop_front();
            auto found = followed.find(key);
            if (found == followed.end()) continue;
            const Seen& seen = found->second;
            AvahiServiceResolver* resolver = avahi_service_resolver_new(
                client, seen.interface, seen.protocol, seen.name.c_str(), kServiceType,
                seen.domain.c_str(), AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0),
                &Worker::resolved, this);
            if (resolver) resolving.emplace(resolver, key);
        }
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<Worker*>(data);
        // Called from inside avahi_client_new too, before it returned the client.
        if (!self->client) self->client = client;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->announce();
                self->browse();
                self->setState(DiscoveryState::Running);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name changes: the announcement is made again once running.
                if (self->group) avahi_entry_group_reset(self->group);
                break;
            case AVAHI_CLIENT_CONNECTING:
                // The daemon went away (or is not there yet): what it held is gone.
                self->dropObjects();
                self->setState(DiscoveryState::Connecting);
                break;
            case AVAHI_CLIENT_FAILURE:
                // The bus went away: a new client is made a little later.
                self->setState(DiscoveryState::Connecting);
                // The client is not freed inside its own callback; run() drops it once this time
                // has come.
                self->retryAt = SteadyClock::now() + std::chrono::milliseconds(kRetryMs);
                break;
        }
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<Worker*>(data);
        if (state != AVAHI_ENTRY_GROUP_COLLISION || group != self->group) return;
        // Renamed first, so that announce does not offer the same name again.
        self->renameService();
        self->announce();
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char*, const char* domain,
                        AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Worker*>(data);
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
        if (!name || !domain) return;
        // The interface is part of the key, so one servent seen on interfaces 2 and 3 is followed
        // under two keys, starting "2/" and "3/". The table then keeps only one of them, by
        // identifier.
        const std::string key = std::to_string(interface) + "/" + name + "/" + domain;
        if (event == AVAHI_BROWSER_REMOVE) {
            self->forget(key);
            return;
        }
        // A known key is not queued again, and a new one is not followed while 256 already are.
        if (self->followed.count(key) != 0 || self->followed.size() >= kMaxFollowedNames) return;
        self->followed.emplace(key, Seen{interface, protocol, name, domain});
        self->waiting.push_back(key);
        self->resolveWaiting();
    }

    void forget(const std::string& key) {
        // The name is taken back from each stage it may have reached. waiting is left alone, since
        // resolveWaiting skips keys no longer followed; a resolver under way is freed so that its
        // answer cannot put the neighbour back.
        if (followed.erase(key) == 0) return;
        for (auto i = resolving.begin(); i != resolving.end(); ++i) {
            if (i->second != key) continue;
            avahi_service_resolver_free(i->first);
            // The erase invalidates i, so the loop has to end here.
            resolving.erase(i);
            break;
        }
        bool removed = false;
        {
            std::lock_guard<std::mutex> lock(owner->mutex_);
            size_t before = owner->table_.size();
            owner->table_.remove(key);
            // A name that was never accepted leaves the size as it was, and then generation_ does
            // not move.
            removed = owner->table_.size() != before;
        }
        if (removed) owner->generation_.fetch_add(1, std::memory_order_acq_rel);
        resolveWaiting();
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*,
                         const char*, const AvahiAddress* address, uint16_t port,
                         AvahiStringList* text, AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Worker*>(data);
        auto found = self->resolving.find(resolver);
        if (found == self->resolving.end()) return;
        // Copied before the erase destroys the string. Erasing now also leaves the slot free for
        // resolveWaiting at the end.
        const std::string key = found->second;
        self->resolving.erase(found);
        if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET) {
            Announcement announcement;
            announcement.address = address->data.ipv4.address;
            announcement.port = port;
            // At most one entry more than allowed is read: enough to refuse the record.
            for (AvahiStringList* item = text; item != nullptr; item = item->next) {
                if (announcement.text.size() > kMaxTextEntries) break;
                announcement.text.emplace_back(reinterpret_cast<const char*>(item->text),
                                               item->size);
            }
            self->consider(key, announcement);
        }
        // One answer ends the resolver, whether found or failed. It is freed only after address
        // and text have been read.
        avahi_service_resolver_free(resolver);
        self->resolveWaiting();
    }

    void consider(const std::string& key, const Announcement& announcement) {
        std::string identifier;
        // The interfaces are read afresh for each announcement, so a network joined since start-up
        // counts.
        if (judgeAnnouncement(announcement, localNetworks(), owner->identifier_, identifier) !=
            Verdict::Accepted)
            return;
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(owner->mutex_);
            kept = owner->table_.put(
                key, Neighbour{identifier, announcement.address, announcement.port});
        }
        if (kept) owner->generation_.fetch_add(1, std::memory_order_acq_rel);
    }
};

LocalDiscovery::LocalDiscovery(std::string identifier)
    : identifier_(std::move(identifier)), worker_(std::make_unique<Worker>()) {
    // The worker is filled in before the thread starts, as the thread reads it without a lock. An
    // identifier beginning 00112233445566 gives the service name "tessorin 001122334455". Without
    // a poll no thread starts, and publish only records the port.
    worker_->owner = this;
    worker_->serviceName = "tessorin " + identifier_.substr(0, 12);
    worker_->poll = avahi_simple_poll_new();
    if (worker_->poll) thread_ = std::thread([this] { run(); });
}

LocalDiscovery::~LocalDiscovery() {
    // Set before the wake-up, so that the loop, roused from a poll that may have no timeout, finds
    // it at its next test.
    stopping_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        avahi_simple_poll_wakeup(worker_->poll);
        thread_.join();
    }
    // Freed here, while mutex_ and table_ still exist, because the Worker's clean-up can use both
    // through owner.
    worker_.reset();
}

void LocalDiscovery::publish(uint16_t port) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wantedPort_ == port) return;
        wantedPort_ = port;
        portChanged_ = true;
    }
    if (worker_->poll && thread_.joinable()) avahi_simple_poll_wakeup(worker_->poll);
}

DiscoveryState LocalDiscovery::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::vector<Neighbour> LocalDiscovery::neighbours() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.neighbours();
}

void LocalDiscovery::run() {
    Worker& worker = *worker_;
    while (!stopping_.load(std::memory_order_acquire)) {
        bool portChanged = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (portChanged_) {
                portChanged_ = false;
                // Only the latest wish counts: a port changed from 5 to 6 and back to 5 before
                // this turn compares equal, and nothing is announced again.
                portChanged = worker.port != wantedPort_;
                worker.port = wantedPort_;
            }
        }
        // Called after the lock is released, so state() and neighbours() do not wait for Avahi.
        if (portChanged) worker.announce();
        const auto now = SteadyClock::now();
        if (worker.client && avahi_client_get_state(worker.client) == AVAHI_CLIENT_FAILURE &&
            now >= worker.retryAt) {
            worker.dropClient();
        }
        if (!worker.client && now >= worker.retryAt) worker.connect();
        int timeout = -1;
        if (!worker.client || avahi_client_get_state(worker.client) == AVAHI_CLIENT_FAILURE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(worker.retryAt -
                                                                              SteadyClock::now());
            // The cast cuts to whole milliseconds, so 1 is added: 1.6 ms left gives 2, and the
            // poll does not time out just before retryAt. A time already past gives 1. With a
            // working client the timeout stays -1, and the poll sleeps until an event or a
            // wake-up.
            timeout = static_cast<int>(std::max<int64_t>(left.count(), 0) + 1);
        }
        if (avahi_simple_poll_iterate(worker.poll, timeout) != 0) break;
    }
    // The announcement is withdrawn with the client.
    worker.dropClient();
}

}  // namespace tessorin::discovery
