// The connections list as a model: the Host, Type and Info texts come from the records, and
// the table is always their projection, row for row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Columns.h"
#include "peer/PeerList.h"

namespace tessorin {
namespace {

// Each row as "host|type|info|tag".
std::vector<std::string> shown(const ListViewTable& table) {
    std::vector<std::string> out;
    for (int row = 0; row < table.rowCount(); ++row) {
        out.push_back(table.cellText(row, connection_columns::kHost) + "|" +
                      table.cellText(row, connection_columns::kDirection) + "|" +
                      table.cellText(row, connection_columns::kInfo) + "|" +
                      std::to_string(table.rowTag(row)));
    }
    return out;
}

TEST(PeerList, InfoTextsOfEveryState) {
    Peer peer{"10.0.0.1", 6346, PeerDirection::Outgoing, PeerState::Connecting, 5, 6, 7};
    EXPECT_EQ(infoText(peer), "Connecting");
    peer.state = PeerState::Linked;
    EXPECT_EQ(infoText(peer), "OK: 5,6,7");
    peer.state = PeerState::Refused;
    EXPECT_EQ(infoText(peer), "Not tessorin");
    EXPECT_EQ(peer.hostText(), "10.0.0.1:6346");
    peer.port = 0;  // a port of 0 is still shown
    EXPECT_EQ(peer.hostText(), "10.0.0.1:0");
    peer.port.reset();  // an accepted peer's row shows its address alone
    EXPECT_EQ(peer.hostText(), "10.0.0.1");
}

// An attempt that links, one that is refused and an accepted peer, through every change.
TEST(PeerList, TheTableShowsTheRecordsAfterEveryChange) {
    PeerList list;
    for (const char* title : {"Host", "Type", "Info (S,R,D)"}) list.viewTable().addColumn(title, 0);
    list.insertTop(Peer{"peer.example", 6346, PeerDirection::Outgoing, PeerState::Connecting, 0, 0,
                        0, 0x1000});
    list.insertTop(Peer{"refusing.example", 7000, PeerDirection::Outgoing, PeerState::Connecting, 0,
                        0, 0, 0x2000});
    list.insertTop(Peer{"10.0.0.9", std::nullopt, PeerDirection::Incoming, PeerState::Linked, 0, 0,
                        0, 0x3000});
    EXPECT_EQ(shown(list.table()), (std::vector<std::string>{
                                       "10.0.0.9|Incoming|OK: 0,0,0|12288",
                                       "refusing.example:7000|Outgoing|Connecting|8192",
                                       "peer.example:6346|Outgoing|Connecting|4096",
                                   }));

    list.setLinked(list.findByTag(0x1000), "10.0.0.2", 6346);  // the resolved address
    list.setCounts(list.findByTag(0x3000), 12, 34, 5);
    list.setRefused(list.findByTag(0x2000));
    EXPECT_EQ(shown(list.table()), (std::vector<std::string>{
                                       "10.0.0.9|Incoming|OK: 12,34,5|12288",
                                       "refusing.example:7000|Outgoing|Not tessorin|0",
                                       "10.0.0.2:6346|Outgoing|OK: 0,0,0|4096",
                                   }));
    EXPECT_EQ(list.at(1).state, PeerState::Refused);
    EXPECT_EQ(list.findByTag(0x2000), -1);

    // Rows not found change nothing.
    list.remove(-1);
    list.setCounts(3, 1, 1, 1);
    EXPECT_EQ(list.size(), 3);
    list.remove(0);
    EXPECT_EQ(shown(list.table()).size(), 2u);
    EXPECT_EQ(list.at(0).host, "refusing.example");
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.table().rowCount(), 0);
}

}  // namespace
}  // namespace tessorin
