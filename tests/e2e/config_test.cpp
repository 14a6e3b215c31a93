// What a user changes in the configuration view reaches the other servents: folders and
// extensions shared after a "Rescan", and a new listening port, which is then the one that
// answers and the one announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/Application.h"
#include "support/Harness.h"
#include "support/TransferFixtures.h"
#include "support/e2e_user.h"
#include "ui/DialogTemplate.h"

namespace tessorin {
namespace {

using test::Harness;
using test::Servent;
using test::ServentSetup;
namespace user = test::user;

// The longest wait for a condition; a run that meets it sooner goes on at once.
constexpr int kWaitMs = 8000;

// Sorted so that the order in which hits arrive does not matter. Duplicates stay in the list, so a
// file reported twice fails the comparison.
std::vector<std::string> fileNames(Servent& s) {
    std::vector<std::string> names;
    for (const auto& row : user::results(s)) names.push_back(row.file);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConfigEndToEnd, FoldersAndExtensionsSharedAfterARescan) {
    Harness net;
    ServentSetup nothingShared;
    // An empty databasepath starts the holder with no shared folder, so anything found later comes
    // from the rescan.
    nothingShared.extraIni = "databasepath=\n";
    Servent& holder = net.add(nothingShared);
    Servent& searcher = net.add();
    // All three names contain "tune", so only folder and extension can decide what is found.
    holder.box->writeFile("shared/first tune.ogg", test::patternBytes(3000, 1));
    holder.box->makeDir("more/deeper");
    holder.box->writeFile("more/deeper/second tune.mp3", test::patternBytes(4000, 2));
    holder.box->writeFile("more/third tune.txt", "not shared");
    ASSERT_TRUE(net.connectByHand(1, 0));

    // Nothing is shared yet.
    ASSERT_EQ(user::search(searcher, "tune"), 0);
    // An empty list means something only once the traffic has come to rest; checked right after
    // the search, it would be empty anyway.
    ASSERT_TRUE(net.settle(kWaitMs));
    EXPECT_TRUE(user::results(searcher).empty());

    // Folders and extensions are each joined by semicolons. The count of 2 is the ogg file in the
    // first folder and the mp3 file one level below the second; the txt file lies in a shared
    // folder but its extension is not listed.
    ASSERT_EQ(user::shareAndRescan(holder, holder.box->sharedDir() + ";" + holder.box->path("more"),
                                   "ogg;mp3"),
              0);
    ASSERT_TRUE(net.runUntil(
        [&] { return user::configText(holder, ids::kCfgFilesScanned) == "Files scanned: 2"; },
        kWaitMs))
        << user::configText(holder, ids::kCfgFilesScanned);
    ASSERT_EQ(user::search(searcher, "tune"), 0);
    // Waits for at least two hits and not exactly two, then lets the net settle, so that a surplus
    // hit reaches the exact comparison.
    ASSERT_TRUE(net.runUntil([&] { return user::results(searcher).size() >= 2; }, kWaitMs));
    ASSERT_TRUE(net.settle(kWaitMs));
    EXPECT_EQ(fileNames(searcher), (std::vector<std::string>{"first tune.ogg", "second tune.mp3"}));
}

TEST(ConfigEndToEnd, ANewListeningPortAnswersAndIsAnnounced) {
    Harness net;
    ServentSetup setup;
    setup.shared = {{"port song.mp3", test::patternBytes(5000, 3), -1}};
    Servent& holder = net.add(setup);
    Servent& searcher = net.add();
    // Kept from before the change, to try the old port at the end.
    const std::string oldHost = holder.hostText();
    const int newPort = test::freeLoopbackPort();
    const std::string newHost = holder.address + ":" + std::to_string(newPort);

    ASSERT_EQ(user::changePort(holder, std::to_string(newPort)), 0);
    EXPECT_EQ(user::configText(holder, ids::kCfgPortStatus),
              "Current port: " + std::to_string(newPort));
    // The searcher has no link before this, so a count of 1 shows that the new port accepted it.
    ASSERT_EQ(user::addHost(searcher, newHost), 0);
    ASSERT_TRUE(net.runUntil([&] { return searcher.linkCount() == 1; }, kWaitMs));

    // Hits name the new port, and a download goes there.
    ASSERT_EQ(user::search(searcher, "port song"), 0);
    ASSERT_TRUE(net.runUntil([&] { return user::results(searcher).size() == 1; }, kWaitMs));
    const std::string location = user::results(searcher)[0].location;
    // rfind with position 0 matches only at the start of the text. The colon after the port keeps
    // port 1234 from matching 12345.
    EXPECT_EQ(location.rfind(newHost + ":", 0), 0u) << location;
    ASSERT_EQ(user::selectResults(searcher, [](const user::ResultRow&) { return true; }), 1);
    ASSERT_EQ(user::downloadSelected(searcher), 0);
    ASSERT_TRUE(net.runUntil(
        [&] {
            auto rows = user::downloads(searcher);
            return rows.size() == 1 && rows[0].status == "Complete";
        },
        kWaitMs));

    // Nothing answers on the old port any more.
    ASSERT_EQ(user::addHost(searcher, oldHost), 0);
    // addHost accepts the old address, as the 0 shows, and the attempt fails later. Once no
    // attempt is pending, the one link left is the one to the new port.
    ASSERT_TRUE(
        net.runUntil([&] { return searcher.app->connections().attempts().empty(); }, kWaitMs));
    EXPECT_EQ(searcher.linkCount(), 1u);
}

}  // namespace
}  // namespace tessorin
