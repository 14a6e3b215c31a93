// Figures of a whole network: 50 servents in this process, each with its own directory,
// port and loopback address, keeping 4 links up from their net files, all ticked by one loop
// at the 20 ms period. Prints, and asserts nothing:
//   - how long the network took to form, and the links per servent;
//   - for several searches typed into different servents' search views: the time to the
//     first and to the last hit, and the share of servents within the TTL that answered;
//   - messages received per servent, dropped messages and routing errors;
//   - the 50th and 99th percentile and the maximum time of one tick while the network is busy;
//   - resident memory per servent.
// Traffic stays on 127.0.0.0/8, and no name is ever resolved. The run is bounded: every phase
// has a deadline, and the whole run takes well under a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchLoopback.h"
#include "application/Application.h"
#include "net/Connection.h"
#include "peer/Guid.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "share/SharedFileDatabase.h"
#include "ui/Dialog.h"
#include "ui/DialogTemplate.h"
#include "ui/MainWindow.h"
#include "ui/SearchView.h"
#include "ui/View.h"

namespace {

using namespace tessorin;
using namespace tessorin::bench;
using SteadyClock = std::chrono::steady_clock;

constexpr int kServents = 50;
constexpr int kKeepUp = 4;
constexpr int kTtl = 7;
constexpr int kKnownHosts = 8;  // net file entries per servent: four or more, so no default
constexpr int kSearches = 6;
constexpr int kTickMs = 20;
constexpr int kFormDeadlineMs = 20000;
constexpr int kSearchDeadlineMs = 4000;
constexpr int kQuietMs = 1000;  // a search is over when no hit came for this long

// The application pointer stays null until the last step of Network::build, when all the files it
// starts from have been written.
struct Node {
    std::string dir;
    std::string address;
    int port = 0;
    std::unique_ptr<Application> app;
};

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    // The second field of statm is the resident size in pages. With 4096-byte pages each counts as
    // 4 KiB. If the file cannot be read the result is 0.
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Picks the nearest rank in the sorted copy: for 200 values and p = 0.99, 0.99 * 199 + 0.5 =
    // 197.51, so index 197 is returned. The caller's vector keeps its order because it is passed
    // by value.
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<double>(values[std::min(at, values.size() - 1)]);
}

class Network {
  public:
    explicit Network(const std::string& root) : root_(root) {}
    // Closes each window and tears each application down while all the nodes still exist. A node
    // whose application was never made is skipped.
    ~Network() {
        for (Node& n : nodes_) {
            if (n.app) {
                n.app->closeMainWindow();
                n.app->tearDown();
            }
        }
    }

    void build(std::mt19937& random) {
        nodes_.resize(kServents);
        for (int i = 0; i < kServents; ++i) {
            Node& n = nodes_[static_cast<size_t>(i)];
            n.dir = root_ + "/s" + std::to_string(i);
            n.address = "127.0.0." + std::to_string(11 + i);
            n.port = freePort();
            std::filesystem::create_directories(n.dir + "/shared");
            std::filesystem::create_directories(n.dir + "/downloads");
            for (const char* kind : {"alpha", "beta"}) {
                writeFile(n.dir + "/shared/track " + std::to_string(i) + " " + kind + ".mp3",
                          std::string(2048 + 17 * static_cast<size_t>(i), 'x'));
            }
            writeFile(n.dir + "/shared/mix " + std::to_string(i) + ".zip", std::string(4096, 'z'));
        }
        for (int i = 0; i < kServents; ++i) {
            Node& n = nodes_[static_cast<size_t>(i)];
            in_addr forced{};
            inet_pton(AF_INET, n.address.c_str(), &forced);
            writeFile(n.dir + "/tessorin.ini",
                      "[tessorin]\nkeepupnet=" + std::to_string(kKeepUp) +
                          "\nport=" + std::to_string(n.port) + "\ndatabasepath=" + n.dir +
                          "/shared\ndownloadpath=" + n.dir +
                          "/downloads\nforceip=1\nforceip_addr=" +
                          std::to_string(static_cast<int32_t>(forced.s_addr)) +
                          "\nmyttl2=" + std::to_string(kTtl) + "\n");
            std::set<int> known;
            while (static_cast<int>(known.size()) < kKnownHosts) {
                int j = static_cast<int>(random() % kServents);
                if (j != i) known.insert(j);
            }
            std::string net;
            for (int j : known) net += hostText(j) + "\n";
            writeFile(n.dir + "/tessorin.net", net + "\n");
        }
        // Everyone listens before anyone dials.
        for (Node& n : nodes_) {
            AppOptions options;
            options.mayMapPorts = false;  // no gateway is asked from a bench
            options.programPath = n.dir + "/tessorin";
            options.hostLookup = noLookup;
            n.app = std::make_unique<Application>(options);
            n.app->startUp();
        }
    }

