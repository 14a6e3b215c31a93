/*
 * These tests drive a HostResolver through a scripted lookup and a hand-set clock, so that
 * answers, delays and ages are chosen by the test. A first request returns 1 and leaves the name
 * in a slot for a background pass; later requests poll that slot until it gives 0 with an address,
 * or -1 for failure. Answers, and a hold where a name must stay pending, are set before the
 * request that needs them. Clock and script are declared before the resolver and so outlive it.
 * The final test uses the system's own lookup instead.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedLookup.h"
#include "net/HostResolver.h"
#include "platform/Clock.h"
#include "support/NetLoopback.h"

namespace tessorin {
namespace {

using namespace test;
using namespace test::net;

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
// Put in the output before a call; finding it there afterwards shows that a pending or failed
// lookup wrote nothing.
constexpr uint32_t kUntouched = 0x01020304u;

// Asks until the answer is no longer "pending"; returns the last answer (1 when time ran out).
int32_t lookupUntilDone(HostResolver& resolver, const std::string& name, uint32_t& address) {
    int32_t result = 1;
    // Each poll is a real request: it can start a pass and refreshes the time of a finished name,
    // so polling also affects which name is replaced later.
    waitFor([&] {
        result = resolver.lookup(name, address);
        return result != 1;
    });
    return result;
}

std::string nameOf(int i) {
    return "host" + std::to_string(i) + ".test";
}

TEST(HostResolver, FirstLookupIsPendingThenTheAddressIsKnown) {
    ManualClock clock;
    ScriptedLookup script;
    script.answer("peer.test", ScriptedLookup::loopback(7));
    HostResolver resolver(32, clock, script.function());

    uint32_t address = kUntouched;
    EXPECT_EQ(resolver.lookup("peer.test", address), 1);
    EXPECT_EQ(address, kUntouched);
    EXPECT_EQ(lookupUntilDone(resolver, "peer.test", address), 0);
    EXPECT_EQ(address, ScriptedLookup::loopback(7));
    // One entry despite the repeated polling: asking for a pending name does not look it up again.
    EXPECT_EQ(script.asked(), std::vector<std::string>{"peer.test"});
}

TEST(HostResolver, SameNameInAnotherCaseUsesOneSlotAndOneLookup) {
    ManualClock clock;
    ScriptedLookup script;
    script.answer("Peer.Test", ScriptedLookup::loopback(9));
    // Must come before the first request. Were the lookup free to finish, "other.test" could
    // replace the finished name and return 1 instead of -1.
    script.hold();
    // One slot: a second name would find no room while the first is pending.
    HostResolver resolver(1, clock, script.function());

    uint32_t address = kUntouched;
    EXPECT_EQ(resolver.lookup("Peer.Test", address), 1);
    EXPECT_EQ(resolver.lookup("PEER.TEST", address), 1);
    EXPECT_EQ(resolver.lookup("other.test", address), -1);
    script.release();
    EXPECT_EQ(lookupUntilDone(resolver, "peer.test", address), 0);
    EXPECT_EQ(address, ScriptedLookup::loopback(9));
    EXPECT_EQ(resolver.lookup("pEER.tEST", address), 0);
    // The lookup receives the spelling of the first request, not that of later ones.
    EXPECT_EQ(script.asked(), std::vector<std::string>{"Peer.Test"});
    // Only ASCII letters fold, and the whole name must match.
    EXPECT_EQ(resolver.lookup("peer.tes", address), 1);
}

TEST(HostResolver, FailedNameIsRememberedAndKeptWhileAskedFor) {
    ManualClock clock(1000, 100);
    ScriptedLookup script;
    script.answer("good.test", ScriptedLookup::loopback(2));
    script.answer("new.test", ScriptedLookup::loopback(3));
    HostResolver resolver(2, clock, script.function());

    uint32_t address = kUntouched;
    // No answer is scripted for this name, which makes its lookup fail.
    EXPECT_EQ(lookupUntilDone(resolver, "bad.test", address), -1);
    EXPECT_EQ(address, kUntouched);
    clock.setSeconds(200);
    EXPECT_EQ(lookupUntilDone(resolver, "good.test", address), 0);
    // Asking for the failed name again fails at once and makes it the more recent one.
    clock.setSeconds(300);
    // Now "bad.test" was last asked at 300 and "good.test" at 200, so with both slots taken
    // "new.test" replaces "good.test" at 400.
    EXPECT_EQ(resolver.lookup("bad.test", address), -1);
    EXPECT_EQ(resolver.lookup("BAD.TEST", address), -1);

    clock.setSeconds(400);
    EXPECT_EQ(lookupUntilDone(resolver, "new.test", address), 0);
    EXPECT_EQ(address, ScriptedLookup::loopback(3));
    EXPECT_EQ(resolver.lookup("bad.test", address), -1);
    // Checked before "good.test" is asked for again, because that request puts a fourth lookup
    // under way.
    EXPECT_EQ(script.asked(), (std::vector<std::string>{"bad.test", "good.test", "new.test"}));
    EXPECT_EQ(resolver.lookup("good.test", address), 1);  // it was the one replaced
}

struct EvictionCase {
    const char* name;
    std::vector<int64_t> askedAt;  // the time each of the 32 names was last asked
    // Index of both the name and its slot, since the names are first asked in index order and fill
    // the slots that way.
    int evicted;
};

TEST(HostResolver, ThirtyThirdNameReplacesTheFinishedNameAskedLeastRecently) {
    auto times = [](auto f) {
        std::vector<int64_t> out;
        for (int i = 0; i < 32; ++i) out.push_back(f(i));
        return out;
    };
    // The lowest time loses. In reverse order slot 31 has 600 - 31 = 569, the minimum; when the
    // first is asked again at 900, slot 1 with 501 becomes the oldest.
    const std::vector<EvictionCase> cases = {
        {"all asked at the same time: the first slot", times([](int) { return 500; }), 0},
        {"asked in slot order", times([](int i) { return 500 + i; }), 0},
        {"asked in reverse order", times([](int i) { return 600 - i; }), 31},
        {"the first asked again later", times([](int i) { return i == 0 ? 900 : 500 + i; }), 1},
        {"two equally old: the lower slot",
         times([](int i) { return i == 9 || i == 5 ? 400 : 500; }), 5},
    };
    for (const EvictionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(1000, 100);
        ScriptedLookup script;
        for (int i = 0; i < 33; ++i) script.answer(nameOf(i), ScriptedLookup::loopback(i + 1));
        HostResolver resolver(32, clock, script.function());
        uint32_t address = 0;
        for (int i = 0; i < 32; ++i) ASSERT_EQ(resolver.lookup(nameOf(i), address), 1);
        // All must finish first, as a pending name cannot be replaced.
        for (int i = 0; i < 32; ++i) ASSERT_EQ(lookupUntilDone(resolver, nameOf(i), address), 0);
        // Every finished lookup refreshes the name's time; set each one as the case says.
        for (int i = 0; i < 32; ++i) {
            // The reverse case moves the clock backwards, from 600 to 569, so a slot must keep the
            // time of its latest request as given.
            clock.setSeconds(c.askedAt[static_cast<size_t>(i)]);
            ASSERT_EQ(resolver.lookup(nameOf(i), address), 0);
        }

        clock.setSeconds(1000);
        EXPECT_EQ(resolver.lookup(nameOf(32), address), 1);
        EXPECT_EQ(lookupUntilDone(resolver, nameOf(32), address), 0);
        EXPECT_EQ(address, ScriptedLookup::loopback(33));
        for (int i = 0; i < 32; ++i) {
            // Asking for the replaced name here would take a slot from one of the names still to
            // be checked.
            if (i == c.evicted) continue;
            EXPECT_EQ(resolver.lookup(nameOf(i), address), 0) << nameOf(i);
            EXPECT_EQ(address, ScriptedLookup::loopback(i + 1));
        }
        EXPECT_EQ(script.asked().size(), 33u);
        // Pending rather than 0 shows that the old answer is gone.
        EXPECT_EQ(resolver.lookup(nameOf(c.evicted), address), 1);
    }
}

TEST(HostResolver, ThirtyThirdNameFailsWhileEverySlotIsPending) {
    ManualClock clock;
    ScriptedLookup script;
    script.hold();
    HostResolver resolver(32, clock, script.function());
    uint32_t address = kUntouched;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(resolver.lookup(nameOf(i), address), 1);
    ASSERT_TRUE(script.waitStarted(1));
    EXPECT_EQ(resolver.lookup(nameOf(32), address), -1);
    EXPECT_EQ(resolver.lookup(nameOf(32), address), -1);
    EXPECT_EQ(resolver.lookup(nameOf(31), address), 1);  // known names are still pending
    EXPECT_EQ(address, kUntouched);
    // Destroying the resolver waits for the lookup in progress, so the hold has to end before the
    // scope does.
    script.release();
}

struct BadNameCase {
    const char* name;
    std::string host;
};

TEST(HostResolver, NamesTheSlotsCannotHoldFailAtOnce) {
    // The explicit length 10 (4 + 1 + 5) keeps the bytes after the zero, which a plain literal
    // would drop.
    const std::vector<BadNameCase> cases = {
        {"empty", ""},
        {"256 characters", std::string(256, 'a')},
        {"a zero byte", std::string("peer\0.test", 10)},
    };
    ManualClock clock;
    ScriptedLookup script;
    HostResolver resolver(32, clock, script.function());
    for (const BadNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t address = kUntouched;
        EXPECT_EQ(resolver.lookup(c.host, address), -1);
        EXPECT_EQ(address, kUntouched);
    }
    uint32_t address = 0;
    // 255 characters is the longest name accepted. The upper-case request finds the same slot, and
    // the result is -1 because nothing is scripted for it.
    EXPECT_EQ(resolver.lookup(std::string(255, 'a'), address), 1);
    EXPECT_EQ(lookupUntilDone(resolver, std::string(255, 'A'), address), -1);
    EXPECT_EQ(script.asked(), std::vector<std::string>{std::string(255, 'a')});
}

TEST(HostResolver, NameAddedBehindARunningPassWaitsForTheNextPass) {
    ManualClock clock(1000, 100);
    ScriptedLookup script;
    script.answer("a.test", ScriptedLookup::loopback(1));
    script.answer("b.test", ScriptedLookup::loopback(2));
    script.answer("c.test", ScriptedLookup::loopback(3));
    HostResolver resolver(2, clock, script.function());
    uint32_t address = 0;
    ASSERT_EQ(lookupUntilDone(resolver, "a.test", address), 0);

    // The pass is held in slot 1; "c.test" takes slot 0, which that pass has passed already.
    script.hold();
    clock.setSeconds(200);
    ASSERT_EQ(resolver.lookup("b.test", address), 1);
    // "a.test" was the first lookup started, so the second means the pass has reached slot 1.
    // Without this wait "c.test" could enter slot 0 before the pass got there and be looked up in
    // it.
    ASSERT_TRUE(script.waitStarted(2));
    // "b.test" is pending, which leaves the finished "a.test" in slot 0 as the only one to
    // replace.
    ASSERT_EQ(resolver.lookup("c.test", address), 1);
    script.release();
    ASSERT_EQ(lookupUntilDone(resolver, "b.test", address), 0);
    EXPECT_EQ(script.asked(), (std::vector<std::string>{"a.test", "b.test"}));

    // Asking again after that pass starts the next one.
    EXPECT_EQ(lookupUntilDone(resolver, "c.test", address), 0);
    EXPECT_EQ(address, ScriptedLookup::loopback(3));
    EXPECT_EQ(script.asked(), (std::vector<std::string>{"a.test", "b.test", "c.test"}));
}

TEST(HostResolver, DestroyWaitsForTheLookupInProgressAndSkipsTheRest) {
    ManualClock clock;
    ScriptedLookup script;
    script.hold();
    auto resolver = std::make_unique<HostResolver>(32, clock, script.function());
    uint32_t address = 0;
    ASSERT_EQ(resolver->lookup("a.test", address), 1);
    ASSERT_EQ(resolver->lookup("b.test", address), 1);
    ASSERT_EQ(resolver->lookup("c.test", address), 1);
    // Ensures that one lookup is running when destruction begins; otherwise there might be nothing
    // to wait for.
    ASSERT_TRUE(script.waitStarted(1));

    std::atomic<bool> started{false};
    std::atomic<bool> destroyed{false};
    std::atomic<size_t> returnedWhenDestroyed{0};
    std::thread destroyer([&] {
        started = true;
        resolver.reset();
        // Read right after the destructor returns, so a count of 1 proves that the held lookup had
        // ended by then.
        returnedWhenDestroyed = script.returned();
        destroyed = true;
    });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    // While the lookup is held, destroying cannot finish.
    EXPECT_FALSE(waitFor([&] { return destroyed.load(); }, 50ms));
    // Release comes before join: the destroyer thread is blocked on the held lookup, and joining
    // first would never return.
    script.release();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(returnedWhenDestroyed, 1u);
    // The other two names were pending but never reached the lookup.
    EXPECT_EQ(script.asked(), std::vector<std::string>{"a.test"});
}

TEST(HostResolver, SystemLookupFindsLocalhost) {
    // The address is in network byte order, while INADDR_LOOPBACK is in host order, hence the
    // conversion.
    EXPECT_EQ(systemHostLookup("localhost"), htonl(INADDR_LOOPBACK));
    ManualClock clock;
    HostResolver resolver(32, clock);
    uint32_t address = 0;
    EXPECT_EQ(lookupUntilDone(resolver, "localhost", address), 0);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
}

}  // namespace
}  // namespace tessorin
