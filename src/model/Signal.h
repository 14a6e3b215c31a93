#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace tessorin {

namespace detail {

// What a subscription needs of the signal it came from.
class SubscriberList {
  public:
    virtual void unsubscribe(uint64_t id) = 0;
    virtual bool holds(uint64_t id) const = 0;

  protected:
    ~SubscriberList() = default;
};

}  // namespace detail

// One subscriber's hold on a signal: the subscription ends when this is destroyed, reset or
// assigned over, so a subscriber that keeps it as a member stops hearing when it goes.
// Move-only. It may outlive its signal; then it ends nothing. User-interface thread only.
class [[nodiscard]] Subscription {
  public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept
        : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            list_ = std::move(other.list_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Ends the subscription now: the subscriber is not called again, not even later in a
    // notification that is running.
    void reset() {
        if (std::shared_ptr<detail::SubscriberList> list = list_.lock()) list->unsubscribe(id_);
        list_.reset();
        id_ = 0;
    }
    // Whether the subscriber would still be called: not reset, and its signal alive.
    bool active() const {
        std::shared_ptr<detail::SubscriberList> list = list_.lock();
        return list && list->holds(id_);
    }

  private:
    template <typename... Args>
    friend class Signal;
    Subscription(std::weak_ptr<detail::SubscriberList> list, uint64_t id)
        : list_(std::move(list)), id_(id) {}

    std::weak_ptr<detail::SubscriberList> list_;
    uint64_t id_ = 0;
};

// A change report with any number of subscribers, called synchronously in the order they
// subscribed, on the user-interface thread, after the change. The object that owns the
// signal raises it (notify); anybody holding it, even as const, may subscribe: observing
// changes nothing.
//
// During a notification: a subscriber that subscribes another (or itself again) is heard
// from the next notification on; one that ends a subscription (its own or another's) stops
// that subscriber at once, also in the notification that runs; one that destroys the signal
// ends the notification after its own call (nobody else is called). A subscriber may raise
// the same signal again; the inner notification reaches every subscriber still subscribed.
// Without subscribers a notification costs one test.
template <typename... Args>
class Signal {
  public:
    using Slot = std::function<void(Args...)>;

    Signal() = default;
    // Subscriptions hold on to the signal they came from, which therefore does not move.
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal() {
        if (list_) list_->close();
    }

    Subscription subscribe(Slot slot) const {
        if (!list_) list_ = std::make_shared<List>();
        const uint64_t id = ++list_->lastId;
        list_->entries.push_back(Entry{id, std::move(slot)});
        return Subscription(list_, id);
    }

    void notify(Args... args) {
        if (!list_ || list_->entries.empty()) return;
        // Kept alive for the loop even when a subscriber destroys the signal.
        std::shared_ptr<List> list = list_;
        list->notify(args...);
    }

    size_t subscriberCount() const {
        size_t count = 0;
        if (list_) {
            for (const Entry& entry : list_->entries) count += entry.id != 0 ? 1 : 0;
        }
        return count;
    }

  private:
    struct Entry {
        uint64_t id;  // 0 once the subscription ended
        Slot slot;
    };

    struct List final : detail::SubscriberList {
        // A deque: an entry added during a notification does not move the one running.
        std::deque<Entry> entries;
        uint64_t lastId = 0;
        int depth = 0;        // notifications running
        bool ended = false;   // an entry ended while one ran; removed after the outermost
        bool closed = false;  // the signal is gone

        void unsubscribe(uint64_t id) override {
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->id != id) continue;
                if (depth > 0) {
                    // Its slot may be the one running: it stays until the notifications end.
                    it->id = 0;
                    ended = true;
                } else {
                    entries.erase(it);
                }
                return;
            }
        }

        bool holds(uint64_t id) const override {
            if (closed || id == 0) return false;
            for (const Entry& entry : entries) {
                if (entry.id == id) return true;
            }
            return false;
        }

        void close() {
            closed = true;
            if (depth == 0) entries.clear();
        }

        void notify(Args&... args) {
            ++depth;
            // Subscribers added from here on hear the next notification.
            const size_t count = entries.size();
            for (size_t i = 0; i < count && !closed; ++i) {
                if (entries[i].id != 0) entries[i].slot(args...);
            }
            if (--depth == 0 && ended) {
                ended = false;
                std::erase_if(entries, [](const Entry& entry) { return entry.id == 0; });
            }
        }
    };

    mutable std::shared_ptr<List> list_;
};

}  // namespace tessorin
