/*
 * Runs several servents in one process, each over its own sandbox, and drives them by calling
 * their ticks from one loop. The calls that wait, such as start(), settle() and connectByHand(),
 * go through runUntil(), which ticks the running servents until a condition holds or time runs
 * out. Servents are addressed by index in the order added; a stopped or killed one keeps its slot
 * and sandbox, so it can be started again over its files.
 */
#include "support/Harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "application/Application.h"
#include "net/Connection.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "share/SharedFileDatabase.h"
#include "support/ShareTree.h"
#include "support/e2e_user.h"
#include "ui/MainWindow.h"
#include "ui/View.h"

namespace tessorin::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a start may take to index the shared files.
constexpr int kScanDeadlineMs = 5000;
// Ticks in a row without a received message before the network counts as quiet.
constexpr int kQuietTicks = 5;

// Free send space equal to the whole buffer means no bytes wait to go out. A link without a
// connection needs only an empty queue and a receive progress of -1.
bool linkIsQuiet(const PeerLink& link) {
    const Connection* connection = link.connection();
    if (link.queuedCount() != 0 || link.receiveProgress() != -1) return false;
    return connection == nullptr ||
           (connection->sendSpace() == Connection::kBufferSize && connection->receivedCount() == 0);
}

}  // namespace

MainWindow& Servent::main() const {
    return *app->mainWindow();
}

Dialog& Servent::view(int index) const {
    return main().view(index)->dialog();
}

// Zero for a stopped servent, so wait conditions can ask at any time.
size_t Servent::linkCount() const {
    return app && app->peerNetwork() ? app->peerNetwork()->linkCount() : 0;
}

int32_t forcedAddressValue(const std::string& dotted) {
    in_addr address{};
    if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) return -1;
    return static_cast<int32_t>(address.s_addr);
}

std::string netFileWithHosts(const std::vector<std::string>& hosts) {
    std::string text;
    for (const std::string& host : hosts) text += host + "\n";
    // The closing line break comes even without hosts, so the text is never empty and add() does
    // write it as a net file.
    return text + "\n";
}

Harness::~Harness() {
    for (size_t i = 0; i < servents_.size(); ++i) {
        if (servents_[i]->running()) stop(i);
    }
}

Servent& Harness::add(const std::string& extraIni, const std::string& netFile, bool startNow) {
    ServentSetup setup;
    setup.extraIni = extraIni;
    if (!netFile.empty()) setup.netFile = netFile;
    return add(setup, startNow);
}

Servent& Harness::add(const ServentSetup& setup, bool startNow) {
    auto servent = std::make_unique<Servent>();
    servent->box = std::make_unique<Sandbox>();
    servent->port = setup.listen ? freeLoopbackPort() : 0;
    servent->address = "127.0.0." + std::to_string(11 + servents_.size());
    ServentBuilder builder(*servent->box);
    builder.settings(setup.extraIni, servent->port)
        .defaultSetting("keepupnet", std::to_string(setup.keepUp));
    if (setup.announceAddress) {
        builder.defaultSetting("forceip", "1")
            .defaultSetting("forceip_addr", std::to_string(forcedAddressValue(servent->address)));
    }
    if (setup.netFile) builder.netFile(*setup.netFile);
    for (const ShareFile& file : setup.shared) {
        if (file.sparseSize >= 0) {
            builder.shareSparse(file.path, file.sparseSize);
        } else {
            builder.share(file.path, file.contents);
        }
    }
    builder.writeFiles();
    // Stored before the start, since start() finds the servent by index.
    servents_.push_back(std::move(servent));
    setups_.push_back(setup);
    if (startNow) start(servents_.size() - 1);
    return *servents_.back();
}

namespace {

// Starts over the files as they are (a restart finds what the last run left).
void startUp(Servent& s) {
    s.app = ServentBuilder(*s.box).create();
    s.app->startUp();
}

// A servent that is not running or has no database counts as ended, so it cannot hold a wait to
// its deadline.
bool scanEnded(const Servent& s) {
    return !s.running() || !s.app->database() || !s.app->database()->scanning();
}

}  // namespace

