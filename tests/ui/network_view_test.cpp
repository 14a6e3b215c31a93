// The network view driven as a user drives it: typed hosts, the host catcher's buttons, the
// connection list's "Remove" and the wanted number of connections, over a real servent.
#include <gtest/gtest.h>

#include "application/Application.h"
#include "peer/Message.h"
#include "peer/PeerList.h"
#include "peer/PeerNetwork.h"
#include "servent/StatusPanels.h"
#include "support/ui_fixture.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/NetworkView.h"

namespace tessorin {
namespace {

using test::ui::iniSection;
using test::ui::UiServent;

class NetworkViewTest : public ::testing::Test {
  protected:
    // Without a net file the catcher starts with the default host-cache entry; these tests
    // start from an empty catcher.
    void SetUp() override { s.app().hostCatcher().clear(); }
    Dialog& view() { return s.view(MainWindow::kNetworkView); }
    const ListViewTable& rows() { return s.app().tables().connections().table(); }
    // A refused attempt's row, as the handshakes leave it.
    void addRefused(const std::string& host, uint16_t port, RowTag tag) {
        s.app().connections().list().insertTop(
            Peer{host, port, PeerDirection::Outgoing, PeerState::Refused, 0, 0, 0, tag});
    }
    std::vector<std::string> hosts() {
        std::vector<std::string> out;
        for (size_t i = 0; i < s.app().hostCatcher().size(); ++i)
            out.push_back(s.app().hostCatcher().entry(i));
        return out;
    }
    // A free loopback port as a host text.
    static std::string loopbackHost() {
        return "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    }

    UiServent s;
};

TEST_F(NetworkViewTest, CreationSetsUpTheListsAndTheCounters) {
    ASSERT_EQ(rows().columnCount(), 3);
    EXPECT_EQ(rows().columnTitle(0), "Host");
    EXPECT_EQ(rows().columnTitle(1), "Type");
    EXPECT_EQ(rows().columnTitle(2), "Info (S,R,D)");
    EXPECT_EQ(rows().columnWidthPixels(0), 350);  // 35000 of a 1000-pixel usable width
    EXPECT_EQ(s.app().peerNetwork()->networkList, &s.app().connections().list());
    EXPECT_EQ(view().table(ids::kNetConnectionList), &rows());
    EXPECT_EQ(view().text(ids::kNetKeepUp), "0");  // the quiet settings say keepupnet=0
    s.app().hostCatcher().append("127.0.0.1:1");
    EXPECT_EQ(view().itemCount(ids::kNetHostList), 1u);
    EXPECT_EQ(view().itemText(ids::kNetHostList, 0), "127.0.0.1:1");
    s.app().stats().localSearches = 42;
    refreshStatistics(s.app(), kStatLocalSearches);
    EXPECT_EQ(view().text(ids::kNetLocalSearches), "42");
}

// Add (or Return, which presses it) dials the typed host once, empties the field and says
// so; anything else is refused with the reason, the text left to mend.
TEST_F(NetworkViewTest, AddConnectsToTheTypedHostOnceAndSaysWhyNot) {
    const int port = test::freeLoopbackPort();
    struct Case {
        std::string typed;
        bool byReturn;
        const char* row;  // the new top row's Host, or nullptr when nothing starts
        std::string message;
    };
    const std::string withPort = "127.0.0.1:" + std::to_string(port);
    const std::string notAHost = "\" is not a host (an address or name, :port after it)";
    const std::string ipv6 =
        "Not added: the network's messages carry IPv4 addresses only, not IPv6";
    const Case cases[] = {
        {"127.0.0.1", false, "127.0.0.1:6346", "Trying 127.0.0.1:6346"},
        {withPort, true, withPort.c_str(), "Trying " + withPort},
        // Return, then Add: the field is empty by then, nothing is dialled twice.
        {"", false, nullptr, "Trying " + withPort},
        {" " + withPort + " ", false, nullptr, "Not added: already trying " + withPort},
        {"127.0.0.1:6346", true, nullptr, "Not added: already trying 127.0.0.1:6346"},
        {"127.0.0.1:0", false, nullptr, "Not added: \"127.0.0.1:0" + notAHost},
        {"127.0.0.1:65536", false, nullptr, "Not added: \"127.0.0.1:65536" + notAHost},
        {"localhost:x", false, nullptr, "Not added: \"localhost:x" + notAHost},
        {"bad host", false, nullptr, "Not added: \"bad host" + notAHost},
        {"[::1]:6346", false, nullptr, ipv6},
        {"::1", true, nullptr, ipv6},
    };
    s.app().hostCatcher().append("127.0.0.1:9");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        size_t attempts = s.app().connections().attempts().size();
        int before = rows().rowCount();
        ASSERT_EQ(view().userType(ids::kNetAddress, c.typed), 0);
        if (c.byReturn) {
            ASSERT_EQ(view().userPressReturn(ids::kNetAddress), 0);  // "Add" is the default button
        } else {
            ASSERT_EQ(view().userClick(ids::kNetAdd), 0);
        }
        EXPECT_EQ(view().text(ids::kNetAddMessage), c.message);
        if (!c.row) {
            EXPECT_EQ(view().text(ids::kNetAddress), c.typed);
            EXPECT_EQ(s.app().connections().attempts().size(), attempts);
            EXPECT_EQ(rows().rowCount(), before);
            continue;
        }
        EXPECT_EQ(view().text(ids::kNetAddress), "");
        EXPECT_EQ(s.app().connections().attempts().size(), attempts + 1);
        ASSERT_EQ(rows().rowCount(), before + 1);
        EXPECT_EQ(rows().cellText(0, 0), c.row);
        EXPECT_EQ(rows().cellText(0, 1), "Outgoing");
        EXPECT_EQ(rows().cellText(0, 2), "Connecting");
    }
    EXPECT_EQ(hosts(), std::vector<std::string>{"127.0.0.1:9"});
    // The abbreviated header says what it counts.
    EXPECT_NE(rows().columnToolTip(2).find("Sent, Received, and Dropped"), std::string::npos);
}

TEST_F(NetworkViewTest, HostCatcherButtonsActOnTheSelectedEntry) {
    const std::string a = loopbackHost(), b = "127.0.0.2", c = "127.0.0.3:0";
    for (const std::string& h : {a, b, c}) s.app().hostCatcher().append(h);

    // Without a selection nothing happens.
    EXPECT_EQ(view().userClick(ids::kNetConnect), 0);
    EXPECT_EQ(view().userClick(ids::kNetRemoveHost), 0);
    EXPECT_EQ(view().sendCommand(ids::kNetHostList, Notification::DoubleClick), 0);
    EXPECT_EQ(hosts().size(), 3u);
    EXPECT_EQ(rows().rowCount(), 0);

    // "Connect" takes the entry out of the catcher and starts an attempt at the top.
    ASSERT_EQ(view().userSelect(ids::kNetHostList, 0), 0);
    ASSERT_EQ(view().userClick(ids::kNetConnect), 0);
    EXPECT_EQ(hosts(), (std::vector<std::string>{b, c}));
    ASSERT_EQ(rows().rowCount(), 1);
    EXPECT_EQ(rows().cellText(0, 0), a);
    EXPECT_EQ(view().selectedItem(ids::kNetHostList), -1);

    // A double click does the same; an entry without a port means 6346.
    ASSERT_EQ(view().userDoubleClick(ids::kNetHostList, 0), 0);
    EXPECT_EQ(hosts(), std::vector<std::string>{c});
    ASSERT_EQ(rows().rowCount(), 2);
    EXPECT_EQ(rows().cellText(0, 0), "127.0.0.2:6346");
    EXPECT_EQ(rows().cellText(1, 0), a);

    // "Remove" drops the entry only; "Clear" drops them all.
    s.app().hostCatcher().append("127.0.0.4:1");
    ASSERT_EQ(view().userSelect(ids::kNetHostList, 0), 0);
    ASSERT_EQ(view().userClick(ids::kNetRemoveHost), 0);
    EXPECT_EQ(hosts(), std::vector<std::string>{"127.0.0.4:1"});
    EXPECT_EQ(rows().rowCount(), 2);
    s.app().hostCatcher().append("127.0.0.5:1");
    ASSERT_EQ(view().userClick(ids::kNetClearHosts), 0);
    EXPECT_TRUE(hosts().empty());
    EXPECT_EQ(s.app().connections().attempts().size(), 2u);
}

TEST_F(NetworkViewTest, ASelectionStaysOnItsEntryWhileTheCatcherChanges) {
    for (const char* h : {"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"})
        s.app().hostCatcher().append(h);
    ASSERT_EQ(view().userSelect(ids::kNetHostList, 2), 0);
    s.app().hostCatcher().remove(0);  // another part takes an entry above it
    ASSERT_EQ(view().userClick(ids::kNetRemoveHost), 0);
    EXPECT_EQ(hosts(), std::vector<std::string>{"127.0.0.1:2"});
    ASSERT_EQ(view().userSelect(ids::kNetHostList, 0), 0);
    s.app().hostCatcher().clear();  // its entry is gone: nothing is selected any more
    s.app().hostCatcher().append("127.0.0.1:7");
    ASSERT_EQ(view().userClick(ids::kNetConnect), 0);
    EXPECT_EQ(hosts(), std::vector<std::string>{"127.0.0.1:7"});
    EXPECT_EQ(rows().rowCount(), 0);
}

TEST_F(NetworkViewTest, RemoveDeletesEverySelectedRowAndClosesItsConnection) {
    // Rows of refused handshakes (tag 0) and a row whose tag names nothing alive.
    addRefused("127.0.0.9", 1, 0);
    addRefused("127.0.0.9", 2, 0);
    addRefused("127.0.0.9", 3, 0x5000);
    addRefused("127.0.0.9", 4, 0);
    for (int r : {0, 1, 2})
        ASSERT_EQ(view().userSetRowSelected(ids::kNetConnectionList, r, true), 0);
    ASSERT_EQ(view().userClick(ids::kNetRemoveConnections), 0);
    ASSERT_EQ(rows().rowCount(), 1);  // adjacent rows: none skipped
    EXPECT_EQ(rows().cellText(0, 0), "127.0.0.9:1");

    // An attempt's row: the attempt sees its connection closed and goes away.
    ASSERT_EQ(view().userType(ids::kNetAddress, loopbackHost()), 0);
    ASSERT_EQ(view().userClick(ids::kNetAdd), 0);
    ASSERT_EQ(s.app().connections().attempts().size(), 1u);
    ASSERT_EQ(view().userSetRowSelected(ids::kNetConnectionList, 0, true), 0);
    ASSERT_EQ(view().userClick(ids::kNetRemoveConnections), 0);
    EXPECT_EQ(rows().rowCount(), 1);
    EXPECT_TRUE(s.tickUntil([&] { return s.app().connections().attempts().size() == 0; }));
    EXPECT_EQ(rows().rowCount(), 1);
}

TEST(NetworkViewPeers, RemoveOnAnEstablishedPeerEndsItsLink) {
    UiServent s(UiServent::Options{.listen = true});
    auto peer = test::ui::joinAsPeer(s);
    ASSERT_NE(peer, nullptr);
    const ListViewTable& rows = s.app().tables().connections().table();
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.cellText(0, 1), "Incoming");
    Dialog& view = s.view(MainWindow::kNetworkView);
    ASSERT_EQ(view.userSetRowSelected(ids::kNetConnectionList, 0, true), 0);
    ASSERT_EQ(view.userClick(ids::kNetRemoveConnections), 0);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_TRUE(s.tickUntil([&] { return s.app().peerNetwork()->linkCount() == 0; }));
    EXPECT_TRUE(s.tickUntil([&] {
        peer->pump();
        return peer->closed();
    }));
}

TEST(NetworkViewPeers, GetMorePingsTheNetwork) {
    UiServent s(UiServent::Options{.listen = true});
    auto peer = test::ui::joinAsPeer(s);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(s.view(MainWindow::kNetworkView).userClick(ids::kNetGetMore), 0);
    auto frames = test::ui::receiveFrames(s, *peer, [](const std::vector<test::servent::Frame>& f) {
        return !f.empty() && f.back().function == kPing;
    });
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().guid, s.app().pingSession().guid());
}

TEST(NetworkViewKeepUp, TheEditSetsTheWantedNumberAtOnce) {
    UiServent s;
    Dialog& view = s.view(MainWindow::kNetworkView);
    EXPECT_EQ(s.app().settings().inEffect(setting::KeepUpLinks), 0);  // the quiet settings
    EXPECT_EQ(view.userType(ids::kNetKeepUp, "5"), 0);
    EXPECT_EQ(s.app().settings().inEffect(setting::KeepUpLinks), 5);
    EXPECT_EQ(view.userType(ids::kNetKeepUp, "x"), 1);
    EXPECT_EQ(view.userType(ids::kNetKeepUp, ""), 0);
    EXPECT_EQ(s.app().settings().inEffect(setting::KeepUpLinks),
              5);  // an empty field changes nothing
    EXPECT_EQ(view.userType(ids::kNetKeepUp, "0"), 0);
    EXPECT_EQ(s.app().settings().inEffect(setting::KeepUpLinks), 0);
    EXPECT_EQ(iniSection(s.stop())["keepupnet"], "0");
}

}  // namespace
}  // namespace tessorin