    std::string hostText(int i) const {
        const Node& n = nodes_[static_cast<size_t>(i)];
        return n.address + ":" + std::to_string(n.port);
    }

    // One round of ticks; with `ticks` the duration of each servent's tick is kept.
    void tickAll(std::vector<int64_t>* ticks) {
        for (Node& n : nodes_) {
            if (!n.app->timerRunning()) continue;
            auto begin = SteadyClock::now();
            n.app->tick();
            if (ticks) {
                ticks->push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                     SteadyClock::now() - begin)
                                     .count());
            }
        }
    }

    // Ticks at the 20 ms period until `done` holds or the deadline passes.
    template <typename Done>
    bool runUntil(Done done, int timeoutMs, std::vector<int64_t>* ticks = nullptr) {
        // The condition is tested after each full round and once more at the deadline, so it must
        // stand being called again after returning false; the conditions passed in below update
        // their own counters.
        auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        auto next = SteadyClock::now();
        while (SteadyClock::now() < deadline) {
            tickAll(ticks);
            if (done()) return true;
            // Rounds are scheduled from the previous due time, so short rounds do not drift. If a
            // round takes 30 ms the due time has already passed; it is then moved to now and the
            // next round starts at once, without a burst of rounds to catch up.
            next += std::chrono::milliseconds(kTickMs);
            auto now = SteadyClock::now();
            if (next < now) next = now;
            std::this_thread::sleep_until(next);
        }
        return done();
    }

    size_t links(int i) const {
        return nodes_[static_cast<size_t>(i)].app->peerNetwork()->linkCount();
    }

    // The servents within `ttl` hops of `from`, over the links as they stand: every link is
    // outgoing at one end, where its connection names the other servent's port.
    std::set<int> withinTtl(int from, int ttl) const {
        std::map<int, int> byPort;
        // Servents are recognised by port alone, so this lookup relies on every servent having a
        // different one.
        for (int i = 0; i < kServents; ++i) byPort[nodes_[static_cast<size_t>(i)].port] = i;
        std::vector<std::set<int>> edges(kServents);
        for (int i = 0; i < kServents; ++i) {
            PeerNetwork& net = *nodes_[static_cast<size_t>(i)].app->peerNetwork();
            for (size_t l = 0; l < net.linkCount(); ++l) {
                const Connection* c = net.link(l)->connection();
                // An end whose connection names no servent's listening port is skipped. The link
                // is still found from its other end, and entering it in both directions here makes
                // the graph undirected.
                if (!c || c->port() == 0 || !byPort.count(c->port())) continue;
                int j = byPort[c->port()];
                edges[static_cast<size_t>(i)].insert(j);
                edges[static_cast<size_t>(j)].insert(i);
            }
        }
        // A breadth-first walk: -1 marks a servent not reached yet, and the first distance given
        // is the shortest, so it is never overwritten.
        std::vector<int> distance(kServents, -1);
        std::queue<int> open;
        distance[static_cast<size_t>(from)] = 0;
        open.push(from);
        while (!open.empty()) {
            int at = open.front();
            open.pop();
            for (int next : edges[static_cast<size_t>(at)]) {
                if (distance[static_cast<size_t>(next)] >= 0) continue;
                distance[static_cast<size_t>(next)] = distance[static_cast<size_t>(at)] + 1;
                open.push(next);
            }
        }
        std::set<int> reached;
        for (int i = 0; i < kServents; ++i) {
            // The searching servent (distance 0) and those with no path to it (-1) are both left
            // out. A servent exactly ttl hops away is included.
            if (i != from && distance[static_cast<size_t>(i)] > 0 &&
                distance[static_cast<size_t>(i)] <= ttl)
                reached.insert(i);
        }
        return reached;
    }

    Application& app(int i) { return *nodes_[static_cast<size_t>(i)].app; }

    // The servent whose identifier ends the location text, or -1.
    int serventOf(const std::string& location) const {
        // Takes what follows the last colon. With no colon, rfind gives npos, and adding 1 wraps
        // to 0, so the whole text is compared.
        std::string id = location.substr(location.rfind(':') + 1);
        for (int i = 0; i < kServents; ++i) {
            if (guidToHex(nodes_[static_cast<size_t>(i)].app->clientId()) == id) return i;
        }
        return -1;
    }

  private:
    std::string root_;
    std::vector<Node> nodes_;
};

// Times count from the press of Return, and -1 means that no hit came. The answered count covers
// only servents that were within the TTL, so it cannot exceed within.
struct SearchFigures {
    double firstMs = -1;
    double lastMs = -1;
    size_t within = 0;
    size_t answered = 0;
};

