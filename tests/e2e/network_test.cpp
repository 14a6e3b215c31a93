// Five servents in one process, joined by their users through the network view, in a chain
// and in a mesh: the Update command totals the whole network, host catchers learn each
// other's addresses, automatic connecting keeps the wanted number of links up, and a search
// typed into one servent's search view comes back with the hits of exactly the servents
// within its TTL.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "application/Application.h"
#include "peer/Guid.h"
#include "peer/PeerNetwork.h"
#include "platform/Units.h"
#include "share/SharedFileDatabase.h"
#include "support/Harness.h"
#include "support/TransferFixtures.h"
#include "support/e2e_user.h"
#include "ui/DialogTemplate.h"
#include "ui/MainWindow.h"

namespace tessorin {
namespace {

using test::Harness;
using test::Servent;
using test::ServentSetup;
namespace user = test::user;

constexpr int kWaitMs = 8000;
constexpr int kServents = 5;
const char* const kLetters[kServents] = {"a", "b", "c", "d", "e"};
const int kSpeeds[kServents] = {28, 56, 128, 384, 1000};
// Sizes whose order as numbers differs from their order as texts.
const int kSongSizes[kServents] = {700, 9500, 1200, 30000, 850};

// What servent `i` shares: one song every search below finds, one file it does not, and a
// large sparse video so that the megabytes add up to something.
struct Catalogue {
    std::string songName;
    std::string song;
    int64_t videoSize;
    std::string otherName;
    std::string other;
};

Catalogue catalogueOf(int i) {
    Catalogue c;
    c.songName = std::string("river song ") + kLetters[i] + ".mp3";
    c.song = test::patternBytes(kSongSizes[i], 7919 * (i + 1));
    c.videoSize = (i + 2) * 1048576LL + 524288 + 333 * i;
    c.otherName = std::string("notes ") + kLetters[i] + ".zip";
    c.other = test::patternBytes(3000 + 11 * i, 104729 * (i + 1));
    return c;
}

ServentSetup setupOf(int i, int keepUp = 0) {
    Catalogue c = catalogueOf(i);
    ServentSetup setup;
    setup.keepUp = keepUp;
    setup.extraIni = "conspeed=" + std::to_string(kSpeeds[i]) + "\n";
    setup.shared = {{"music/" + c.songName, c.song, -1},
                    {std::string("video/big ") + kLetters[i] + ".avi", "", c.videoSize},
                    {c.otherName, c.other, -1}};
    return setup;
}

// The ping totals panel as it reads when servents `members` answered: their files and their
// kilobytes, summed as each Pong reports them and shown in decimal units.
std::string expectedTotals(const std::vector<int>& members) {
    int files = 0;
    int64_t total = 0;
    for (int i : members) {
        Catalogue c = catalogueOf(i);
        int64_t kilobytes = static_cast<int64_t>(c.song.size()) / 1024 + c.videoSize / 1024 +
                            static_cast<int64_t>(c.other.size()) / 1024;
        files += 3;
        total += kilobytes;
    }
    return std::to_string(members.size()) + " hosts\r\n" + std::to_string(files) + " files\r\n" +
           sizeText(total * 1024) + "\r\n";
}

// The result row that servent `holder` contributes to a search for its song: its name, size
// and speed, and the location a download needs (its address and port, the song's index in
// its own database and its identifier); the size as the list shows it.
user::ResultRow expectedHit(Servent& holder, int i) {
    Catalogue c = catalogueOf(i);
    int32_t index = -1;
    SharedFileDatabase& database = *holder.app->database();
    for (int32_t f = 0; f < database.fileCount(); ++f) {
        if (database.file(f).name == c.songName) index = f;
    }
    return {
        c.songName, shownSize(std::to_string(c.song.size())), std::to_string(kSpeeds[i]),
        holder.hostText() + ":" + std::to_string(index) + ":" + guidToHex(holder.app->clientId())};
}

bool sameRow(const user::ResultRow& a, const user::ResultRow& b) {
    return a.file == b.file && a.size == b.size && a.speed == b.speed && a.location == b.location;
}

std::string describe(const std::vector<user::ResultRow>& rows) {
    std::string text;
    for (const auto& r : rows)
        text += r.file + " | " + r.size + " | " + r.speed + " | " + r.location + "\n";
    return text;
}

// The results hold exactly the hits of servents `answering`, each once.
void expectHitsOf(Harness& net, Servent& searcher, const std::vector<int>& answering) {
    std::vector<user::ResultRow> rows = user::results(searcher);
    ASSERT_EQ(rows.size(), answering.size()) << describe(rows);
    for (int i : answering) {
        user::ResultRow want = expectedHit(net.at(i), i);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [&](const user::ResultRow& r) { return sameRow(r, want); }),
                  1)
            << "hit of servent " << i << " (" << want.location << ") in\n"
            << describe(rows);
    }
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

class FiveServents : public ::testing::Test {
  protected:
    Harness net;
};

// A - B - C - D - E, each link typed by A's, B's, C's and D's users.
TEST_F(FiveServents, ChainTotalsLearnsHostsAndSearchesWithinTheTtl) {
    for (int i = 0; i < kServents; ++i) net.add(setupOf(i), false);
    ASSERT_TRUE(net.startAll());
    for (int i = 0; i + 2 < kServents; ++i) ASSERT_TRUE(net.connectByHand(i, i + 1)) << i;
    Servent& a = net.at(0);
    Servent& c = net.at(2);
    Servent& d = net.at(3);
    Servent& e = net.at(4);
    // D's user names E by its host name; the row then shows the address it resolved to.
    const std::string eByName = "localhost:" + std::to_string(e.port);
    ASSERT_EQ(user::addHost(d, eByName), 0);
    ASSERT_TRUE(net.runUntil([&] { return d.linkCount() == 2 && e.linkCount() == 1; }, kWaitMs));
    EXPECT_EQ(user::connections(d).at(0).host, "127.0.0.1:" + std::to_string(e.port));

    // "Update" at A and "Get More" at E count every host, file and megabyte of the chain.
    ASSERT_EQ(user::pressUpdate(a), 0);
    ASSERT_EQ(user::getMore(e), 0);
    const std::string all = expectedTotals({0, 1, 2, 3, 4});
    ASSERT_TRUE(net.runUntil(
        [&] { return user::pingTotals(a) == all && user::pingTotals(e) == all; }, kWaitMs))
        << user::pingTotals(a) << " / " << user::pingTotals(e);
    ASSERT_TRUE(net.settle(kWaitMs));
    EXPECT_EQ(user::pingTotals(a), all) << "a host counted twice";

    // The catchers learned the servents their users did not connect to by hand, each once,
    // never themselves. A's row for B shows B's address, so B is not offered; E's only row,
    // D's incoming connection, shows no port, so D is.
    std::vector<std::string> hostsOfA = user::hostCatcher(a);
    std::vector<std::string> hostsOfE = user::hostCatcher(e);
    for (int i : {2, 3, 4}) EXPECT_TRUE(contains(hostsOfA, net.at(i).hostText())) << i;
    for (int i : {0, 1, 2, 3}) EXPECT_TRUE(contains(hostsOfE, net.at(i).hostText())) << i;
    EXPECT_FALSE(contains(hostsOfA, a.hostText()));
    EXPECT_FALSE(contains(hostsOfA, net.at(1).hostText()));
    EXPECT_FALSE(contains(hostsOfE, e.hostText()));
    for (const auto* list : {&hostsOfA, &hostsOfE}) {
        EXPECT_EQ(std::set<std::string>(list->begin(), list->end()).size(), list->size());
    }

    // C, in the middle, watches the searches that pass; A searches three hops far.
    ASSERT_EQ(user::enableMonitor(c), 0);
    ASSERT_EQ(user::setMyTtl(a, "3"), 0);
    ASSERT_EQ(user::search(a, "river song"), 0);
    ASSERT_TRUE(net.runUntil([&] { return user::results(a).size() >= 3; }, kWaitMs))
        << describe(user::results(a));
    ASSERT_TRUE(net.settle(kWaitMs));
    expectHitsOf(net, a, {1, 2, 3});
    EXPECT_EQ(user::monitorEntries(c), std::vector<std::string>{"river song"});

    // The Query never reached E, beyond the TTL; B, C and D each searched once.
    EXPECT_EQ(user::counter(e, ids::kNetLocalSearches), "0");
    for (int i : {1, 2, 3}) EXPECT_EQ(user::counter(net.at(i), ids::kNetLocalSearches), "1") << i;
    for (int i = 0; i < kServents; ++i) {
        EXPECT_EQ(net.at(i).app->peerNetwork()->routingErrors, 0) << i;
        EXPECT_EQ(net.at(i).app->stats().messagesDropped, 0) << i;
    }

    // C's user double-clicks the search it saw pass: the same search runs from C, whose own
    // TTL reaches both ends.
    ASSERT_EQ(user::doubleClickMonitorEntry(c, 0), 0);
    EXPECT_EQ(c.main().currentView(), MainWindow::kSearchView);
    EXPECT_EQ(c.view(MainWindow::kSearchView).text(ids::kSearchQuery), "river song");
    ASSERT_TRUE(net.runUntil([&] { return user::results(c).size() >= 4; }, kWaitMs));
    ASSERT_TRUE(net.settle(kWaitMs));
    expectHitsOf(net, c, {0, 1, 3, 4});

    // A's user connects to a host its catcher learned: the entry leaves the catcher and A
    // dials it.
    ASSERT_EQ(user::connectToCatcherEntry(a, e.hostText()), 0);
    EXPECT_FALSE(contains(user::hostCatcher(a), e.hostText()));
    ASSERT_TRUE(net.runUntil([&] { return a.linkCount() == 2 && e.linkCount() == 2; }, kWaitMs));
    EXPECT_EQ(user::connections(a).at(0).host, e.hostText());
    EXPECT_EQ(user::connections(a).at(0).type, "Outgoing");
}

// Every servent knows the four others from its net file and keeps four links up by itself.
TEST_F(FiveServents, MeshKeepsItsLinksAndAnswersEachSearchOnce) {
    for (int i = 0; i < kServents; ++i) net.add(setupOf(i, 4), false);
    for (int i = 0; i < kServents; ++i) {
        std::vector<std::string> others;
        for (int j = 0; j < kServents; ++j) {
            if (j != i) others.push_back(net.at(j).hostText());
        }
        net.at(i).box->writeFile("tessorin.net", test::netFileWithHosts(others));
    }
    ASSERT_TRUE(net.startAll());
    ASSERT_TRUE(net.runUntil(
        [&] {
            for (int i = 0; i < kServents; ++i) {
                if (net.at(i).linkCount() < 4) return false;
            }
            return true;
        },
        kWaitMs));
    ASSERT_TRUE(net.settle(kWaitMs));
    for (int i = 0; i < kServents; ++i) {
        int outgoing = 0;
        for (const auto& row : user::connections(net.at(i))) {
            EXPECT_NE(row.info, "Connecting") << i << " " << row.host;
            EXPECT_NE(row.info, "Not tessorin") << i << " " << row.host;
            if (row.type == "Outgoing") ++outgoing;
        }
        EXPECT_LE(outgoing, 4) << "servent " << i << " dialled more than it wanted";
        EXPECT_FALSE(contains(user::hostCatcher(net.at(i)), "hostcache.tessorin.invalid:8015"));
    }

    Servent& a = net.at(0);
    ASSERT_EQ(user::pressUpdate(a), 0);
    const std::string all = expectedTotals({0, 1, 2, 3, 4});
    ASSERT_TRUE(net.runUntil([&] { return user::pingTotals(a) == all; }, kWaitMs))
        << user::pingTotals(a);

    // Every Query reaches each servent over several paths; each answers once. The user sorts
    // by size first, so the hits fall into place by their sizes as numbers.
    ASSERT_EQ(user::clickResultHeader(a, 1), 0);
    ASSERT_EQ(user::search(a, "river song"), 0);
    ASSERT_TRUE(net.runUntil([&] { return user::results(a).size() >= 4; }, kWaitMs));
    ASSERT_TRUE(net.settle(kWaitMs));
    EXPECT_EQ(user::pingTotals(a), all);
    expectHitsOf(net, a, {1, 2, 3, 4});
    std::vector<std::string> sizes;
    for (const auto& row : user::results(a)) sizes.push_back(row.size);
    // Sorted by their bytes, shown in decimal units.
    EXPECT_EQ(sizes, (std::vector<std::string>{"850 bytes", "1.2 kB", "9.5 kB", "30.0 kB"}));
    for (int i = 1; i < kServents; ++i) {
        EXPECT_EQ(user::counter(net.at(i), ids::kNetLocalSearches), "1") << i;
    }
    for (int i = 0; i < kServents; ++i) {
        EXPECT_EQ(net.at(i).app->peerNetwork()->routingErrors, 0) << i;
        EXPECT_EQ(net.at(i).app->stats().messagesDropped, 0) << i;
    }
}

// A wants two links and knows four servents: it dials two and no more, dials again when its
// user drops one, follows the number the user types, and stops dialling at 0.
TEST_F(FiveServents, KeepsTheWantedNumberOfLinksUp) {
    Servent& a = net.add(setupOf(0, 2), false);
    std::vector<std::string> others;
    for (int i = 1; i < kServents; ++i) others.push_back(net.add(setupOf(i), false).hostText());
    a.box->writeFile("tessorin.net", test::netFileWithHosts(others));
    ASSERT_TRUE(net.startAll());

    auto outgoing = [&] {
        int n = 0;
        for (const auto& row : user::connections(a)) n += row.type == "Outgoing";
        return n;
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        size_t links;
        size_t catcherLeft;
    };
    const std::vector<Step> steps = {
        {"at start", [] {}, 2, 2},
        {"user removes a link",
         [&] {
             bool first = true;
             ASSERT_EQ(user::removeConnections(a,
                                               [&](const user::ConnectionRow&) {
                                                   bool pick = first;
                                                   first = false;
                                                   return pick;
                                               }),
                       1);
         },
         2, 1},
        {"user wants three", [&] { ASSERT_EQ(user::setKeepUp(a, "3"), 0); }, 3, 0},
        {"user wants none and removes a link",
         [&] {
             ASSERT_EQ(user::setKeepUp(a, "0"), 0);
             bool first = true;
             ASSERT_EQ(user::removeConnections(a,
                                               [&](const user::ConnectionRow&) {
                                                   bool pick = first;
                                                   first = false;
                                                   return pick;
                                               }),
                       1);
         },
         2, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_TRUE(net.runUntil([&] { return a.linkCount() == step.links; }, kWaitMs))
            << a.linkCount();
        ASSERT_TRUE(net.settle(kWaitMs));
        EXPECT_EQ(a.linkCount(), step.links) << "dialled past the wanted number";
        EXPECT_EQ(static_cast<size_t>(outgoing()), step.links);
        EXPECT_EQ(user::hostCatcher(a).size(), step.catcherLeft);
    }
}

}  // namespace
}  // namespace tessorin