bool Harness::start(size_t index) {
    Servent& s = *servents_[index];
    if (!s.running()) startUp(s);
    return runUntil([&s] { return scanEnded(s); }, kScanDeadlineMs);
}

// Starts them all before waiting once, so the scans share one deadline.
bool Harness::startAll() {
    for (auto& s : servents_) {
        if (!s->running()) startUp(*s);
    }
    return runUntil(
        [this] {
            for (auto& s : servents_) {
                if (!scanEnded(*s)) return false;
            }
            return true;
        },
        kScanDeadlineMs);
}

void Harness::stop(size_t index) {
    Servent& s = *servents_[index];
    if (!s.running()) return;
    s.app->closeMainWindow();
    s.app->tearDown();
    s.app.reset();
}

void Harness::kill(size_t index) {
    Servent& s = *servents_[index];
    if (!s.running()) return;
    // The Application cannot be ended without its shut-down, which writes both files; what a
    // crash leaves is what was there before, so that is put back.
    const bool hadIni = s.box->exists("tessorin.ini");
    const bool hadNet = s.box->exists("tessorin.net");
    const std::string ini = hadIni ? s.box->readFile("tessorin.ini") : std::string();
    const std::string net = hadNet ? s.box->readFile("tessorin.net") : std::string();
    s.app.reset();
    // A file that was absent before the shut-down is removed again, or the next start would find
    // one that a crash could not have left. The error code keeps a failed removal from throwing.
    std::error_code ignored;
    if (hadIni) {
        s.box->writeFile("tessorin.ini", ini);
    } else {
        std::filesystem::remove(s.box->iniPath(), ignored);
    }
    if (hadNet) {
        s.box->writeFile("tessorin.net", net);
    } else {
        std::filesystem::remove(s.box->netPath(), ignored);
    }
}

void Harness::tickAll() {
    for (auto& s : servents_) {
        if (!s->running() || !s->app->timerRunning()) continue;
        if (!measure_) {
            s->app->tick();
            continue;
        }
        auto begin = SteadyClock::now();
        s->app->tick();
        tickMicros_.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - begin)
                .count());
    }
}

bool Harness::runUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    auto next = SteadyClock::now();
    while (SteadyClock::now() < deadline) {
        tickAll();
        if (condition()) return true;
        // Counted from the planned time, not from now, so the time a tick takes does not stretch
        // the interval.
        next += std::chrono::milliseconds(kTickMs);
        // A loop that fell behind does not try to catch up with the ticks it missed.
        auto now = SteadyClock::now();
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }
    // With a timeout of 0 no tick runs and the condition is asked just once, here.
    return condition();
}

// Wants kQuietTicks ticks in a row with quiet links and an unchanged sum of received messages. As
// the last sum starts at -1, the first tick only records one, so success takes at least six ticks.
bool Harness::settle(int timeoutMs) {
    int64_t lastReceived = -1;
    int quiet = 0;
    return runUntil(
        [&] {
            int64_t received = 0;
            bool idle = true;
            for (auto& s : servents_) {
                if (!s->running() || !s->app->peerNetwork()) continue;
                received += s->app->stats().messagesReceived;
                PeerNetwork& network = *s->app->peerNetwork();
                for (size_t i = 0; i < network.linkCount(); ++i) {
                    if (!linkIsQuiet(*network.link(i))) idle = false;
                }
            }
            quiet = (idle && received == lastReceived) ? quiet + 1 : 0;
            lastReceived = received;
            return quiet >= kQuietTicks;
        },
        timeoutMs);
}

bool Harness::connectByHand(size_t from, size_t to, int timeoutMs) {
    Servent& a = *servents_[from];
    Servent& b = *servents_[to];
    // Taken before the host is added, so links that already exist do not count as success. Both
    // ends must gain a link, though not necessarily to each other.
    const size_t linksA = a.linkCount();
    const size_t linksB = b.linkCount();
    if (user::addHost(a, b.hostText()) != 0) return false;
    return runUntil([&] { return a.linkCount() > linksA && b.linkCount() > linksB; }, timeoutMs);
}

}  // namespace tessorin::test