// The user of servent `from` searches as at the keyboard: types into the search view's field
// and presses Return. Ticks until no new hit has come for a while.
SearchFigures searchFrom(Network& net, int from, const std::string& text,
                         std::vector<int64_t>& ticks) {
    Application& app = net.app(from);
    app.mainWindow()->switchToView(MainWindow::kSearchView);
    Dialog& view = app.mainWindow()->searchView().dialog();
    // The reachable set is taken before the search is sent, from the links of that moment. Links
    // that change during the search do not alter the share's base.
    std::set<int> within = net.withinTtl(from, app.settings().inEffect(setting::MyTtl));
    view.userType(ids::kSearchQuery, text);
    // The clock starts before Return is pressed, so the servent's own handling of the key counts
    // towards the first hit.
    auto start = SteadyClock::now();
    view.userPressReturn(ids::kSearchQuery);

    SearchFigures f;
    f.within = within.size();
    int rows = 0;
    auto lastChange = SteadyClock::now();
    net.runUntil(
        [&] {
            auto now = SteadyClock::now();
            // The table is looked at once per round, so hit times are no finer than the 20 ms
            // period. Each change of the row count moves the last-hit time and restarts the quiet
            // period.
            int count = app.tables().results().table().rowCount();
            if (count != rows) {
                double ms = std::chrono::duration<double, std::milli>(now - start).count();
                if (rows == 0) f.firstMs = ms;
                f.lastMs = ms;
                rows = count;
                lastChange = now;
            }
            // The quiet period counts only once there are rows; a search without any hit therefore
            // waits out the full 4 s deadline.
            return now - lastChange > std::chrono::milliseconds(kQuietMs) && rows > 0;
        },
        kSearchDeadlineMs, &ticks);
    std::set<int> answered;
    // Column 3 holds the location text that names the answering servent. The set counts a servent
    // once even when it returned two rows, and the -1 for an unknown identifier is never in
    // within.
    for (int r = 0; r < app.tables().results().table().rowCount(); ++r) {
        int who = net.serventOf(app.tables().results().table().cellText(r, 3));
        if (within.count(who)) answered.insert(who);
    }
    f.answered = answered.size();
    return f;
}

}  // namespace

