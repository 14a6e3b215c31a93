// The connections list as a model: the Host text comes from the record, and every change
// leaves the records as meant and reports itself, once, at the row it touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer/PeerList.h"
#include "support/RecordChanges.h"

namespace tessorin {
namespace {

using Log = std::vector<std::string>;

TEST(PeerList, HostTexts) {
    Peer peer{"10.0.0.1", 6346, PeerDirection::Outgoing, PeerState::Connecting, 5, 6, 7};
    EXPECT_EQ(peer.hostText(), "10.0.0.1:6346");
    peer.port = 0;  // a port of 0 is still shown
    EXPECT_EQ(peer.hostText(), "10.0.0.1:0");
    peer.port.reset();  // an accepted peer's row shows its address alone
    EXPECT_EQ(peer.hostText(), "10.0.0.1");
}

// An attempt that links, one that is refused and an accepted peer, through every change.
TEST(PeerList, RecordsAndTheirChangeReports) {
    PeerList list;
    test::RecordChanges changes(list);
    list.insertTop(Peer{"peer.example", 6346, PeerDirection::Outgoing, PeerState::Connecting, 0, 0,
                        0, 0x1000});
    list.insertTop(Peer{"refusing.example", 7000, PeerDirection::Outgoing, PeerState::Connecting, 0,
                        0, 0, 0x2000});
    list.insertTop(Peer{"10.0.0.9", std::nullopt, PeerDirection::Incoming, PeerState::Linked, 0, 0,
                        0, 0x3000});
    EXPECT_EQ(changes.take(), (Log{"inserted 0", "inserted 0", "inserted 0"}));

    list.setLinked(list.findByTag(0x1000), "10.0.0.2", 6346);  // the resolved address
    list.setCounts(list.findByTag(0x3000), 12, 34, 5);
    list.setRefused(list.findByTag(0x2000));
    EXPECT_EQ(changes.take(), (Log{"changed 2", "changed 0", "changed 1"}));
    EXPECT_EQ(list.at(2).state, PeerState::Linked);
    EXPECT_EQ(list.at(2).hostText(), "10.0.0.2:6346");
    EXPECT_EQ(list.at(0).sent, 12);
    EXPECT_EQ(list.at(0).received, 34);
    EXPECT_EQ(list.at(0).dropped, 5);
    EXPECT_EQ(list.at(1).state, PeerState::Refused);
    EXPECT_EQ(list.at(1).tag, 0);
    EXPECT_EQ(list.findByTag(0x2000), -1);

    // Rows not found change nothing and report nothing.
    list.remove(-1);
    list.setCounts(3, 1, 1, 1);
    list.setLinked(-1, "10.0.0.3", 1);
    list.setRefused(3);
    EXPECT_EQ(changes.take(), Log{});
    EXPECT_EQ(list.size(), 3);
    list.remove(0);
    EXPECT_EQ(changes.take(), (Log{"removed 0"}));
    EXPECT_EQ(list.at(0).host, "refusing.example");
    list.clear();
    EXPECT_EQ(changes.take(), (Log{"cleared"}));
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace tessorin
