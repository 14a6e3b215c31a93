// The one way the core reports changes: a signal with several subscribers, each holding a
// subscription that ends with its scope, and the edges of a notification that changes who
// listens while it runs.
#include "model/Signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessorin {
namespace {

TEST(Signal, EverySubscriberHearsInOrderUntilItsSubscriptionEnds) {
    Signal<int> signal;
    signal.notify(1);  // nobody listens: nothing happens
    std::vector<std::string> heard;
    Subscription a = signal.subscribe([&](int v) { heard.push_back("a" + std::to_string(v)); });
    std::optional<Subscription> b =
        signal.subscribe([&](int v) { heard.push_back("b" + std::to_string(v)); });
    Subscription c = signal.subscribe([&](int v) { heard.push_back("c" + std::to_string(v)); });
    EXPECT_EQ(signal.subscriberCount(), 3u);
    signal.notify(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "c1"}));

    heard.clear();
    b.reset();  // its scope ends
    Subscription moved = std::move(a);
    EXPECT_FALSE(a.active());  // NOLINT: a moved-from subscription holds nothing
    EXPECT_TRUE(moved.active());
    signal.notify(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"a2", "c2"}));

    heard.clear();
    c.reset();
    c.reset();  // twice is harmless
    moved = Subscription();
    signal.notify(3);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(signal.subscriberCount(), 0u);
}

TEST(Signal, ChangesOfTheSubscribersDuringANotification) {
    struct Case {
        const char* name;
        // What the first subscriber does while the notification runs.
        enum class Act { EndItself, EndTheNext, SubscribeAnother, NotifyAgain } act;
        std::vector<std::string> first;   // heard in the first notification
        std::vector<std::string> second;  // heard in the next one
    };
    const Case cases[] = {
        {"ending itself: the others still hear", Case::Act::EndItself, {"1a", "1b"}, {"2b"}},
        {"ending the next: it hears no more", Case::Act::EndTheNext, {"1a"}, {"2a"}},
        {"a new subscriber: from the next one on",
         Case::Act::SubscribeAnother,
         {"1a", "1b"},
         {"2a", "2b", "2new"}},
        {"notifying again: everyone hears both, inner first",
         Case::Act::NotifyAgain,
         {"1a", "9a", "9b", "1b"},
         {"2a", "2b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal<int> signal;
        std::vector<std::string> heard;
        Subscription a, b, added;
        bool acted = false;
        a = signal.subscribe([&](int v) {
            heard.push_back(std::to_string(v) + "a");
            if (acted) return;
            acted = true;
            switch (c.act) {
                case Case::Act::EndItself:
                    a.reset();
                    break;
                case Case::Act::EndTheNext:
                    b.reset();
                    break;
                case Case::Act::SubscribeAnother:
                    added = signal.subscribe(
                        [&](int w) { heard.push_back(std::to_string(w) + "new"); });
                    break;
                case Case::Act::NotifyAgain:
                    signal.notify(9);
                    break;
            }
        });
        b = signal.subscribe([&](int v) { heard.push_back(std::to_string(v) + "b"); });
        signal.notify(1);
        EXPECT_EQ(heard, c.first);
        heard.clear();
        signal.notify(2);
        EXPECT_EQ(heard, c.second);
    }
}

TEST(Signal, ASignalDestroyedWhileItNotifiesStopsThereAndItsSubscriptionsOutliveIt) {
    auto signal = std::make_unique<Signal<const std::string&>>();
    std::vector<std::string> heard;
    Subscription first = signal->subscribe([&](const std::string& text) {
        heard.push_back("first " + text);
        signal.reset();  // the owner of the signal goes, as a dialog destroyed by a command
    });
    Subscription second =
        signal->subscribe([&](const std::string& text) { heard.push_back("second " + text); });
    signal->notify("x");
    EXPECT_EQ(heard, (std::vector<std::string>{"first x"}));
    EXPECT_FALSE(first.active());
    EXPECT_FALSE(second.active());
    first.reset();  // ending a subscription of a signal that is gone is harmless

    // And a signal that simply goes before its subscribers.
    std::optional<Signal<>> plain;
    plain.emplace();
    int calls = 0;
    Subscription kept = plain->subscribe([&] { ++calls; });
    plain->notify();
    plain.reset();
    EXPECT_FALSE(kept.active());
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tessorin