int main() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessorin-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    // A fixed seed gives the same choice of known hosts on every run; ports and timing still vary.
    std::mt19937 random(20240611);
    // Taken before any servent exists, so that subtracting it leaves what the network added to the
    // process.
    const long residentBefore = residentKilobytes();
    {
        // The enclosing block ends the network's life before the directory tree is removed, so
        // every servent is torn down while its files are still there.
        Network net(root);
        // Started before build, so the forming time includes writing the files and starting all
        // the applications.
        auto formStart = SteadyClock::now();
        net.build(random);
        bool formed = net.runUntil(
            [&] {
                for (int i = 0; i < kServents; ++i) {
                    // One servent below four links keeps the whole network unformed. If the
                    // deadline passes the run still goes on, and the report says so.
                    if (net.links(i) < static_cast<size_t>(kKeepUp)) return false;
                }
                return true;
            },
            kFormDeadlineMs);
        double formMs =
            std::chrono::duration<double, std::milli>(SteadyClock::now() - formStart).count();
        // Let the Update pings of the new links die down before measuring.
        net.runUntil([] { return false; }, 1500);
        // The minimum starts far above any expected count, so the first servent's count replaces
        // it.
        size_t minLinks = 1000, maxLinks = 0, totalLinks = 0;
        for (int i = 0; i < kServents; ++i) {
            minLinks = std::min(minLinks, net.links(i));
            maxLinks = std::max(maxLinks, net.links(i));
            totalLinks += net.links(i);
        }
        // Read before any search runs, so result rows from the searches are not part of the memory
        // figure.
        const long residentAfter = residentKilobytes();

        std::printf("network of %d servents, keepUpCount %d, TTL %d\n", kServents, kKeepUp, kTtl);
        std::printf("  formed: %s in %.0f ms; links per servent min %zu, mean %.1f, max %zu\n",
                    formed ? "yes" : "NO (deadline)", formMs, minLinks,
                    static_cast<double>(totalLinks) / kServents, maxLinks);
        std::printf("  resident memory: %.0f KiB per servent (%ld KiB for all)\n",
                    static_cast<double>(residentAfter - residentBefore) / kServents,
                    residentAfter - residentBefore);

        // A baseline: messages from forming and settling are subtracted later to give the count
        // for the searches and the burst.
        int64_t receivedBefore = 0;
        for (int i = 0; i < kServents; ++i) receivedBefore += net.app(i).stats().messagesReceived;

        // Only the searches and the burst pass this vector on, so ticks spent forming and settling
        // are left out of the percentiles.
        std::vector<int64_t> ticks;
        std::printf(
            "  searches (typed into the search view, hits until %d ms without a new one):\n",
            kQuietMs);
        double sumShare = 0;
        for (int s = 0; s < kSearches; ++s) {
            // Stepping by 17 modulo 50 gives servents 0, 17, 34, 1, 18 and 35, all different, so
            // each search starts in a view that has not searched before.
            int from = (s * 17) % kServents;
            // Alternate a search with two hits per servent and one with a single hit.
            std::string text = s % 2 == 0 ? "track" : "beta";
            SearchFigures f = searchFrom(net, from, text, ticks);
            // For example, 36 answers from 48 servents within the TTL give 75%. With nobody in
            // reach the share is 0 and the division is avoided.
            double share =
                f.within ? 100.0 * static_cast<double>(f.answered) / static_cast<double>(f.within)
                         : 0;
            sumShare += share;
            std::printf(
                "    from %2d \"%s\": first hit %6.0f ms, last hit %6.0f ms, answered "
                "%zu of %zu within TTL (%.0f%%)\n",
                from, text.c_str(), f.firstMs, f.lastMs, f.answered, f.within, share);
        }
        // A burst: ten users search at once, and one presses "Update".
        auto burstStart = SteadyClock::now();
        for (int s = 0; s < 10; ++s) {
            // The ten searchers are servents 0, 5, 10 up to 45. All the searches are entered
            // before the next round of ticks, so they go through the network together.
            Application& app = net.app(s * 5);
            Dialog& view = app.mainWindow()->searchView().dialog();
            view.userType(ids::kSearchQuery, s % 2 == 0 ? "alpha" : "track");
            view.userPressReturn(ids::kSearchQuery);
        }
        // Servent 1 is not among the ten searchers; its totals are the ones printed at the end.
        net.app(1).mainWindow()->dialog().userClick(ids::kMainUpdate);
        size_t burstHits = 0;
        net.runUntil(
            [&] {
                size_t hits = 0;
                for (int s = 0; s < 10; ++s)
                    hits +=
                        static_cast<size_t>(net.app(s * 5).tables().results().table().rowCount());
                // The sum over all ten tables is watched, and burstStart is moved to the latest
                // change, so from here on it marks the last hit and not the start.
                if (hits != burstHits) {
                    burstHits = hits;
                    burstStart = SteadyClock::now();
                }
                // Unlike in searchFrom, no row is required, so a burst that brings nothing ends
                // after one quiet second.
                return SteadyClock::now() - burstStart > std::chrono::milliseconds(kQuietMs);
            },
            kSearchDeadlineMs, &ticks);
        std::printf("  burst of 10 searches and an Update: %zu result rows in all\n", burstHits);

        int64_t received = 0, dropped = 0, routingErrors = 0;
        // Received and dropped counts run from each servent's start, so these sums cover the whole
        // run, forming included.
        for (int i = 0; i < kServents; ++i) {
            received += net.app(i).stats().messagesReceived;
            dropped += net.app(i).stats().messagesDropped;
            routingErrors += net.app(i).peerNetwork()->routingErrors;
        }
        std::printf("  mean share answered: %.1f%%\n", sumShare / kSearches);
        std::printf("  messages received per servent: %.1f in all (%.1f while searching)\n",
                    static_cast<double>(received) / kServents,
                    static_cast<double>(received - receivedBefore) / kServents);
        std::printf("  dropped messages: %lld, routing errors: %lld\n",
                    static_cast<long long>(dropped), static_cast<long long>(routingErrors));
        std::printf("  one tick while busy (%zu ticks): p50 %.0f us, p99 %.0f us, max %.0f us\n",
                    ticks.size(), percentile(ticks, 0.50), percentile(ticks, 0.99),
                    ticks.empty()
                        ? 0.0
                        : static_cast<double>(*std::max_element(ticks.begin(), ticks.end())));
        std::string totals = net.app(1).fields().pingTotals.text();
        // Joins the field's lines into one: "a\r\nb\r\n" becomes "a, b, ", and the trailing
        // separator is then cut to leave "a, b".
        for (size_t at; (at = totals.find("\r\n")) != std::string::npos;)
            totals.replace(at, 2, ", ");
        if (totals.size() >= 2 && totals.compare(totals.size() - 2, 2, ", ") == 0)
            totals.resize(totals.size() - 2);
        std::printf("  Update totals at servent 1: %s\n", totals.c_str());
    }
    std::error_code ignored;
    // Reached only after the servents are gone. The error code keeps a failed removal from
    // throwing, so the run still ends with 0.
    std::filesystem::remove_all(root, ignored);
    return 0;
}
