// The web interface of the real executable under slow clients: connections that send their
// request head a line at a time, and idle ones, from the local user's own address and from
// many others, while the logged-in user (its access token) asks for the status.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/HostileClients.h"
#include "support/Sandbox.h"
#include "support/ServentProcess.h"
#include "support/servent_fixture.h"
#include "support/ui_fixture.h"

namespace tessorin {
namespace {

using namespace std::chrono_literals;
namespace hostile = test::hostile;

constexpr int kWaitMs = 10000;
// "webheadtimeout" made short: the whole head must come within it.
constexpr int kHeadSeconds = 2;
// How long the logged-in user may wait for its answer under the attack.
constexpr int kAnswerMs = 2000;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(WebSlowClients, TheLoggedInUserIsAnsweredAndSlowHeadsAreEnded) {
    test::Sandbox box;
    test::ui::ScopedEnv homeEnv("HOME", box.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", box.path(".config"));
    const int port = test::freeLoopbackPort();
    const int webPort = test::freeLoopbackPort();
    box.writeFile("tessorin.ini",
                  test::quietIni(port, "webenabled=1\nwebport=" + std::to_string(webPort) +
                                           "\nwebheadtimeout=" + std::to_string(kHeadSeconds) +
                                           "\ndatabasepath=" + box.sharedDir() + "\n"));
    test::ServentProcess servent(box.root());
    ASSERT_TRUE(servent.start());
    ASSERT_TRUE(test::waitForListening(webPort, kWaitMs));
    ASSERT_TRUE(test::servent::waitUntil([&] { return box.exists("webtoken"); },
                                         [] { std::this_thread::sleep_for(20ms); }, kWaitMs));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(webPort) + "\r\n";
    const std::string status = "GET /api/status HTTP/1.1\r\n" + host + "Authorization: Bearer " +
                               trimmed(box.readFile("webtoken")) + "\r\nConnection: close\r\n\r\n";
    std::string line;
    ASSERT_GE(hostile::answerMilliseconds(webPort, "127.0.0.1", status, line, kWaitMs), 0);
    ASSERT_EQ(line, "HTTP/1.1 200 OK");

    // A header line every second keeps each of these from ever being idle; the idle ones
    // send nothing at all. From the local user's address and from many others.
    const int idleDescriptors = hostile::figuresOf(servent.pid()).descriptors;
    const std::string head = "GET / HTTP/1.1\r\n" + host;
    hostile::SlowHeads localLines(webPort, hostile::repeated("127.0.0.1", 40), head, 1000);
    hostile::SlowHeads localIdle(webPort, hostile::repeated("127.0.0.1", 40), "", 0);
    hostile::SlowHeads elsewhere(webPort, hostile::addressesOf(31, 64), head, 1000);
    hostile::SlowHeads elsewhereIdle(webPort, hostile::addressesOf(32, 64), "", 0);

    // Asked through the attack and after the time-out of a head.
    int64_t worst = 0;
    int held = 0;  // connections the servent held beyond those of its idle state
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHeadSeconds + 2);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        SCOPED_TRACE("round " + std::to_string(++rounds));
        const int64_t ms =
            hostile::answerMilliseconds(webPort, "127.0.0.1", status, line, kAnswerMs);
        EXPECT_GE(ms, 0) << "no answer in time";
        EXPECT_EQ(line, "HTTP/1.1 200 OK");
        worst = std::max(worst, ms < 0 ? int64_t{kAnswerMs} : ms);
        held = std::max(held, hostile::figuresOf(servent.pid()).descriptors - idleDescriptors);
        std::this_thread::sleep_for(200ms);
    }
    // On a loaded machine the last connections may be taken in late; each still ends within
    // its own time-out, so the count is awaited within a bound rather than read at one moment.
    const int attackers = static_cast<int>(localLines.size() + elsewhere.size() + localIdle.size() +
                                           elsewhereIdle.size());
    test::servent::waitUntil(
        [&] {
            return localLines.closedByServent() + elsewhere.closedByServent() +
                       localIdle.closedByServent() + elsewhereIdle.closedByServent() ==
                   attackers;
        },
        [] { std::this_thread::sleep_for(50ms); }, kWaitMs);
    const int lines = localLines.closedByServent() + elsewhere.closedByServent();
    const int idle = localIdle.closedByServent() + elsewhereIdle.closedByServent();
    std::printf(
        "figure: web slow clients | %d rounds | worst answer %lld ms | most held %d | slow heads "
        "ended %d of %zu, idle ended %d of %zu after %d s\n",
        rounds, static_cast<long long>(worst), held, lines, localLines.size() + elsewhere.size(),
        idle, localIdle.size() + elsewhereIdle.size(), kHeadSeconds + 2);
    // The strangers' caps held ("webstrangers" 32, ended ones closed at the next run).
    EXPECT_LE(held, 32 + 16);
    // Every head sent a line at a time and every idle connection ended within the time-out.
    EXPECT_EQ(lines, static_cast<int>(localLines.size() + elsewhere.size()));
    EXPECT_EQ(idle, static_cast<int>(localIdle.size() + elsewhereIdle.size()));

    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0);
}

}  // namespace
}  // namespace tessorin
