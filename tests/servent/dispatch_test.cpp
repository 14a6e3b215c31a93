// Incoming connections sorted by their first line: peers, uploads and pushed downloads.
#include "servent/Dispatch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/Application.h"
#include "net/Connection.h"
#include "net/Listener.h"
#include "peer/Guid.h"
#include "peer/Message.h"
#include "peer/PeerLink.h"
#include "peer/PeerNetwork.h"
#include "servent/Handshake.h"
#include "servent/Listening.h"
#include "share/SharedFileDatabase.h"
#include "support/TransferFixtures.h"
#include "support/servent_fixture.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {
namespace {

using test::servent::Node;
using test::servent::RawSocket;

// Thirty-two hex digits, with letters in upper case. The letters matter: one case below
// lower-cases them to show that identifiers are compared by exact case.
const std::string kId = "0123456789ABCDEF0123456789ABCDEF";

// The key runs up to the first "/" that comes after the ":", and the rest is the file name. So
// "3:ABC/sub/a.mp3" gives the name "sub/a.mp3", later slashes included, and an empty name still
// counts as a valid line.
TEST(DispatchGiv, LineSplitsIntoKeyAndFileName) {
    struct Case {
        const char* afterGiv;
        bool ok;
        const char* key;
        const char* name;
    };
    const Case cases[] = {
        {"3:ABC/a.mp3", true, "3:ABC", "a.mp3"},
        {"3:ABC/sub/a.mp3", true, "3:ABC", "sub/a.mp3"},
        {"3/x:ABC/a.mp3", true, "3/x:ABC", "a.mp3"},  // the "/" must follow the ":"
        {"3:ABC/", true, "3:ABC", ""},
        {"3:ABC", false, "", ""},
        {"3ABC/a.mp3", false, "", ""},
        {"", false, "", ""},
    };
    // Key and name are compared only for lines that parse. What a failed call leaves in them is
    // not pinned here, so callers must not rely on it.
    for (const Case& c : cases) {
        std::string key, name;
        ASSERT_EQ(parseGivLine(c.afterGiv, key, name), c.ok) << c.afterGiv;
        if (!c.ok) continue;
        EXPECT_EQ(key, c.key) << c.afterGiv;
        EXPECT_EQ(name, c.name) << c.afterGiv;
    }
}

// googletest builds a new fixture, and with it a new node, for each TEST_F. The cases inside one
// test share that node, which is why they compare counts with values taken at their own start
// instead of with zero.
class Dispatch : public ::testing::Test {
  protected:
    // Static because it runs in the initializer of `node`, while the fixture object is still being
    // built.
    static Node::Options options() {
        Node::Options o;
        o.sharedFiles = {{"x.mp3", std::string(5000, 'x')}};
        return o;
    }
    Application& app() { return node.app(); }

    // A client of the servent's listener that has sent `bytes` and whose connection the
    // servent has accepted and read.
    std::unique_ptr<RawSocket> arrive(const std::string& bytes) {
        // Connecting and sending do not run the servent: nothing here ticks the node. A caller has
        // to tick until the effect it looks for shows.
        auto client = RawSocket::connectTo(node.port());
        // ASSERT_NE returns from the function with no value, so it cannot be used in one that
        // returns a pointer. The failure is recorded here, null goes back, and callers assert on
        // it to stop.
        EXPECT_NE(client, nullptr);
        if (!client) return nullptr;
        client->send(bytes);
        return client;
    }

    Node node{options()};
};

TEST_F(Dispatch, FirstLineDecides) {
    // What becomes of the connection: kPeer turns it into a link and answers it, kUpload hands it
    // to a transfer, kWaits leaves it among the pending ones, and kClosed drops it without a byte
    // of answer.
    enum Outcome { kPeer, kUpload, kWaits, kClosed };
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
        const char* uploadName;  // the upload row's file name; empty: no row
    };
    // The table separates two kinds of incomplete or wrong input. A known first line that lacks
    // its empty line waits for more, while a finished line that differs by one blank or by letter
    // case is closed. A handshake may end in LF LF or CR LF CR LF; a request needs its empty line
    // whether or not header lines come before it.
    const std::vector<Case> cases = {
        {"handshake", "TESSORIN CONNECT/0.4\n\n", kPeer, ""},
        {"handshake ended by CR LF CR LF", "TESSORIN CONNECT/0.4\r\n\r\n", kPeer, ""},
        {"handshake line without its empty line", "TESSORIN CONNECT/0.4\n", kWaits, ""},
        {"request with a header line", "GET /get/0/x.mp3 HTTP/1.0\r\nUser-Agent: t\r\n\r\n",
         kUpload, "x.mp3"},
        {"request naming no file", "GET / HTTP/1.0\r\nUser-Agent: t\r\n\r\n", kUpload, ""},
        {"bare request line", "GET /get/0/x.mp3 HTTP/1.0\r\n\r\n", kUpload, "x.mp3"},
        {"request line without its empty line", "GET /get/0/x.mp3 HTTP/1.0\r\n", kWaits, ""},
        {"lower-case get", "get /get/0/x.mp3 HTTP/1.0\r\nA: b\r\n\r\n", kClosed, ""},
        {"GET without its blank", "GET/get/0/x.mp3 HTTP/1.0\r\nA: b\r\n\r\n", kClosed, ""},
        {"handshake with a trailing blank", "TESSORIN CONNECT/0.4 \n\n", kClosed, ""},
        {"anything else", "HELLO\n\n", kClosed, ""},
        {"a GIV no download waits for", "GIV 0:" + kId + "/x.mp3\n\n", kClosed, ""},
    };
    // Every client stays connected to the end, so that counts move only by the case at hand.
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Application& a = app();
        // Taken before the client connects, so each check below measures the change made by this
        // case alone. The earlier cases leave links and counted uploads behind.
        const size_t links = a.peerNetwork()->linkCount();
        const size_t uploads = a.transfers().uploads().size();
        const int32_t uploadCount = a.stats().uploadCount;
        const int uploadRows = a.tables().uploads().table().rowCount();
        const int connectionRows = a.connections().list().size();
        clients.push_back(arrive(c.bytes));
        RawSocket* client = clients.back().get();
        ASSERT_NE(client, nullptr);
        switch (c.outcome) {
            case kPeer: {
                // The whole received text is compared, not a prefix, so extra bytes after the
                // answer would make this wait fail.
                ASSERT_TRUE(node.tickUntil([&] {
                    client->pump();
                    return client->received() == "TESSORIN OK\n\n";
                }));
                ASSERT_EQ(a.peerNetwork()->linkCount(), links + 1);
                EXPECT_TRUE(a.connections().pending().empty());
                ASSERT_EQ(a.connections().list().size(), connectionRows + 1);
                // The new peer is expected in table row 0, while its link sits at index `links`,
                // the old count. The table takes new rows on top and the link list takes new links
                // at its end.
                EXPECT_EQ(a.tables().connections().table().cellText(0, 0), "127.0.0.1");
                EXPECT_EQ(a.tables().connections().table().cellText(0, 1), "Incoming");
                EXPECT_EQ(a.tables().connections().table().cellText(0, 2), "OK: 0,0,0");
                EXPECT_EQ(a.tables().connections().table().rowTag(0),
                          reinterpret_cast<RowTag>(a.peerNetwork()->link(links)->connection()));
                // An incoming peer is not pinged on arrival.
                for (int i = 0; i < 10; ++i) node.tick();
                // Ten ticks later the received text must still be the bare answer. A ping would
                // have been appended to it.
                client->pump();
                EXPECT_EQ(client->received(), "TESSORIN OK\n\n");
                break;
            }
            case kUpload: {
                // Waits on the counter and not on the transfer list, because a short transfer can
                // be gone from the list by the time the tick returns, while its count remains.
                ASSERT_TRUE(
                    node.tickUntil([&] { return a.stats().uploadCount == uploadCount + 1; }));
                EXPECT_TRUE(a.connections().pending().empty());
                EXPECT_EQ(a.fields().uploadCount.text(), std::to_string(uploadCount + 1));
                // The transfer may have ended and left the list within the same tick.
                ASSERT_LE(a.transfers().uploads().size(), uploads + 1);
                // A request that names no file is counted as an upload and answered like the
                // others, but it adds no row. The case marks this with an empty uploadName.
                if (*c.uploadName) {
                    ASSERT_EQ(a.tables().uploads().table().rowCount(), uploadRows + 1);
                    EXPECT_EQ(a.tables().uploads().table().cellText(0, 0), c.uploadName);
                    EXPECT_EQ(a.tables().uploads().table().cellText(0, 1), "127.0.0.1");
                    // The row's tag is the transfer's address, which can be compared only while
                    // the transfer is still in the list. If it has already left, `at(uploads)`
                    // would have no element to give.
                    if (a.transfers().uploads().size() == uploads + 1) {
                        EXPECT_EQ(a.tables().uploads().table().rowTag(0),
                                  reinterpret_cast<RowTag>(a.transfers().uploads().at(uploads)));
                    }
                } else {
                    EXPECT_EQ(a.tables().uploads().table().rowCount(), uploadRows);
                }
                // The transfer answers from the same connection.
                EXPECT_TRUE(node.tickUntil([&] {
                    // Any status will do, since only the start of the reply is checked. While
                    // fewer than five bytes have come, the comparison is unequal and the wait goes
                    // on.
                    client->pump();
                    return client->received().compare(0, 5, "HTTP ") == 0;
                }));
                break;
            }
            case kWaits: {
                // Waiting for the full byte count makes sure the ten ticks that follow judge the
                // complete input and not a part of it.
                ASSERT_TRUE(node.tickUntil([&] {
                    return a.connections().pending().size() == 1 &&
                           a.connections().pending().at(0)->receivedCount() ==
                               static_cast<int32_t>(c.bytes.size());
                }));
                for (int i = 0; i < 10; ++i) node.tick();
                EXPECT_EQ(a.connections().pending().size(), 1u);
                EXPECT_EQ(a.peerNetwork()->linkCount(), links);
                // Started uploads are counted: an earlier case's may end meanwhile.
                EXPECT_EQ(a.stats().uploadCount, uploadCount);
                client->pump();
                EXPECT_TRUE(client->received().empty());
                // It stays until the other side closes it.
                client->close();
                EXPECT_TRUE(node.tickUntil([&] { return a.connections().pending().empty(); }));
                break;
            }
            case kClosed: {
                // Both ends are checked: the client sees the close, and the servent no longer
                // keeps the connection among the pending ones.
                EXPECT_TRUE(node.tickUntil([&] {
                    client->pump();
                    return client->closed() && a.connections().pending().empty();
                }));
                EXPECT_TRUE(client->received().empty());
                EXPECT_EQ(a.peerNetwork()->linkCount(), links);
                EXPECT_EQ(a.transfers().uploads().size(), uploads);
                EXPECT_EQ(a.stats().uploadCount, uploadCount);
                EXPECT_EQ(a.connections().list().size(), connectionRows);
                break;
            }
        }
    }
}

// A peer sends its first message in the same bytes as its handshake: whatever byte the
// message's GUID begins with (a CR or LF right after the empty line too), the message is
// framed whole and answered.
TEST_F(Dispatch, AMessageRightAfterTheHandshakeIsAnsweredWhateverItsFirstByte) {
    // CR and LF are the risky values. If the reader took one more line end after the empty line,
    // the message would lose its first byte and every later field would be read one place off. 'A'
    // and zero are the ordinary byte and the string terminator.
    const uint8_t firstBytes[] = {'\r', '\n', 'A', 0x00};
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (uint8_t first : firstBytes) {
        SCOPED_TRACE("GUID beginning with byte " + std::to_string(first));
        test::servent::Frame ping;
        // The bytes count up from 0x31, so none of them is a CR or LF, and only the first byte,
        // set next, differs from one client to the next.
        for (size_t i = 0; i < ping.guid.bytes.size(); ++i)
            ping.guid.bytes[i] = static_cast<uint8_t>(0x31 + i);
        ping.guid.bytes[0] = first;
        ping.function = 0x00;
        ping.ttl = 1;
        clients.push_back(arrive("TESSORIN CONNECT/0.4\n\n" + test::servent::frameBytes(ping)));
        RawSocket* client = clients.back().get();
        ASSERT_NE(client, nullptr);
        const std::string answer = "TESSORIN OK\n\n";
        test::servent::Frame pong;
        ASSERT_TRUE(node.tickUntil([&] {
            client->pump();
            // Until the whole answer has come, the prefix differs and the wait goes on.
            if (client->received().compare(0, answer.size(), answer) != 0) return false;
            // A copy is cut, so the client's received text stays whole and the next try starts
            // from the same place if the pong is still incomplete.
            std::string rest = client->received().substr(answer.size());
            return test::servent::takeFrame(rest, pong);
        }));
        // Function 0x01 with the ping's own GUID proves that the message was framed at the right
        // byte: a shifted frame could not return the same GUID.
        EXPECT_EQ(pong.function, 0x01);
        EXPECT_EQ(pong.guid, ping.guid);
    }
}

TEST_F(Dispatch, ConnectionsClosedBeforeTheirFirstLinesGoAway) {
    auto silent = arrive("");
    auto half = arrive("TESSORIN CONNECT/0.4\n");
    // Both connections must first be seen waiting. Otherwise the later wait for an empty list
    // could succeed before the servent had accepted either of them.
    ASSERT_TRUE(node.tickUntil([&] { return app().connections().pending().size() == 2; }));
    silent->close();
    half->close();
    EXPECT_TRUE(node.tickUntil([&] { return app().connections().pending().empty(); }));
    EXPECT_EQ(app().peerNetwork()->linkCount(), 0u);
}

// A pushed download connecting back: the "GIV" line is matched against the rows that wait.
TEST_F(Dispatch, GivIsMatchedToTheFirstRowWaitingForIt) {
    // Address, port, file index and identifier, joined by colons. The key of a GIV line, here "3:"
    // and the identifier, is matched against the last two parts, so the address and port play no
    // part in it.
    const std::string location = "127.0.0.1:6346:3:" + kId;
    std::string lowerId = kId;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& ch : lowerId) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    struct Row {
        std::string file;
        std::string location;
        // 1 marks a row that waits for a pushed connection and 0 one that does not. Once a GIV is
        // matched, the tag becomes the address of the transfer.
        RowTag tag;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;  // top first
        std::string line;
        int matched;  // row index, or -1: closed
    };
    const std::string giv = "GIV 3:" + kId + "/a.mp3\n\n";
    // File index, identifier and file name must each match exactly, letter case included, and the
    // row must still be waiting. If several rows qualify, the topmost gets the connection and the
    // others go on waiting.
    const std::vector<Case> cases = {
        {"the waiting row", {{"a.mp3", location, 1}}, giv, 0},
        {"identifier in another case",
         {{"a.mp3", location, 1}},
         "GIV 3:" + lowerId + "/a.mp3\n\n",
         -1},
        {"two rows wait: the first gets it",
         {{"a.mp3", location, 1}, {"a.mp3", location, 1}},
         giv,
         0},
        {"a row that no longer waits is passed over",
         {{"a.mp3", location, 0}, {"a.mp3", location, 1}},
         giv,
         1},
        {"no row waits", {{"a.mp3", location, 0}}, giv, -1},
        {"another file name", {{"a.mp3", location, 1}}, "GIV 3:" + kId + "/b.mp3\n\n", -1},
        {"file name in another case", {{"a.mp3", location, 1}}, "GIV 3:" + kId + "/A.mp3\n\n", -1},
        {"another file index", {{"a.mp3", location, 1}}, "GIV 4:" + kId + "/a.mp3\n\n", -1},
        {"a location with one colon", {{"a.mp3", "3:" + kId, 1}}, giv, -1},
        {"no slash", {{"a.mp3", location, 1}}, "GIV 3:" + kId + "\n\n", -1},
        {"no colon", {{"a.mp3", location, 1}}, "GIV 3" + kId + "/a.mp3\n\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Application& a = app();
        // Rows of the case before must go, because the checks below use the table's row number as
        // an index into `c.rows`.
        a.transfers().downloadList().clear();
        // Each row goes on top: the last one first.
        for (size_t i = c.rows.size(); i-- > 0;) {
            const Row& r = c.rows[i];
            test::addDownloadRow(a, r.file, r.tag, DownloadStatus::Requesting, r.location, "?");
        }
        const size_t downloads = a.transfers().downloads().size();
        const int32_t counted = a.stats().downloadCount;
        auto client = arrive(c.line);
        ASSERT_NE(client, nullptr);
        if (c.matched < 0) {
            EXPECT_TRUE(node.tickUntil([&] {
                client->pump();
                return client->closed() && a.connections().pending().empty();
            }));
            EXPECT_EQ(a.transfers().downloads().size(), downloads);
            EXPECT_EQ(a.stats().downloadCount, counted);
            // A GIV that is refused must leave the rows as they were: a waiting row keeps its tag
            // and can still be matched by a later connection.
            for (int row = 0; row < a.tables().downloads().table().rowCount(); ++row) {
                EXPECT_EQ(a.tables().downloads().table().rowTag(row), c.rows[row].tag);
                EXPECT_EQ(a.tables().downloads().table().cellText(row, 2), "Requesting");
            }
            continue;
        }
        ASSERT_TRUE(
            node.tickUntil([&] { return a.transfers().downloads().size() == downloads + 1; }));
        // New transfers are appended, so the one made for this GIV is the last in the list.
        DownloadTransfer* transfer =
            a.transfers().downloads().at(a.transfers().downloads().size() - 1);
        EXPECT_TRUE(a.connections().pending().empty());
        EXPECT_EQ(a.stats().downloadCount, counted + 1);
        EXPECT_EQ(a.fields().downloadCount.text(), std::to_string(counted + 1));
        // The tag changes from the waiting mark to the transfer's address. That ties the row to
        // its transfer and also stops a second GIV from matching the same row.
        EXPECT_EQ(a.tables().downloads().table().rowTag(c.matched),
                  reinterpret_cast<RowTag>(transfer));
        for (int row = 0; row < a.tables().downloads().table().rowCount(); ++row) {
            if (row != c.matched) {
                EXPECT_EQ(a.tables().downloads().table().rowTag(row), c.rows[row].tag);
            }
        }
        // The transfer asks for the file over the connection the other servent opened.
        const std::string request = "GET /get/3/a.mp3 HTTP/1.0\r\n";
        // Waits for the length alone and compares the text afterwards, so that a wrong request is
        // reported with its contents and not just as a time-out.
        EXPECT_TRUE(node.tickUntil([&] {
            client->pump();
            return client->received().size() >= request.size();
        }));
        EXPECT_EQ(client->received().substr(0, request.size()), request);
        // Closing the client lets the transfer end before the next case starts. The result of this
        // last wait is not checked, since the next case takes fresh counts.
        client->close();
        node.tickUntil([&] { return a.transfers().downloads().size() == downloads; });
    }
}

TEST_F(Dispatch, MatchedRowShowsTheSecondConnectingState) {
    Application& a = app();
    test::addDownloadRow(a, "a.mp3", kRowWaitingForPush, DownloadStatus::Requesting,
                         "127.0.0.1:6346:3:" + kId);
    // Dispatch alone, so that no download step writes the row afterwards.
    auto client = arrive("GIV 3:" + kId + "/a.mp3\n\n");
    // The two steps are called by hand in place of a full tick: accepting puts the connection
    // among the pending ones, and dispatching then reads its first line and matches the row.
    ASSERT_TRUE(test::servent::waitUntil([&] { return !a.transfers().downloads().empty(); },
                                         [&] {
                                             acceptIncoming(a, a.listener());
                                             dispatchPending(a);
                                         }));
    EXPECT_EQ(a.tables().downloads().table().cellText(0, 2), "Connecting(2)");
}

// Two servents in one process: the downloader cannot reach the holder and floods a Push; the
// holder connects back with "GIV", and the file travels over that connection.
// A connection that has not sent its first line (and, for a file request, the rest of its
// header lines) within "pendingtimeout" seconds of being accepted is closed, and so at once is
// one whose first line fills the whole receive ring without ending: otherwise each would hold
// a descriptor for as long as the other side likes, even after it has gone.
TEST_F(Dispatch, WaitingConnectionsHaveTheirTimeAndNoMore) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closeAfterSending;
        bool atOnce;  // closed without waiting for the time-out
    };
    // The ring holds 8192 bytes, so the two lines of that length fill it exactly. The last case is
    // 5 + 9011 = 9016 bytes, which shows that a line beginning like a valid request gets no more
    // room than any other.
    const std::vector<Case> cases = {
        {"silent", "", false, false},
        {"half a first line", "TESSORIN CONNECT/0.4\n", false, false},
        {"a request without the end of its headers", "GET /get/0/x.mp3 HTTP/1.0\r\nA: b\r\n", false,
         false},
        {"8192 bytes without a line end", std::string(8192, 'q'), false, true},
        {"8192 bytes without a line end, then gone", std::string(8192, 'q'), true, true},
        {"a request line of 9011 characters", "GET /" + std::string(9011, 'x'), false, true},
    };
    // Thirty seconds, the time expected here when options() sets no "pendingtimeout".
    constexpr uint32_t kAllowedMs = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Application& a = app();
        auto client = arrive(c.bytes);
        ASSERT_NE(client, nullptr);
        if (c.closeAfterSending) client->close();
        // The connection the servent holds for it, waiting or as an upload.
        auto held = [&]() -> Connection* {
            if (!a.connections().pending().empty()) return a.connections().pending().at(0);
            if (!a.transfers().uploads().empty())
                return a.transfers().uploads().at(0)->connection();
            return nullptr;
        };
        const uint32_t start = node.clock.tickCount();
        const int32_t uploads = a.stats().uploadCount;
        if (c.atOnce) {
            ASSERT_TRUE(node.tickUntil([&] {
                // A client that closed its own end has nothing left to read and cannot observe the
                // servent's close, so for that case only the servent's side is checked.
                if (!c.closeAfterSending) client->pump();
                return held() == nullptr && (c.closeAfterSending || client->closed());
            }));
            EXPECT_EQ(a.stats().uploadCount, uploads);
            // Measured on the node's clock. At 20 ms a tick this allows fewer than 50 ticks, far
            // below the 30000 ms limit, so the time-out cannot be what closed the connection.
            EXPECT_LT(node.clock.tickCount() - start, 1000u);
            continue;
        }
        // For the silent client the size is 0, so the test for a held connection is what makes
        // this wait for the accept.
        ASSERT_TRUE(node.tickUntil([&] {
            Connection* connection = held();
            return connection && connection->receivedTotal() == c.bytes.size();
        }));
        // The limit runs from the connection's own start and not from `start`, which was read
        // before the servent had accepted it.
        const uint32_t since = held()->waitingSince();
        // One tick just before the time is up (a tick moves the clock on by 20 ms).
        node.clock.setTick(since + kAllowedMs - 100);
        node.tick();
        client->pump();
        EXPECT_FALSE(client->closed()) << "closed before its time";
        ASSERT_NE(held(), nullptr);
        EXPECT_TRUE(node.tickUntil([&] {
            client->pump();
            return client->closed() && held() == nullptr;
        }));
    }
}

// A connection opened to answer a Push whose pusher never sends its request is closed after
// "pushtimeout" seconds; one that does is served.
TEST(DispatchPush, AnUnansweredPushedConnectionIsClosedInTime) {
    Node::Options options;
    options.sharedFiles = {{"x.mp3", std::string(3000, 'x')}};
    Node node(options);
    auto peer = test::servent::ScriptedPeer::join(node);
    ASSERT_NE(peer, nullptr);
    // Plays the servent that asked for the push: it accepts the connection and reads the GIV line,
    // but never sends a request.
    test::servent::RawListener pusher;
    ASSERT_GT(pusher.port(), 0);
    Application& a = node.app();
    test::servent::Frame push;
    push.guid = test::servent::makeGuid(7);
    push.function = kPush;
    push.ttl = 2;
    // The payload is the identifier of the servent meant, the file index, and the address and port
    // to connect back to, in that order. The identifier is the node's own, so the node acts on the
    // push itself.
    push.payload = std::string(reinterpret_cast<const char*>(a.clientId().bytes.data()), 16) +
                   test::servent::le32(0) + test::servent::ipBytes("127.0.0.1") +
                   test::servent::le16(static_cast<uint16_t>(pusher.port()));
    peer->send(push);
    std::unique_ptr<RawSocket> giv;
    // Accepting is tried on every round until a socket comes. The connection the servent opened
    // then waits in the same pending list as incoming ones, now that its GIV line has gone out.
    ASSERT_TRUE(node.tickUntil([&] {
        if (!giv) giv = pusher.accept();
        if (giv) giv->pump();
        return giv && !giv->received().empty() && a.connections().pending().size() == 1;
    }));
    const uint32_t since = a.connections().pending().at(0)->waitingSince();
    // Again 29900 ms of waiting, then one tick to 29920: the connection must still be open just
    // before its thirty seconds are up.
    node.clock.setTick(since + 30000 - 100);
    node.tick();
    giv->pump();
    EXPECT_FALSE(giv->closed());
    EXPECT_TRUE(node.tickUntil([&] {
        giv->pump();
        return giv->closed() && a.connections().pending().empty();
    }));
}

// Beyond "maxlinks" peer links, a further handshake is refused as any unknown first line is:
// the connection is closed without an answer. A place that frees is taken again.
TEST(DispatchPeers, HandshakesBeyondTheMostLinksAreRefused) {
    Node::Options options;
    options.extraIni = "maxlinks=2\n";
    Node node(options);
    Application& a = node.app();
    std::vector<std::unique_ptr<RawSocket>> peers;
    // The clients come one at a time and each is settled before the next connects, so it is
    // certain that the first two get the places and the third is refused.
    for (int i = 0; i < 3; ++i) {
        peers.push_back(RawSocket::connectTo(node.port(), "127.0.0." + std::to_string(i + 2)));
        ASSERT_NE(peers.back(), nullptr);
        peers.back()->send("TESSORIN CONNECT/0.4\n\n");
        ASSERT_TRUE(node.tickUntil([&] {
            peers.back()->pump();
            // Either outcome ends the wait, an answer or a close, so the same loop serves the
            // accepted clients and the refused one. The checks after it tell them apart.
            return !peers.back()->received().empty() || peers.back()->closed();
        }));
    }
    EXPECT_EQ(peers[0]->received(), "TESSORIN OK\n\n");
    EXPECT_EQ(peers[1]->received(), "TESSORIN OK\n\n");
    EXPECT_TRUE(peers[2]->received().empty());
    EXPECT_TRUE(peers[2]->closed());
    EXPECT_EQ(a.peerNetwork()->linkCount(), 2u);
    EXPECT_EQ(a.connections().list().size(), 2);

    peers[0]->close();
    // The servent has to notice the close before the next handshake comes. Until the count has
    // dropped to 1, the newcomer would be refused as well.
    ASSERT_TRUE(node.tickUntil([&] { return a.peerNetwork()->linkCount() == 1; }));
    auto again = RawSocket::connectTo(node.port(), "127.0.0.9");
    ASSERT_NE(again, nullptr);
    again->send("TESSORIN CONNECT/0.4\n\n");
    EXPECT_TRUE(node.tickUntil([&] {
        again->pump();
        return again->received() == "TESSORIN OK\n\n";
    }));
}

// Pushes make this servent dial the address they name, so they are bounded: one waiting
// connection per address named, and "pushesperlink" pushes acted on per link and minute.
TEST(DispatchPush, PushesAreBoundedPerAddressAndPerLink) {
    struct Case {
        const char* what;
        int targets;      // distinct addresses named, 127.0.9.2 onwards
        int pushes;       // pushes sent, spread over the targets in turn
        int connections;  // connections the targets receive
    };
    // Each case reaches one limit. Twenty pushes for one address leave a single connection because
    // one is already waiting there. Twenty different addresses never meet that rule, so
    // "pushesperlink=5" decides and five are dialled.
    const std::vector<Case> cases = {
        {"twenty pushes naming one address", 1, 20, 1},
        {"twenty pushes naming twenty addresses", 20, 20, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node::Options options;
        options.sharedFiles = {{"x.mp3", std::string(3000, 'x')}};
        options.extraIni = "pushesperlink=5\n";
        // A new node and link for each case, so pushes counted against the link in the first case
        // do not use up the allowance of the second.
        Node node(options);
        Application& a = node.app();
        auto peer = test::servent::ScriptedPeer::join(node);
        ASSERT_NE(peer, nullptr);
        std::vector<std::unique_ptr<test::servent::RawListener>> targets;
        for (int t = 0; t < c.targets; ++t) {
            targets.push_back(std::make_unique<test::servent::RawListener>(
                0, "127.0.9." + std::to_string(t + 2)));
            ASSERT_GT(targets.back()->port(), 0);
        }
        for (int i = 0; i < c.pushes; ++i) {
            // With one target the index is always 0; with twenty, pushes 0 to 19 each name a
            // different one.
            const test::servent::RawListener& target = *targets[i % c.targets];
            test::servent::Frame push;
            // The first argument runs from 1 to 20, giving each push a GUID of its own, so that
            // none can pass for a repeat of another.
            push.guid = test::servent::makeGuid(static_cast<uint8_t>(i + 1), 0x33);
            push.function = kPush;
            push.ttl = 2;
            push.payload =
                std::string(reinterpret_cast<const char*>(a.clientId().bytes.data()), 16) +
                test::servent::le32(0) + test::servent::ipBytes(target.address()) +
                test::servent::le16(static_cast<uint16_t>(target.port()));
            peer->send(push);
        }
        std::vector<std::unique_ptr<RawSocket>> arrived;
        // Takes every connection that has come in so far; accept() yields null once a target has
        // no more.
        auto collect = [&] {
            for (auto& target : targets) {
                while (auto socket = target->accept()) arrived.push_back(std::move(socket));
            }
        };
        // Every push has been routed once a Ping sent after them is answered.
        test::servent::Frame ping;
        ping.guid = test::servent::makeGuid(0xEE, 0x44);
        ping.function = kPing;
        ping.ttl = 1;
        peer->send(ping);
        ASSERT_TRUE(peer->receive(node, [&](const test::servent::Frame& f) {
            return f.function == kPong && f.guid == ping.guid;
        }));
        // There is no event to wait for, since the failure would be a connection too many. So a
        // fixed 25 ticks pass, 500 ms on the node's clock, well inside the minute over which
        // pushes are counted.
        for (int i = 0; i < 25; ++i) {
            node.tick();
            collect();
        }
        EXPECT_EQ(static_cast<int>(arrived.size()), c.connections);
    }
}

TEST(DispatchPush, RoundTripBetweenTwoServents) {
    // The letters repeat every 23 bytes, so data joined at a wrong offset shows up. Byte 1000,
    // where the resumed part begins, is 'a' + 11, or 'l', while a transfer wrongly begun at 0
    // would put 'a' there.
    const std::string contents = [] {
        std::string s;
        for (int i = 0; i < 30000; ++i) s += static_cast<char>('a' + i % 23);
        return s;
    }();
    Node::Options holderOptions;
    holderOptions.sharedFiles = {{"song.mp3", contents}};
    Node holder(holderOptions);
    Node downloader;
    // Both servents run in this one thread, so each round has to tick both. Ticking one alone
    // would leave it waiting for a partner that never moves.
    auto tickBoth = [&](const std::function<bool()>& done) {
        return test::servent::waitUntil(done, [&] {
            holder.tick();
            downloader.tick();
        });
    };
    Application& h = holder.app();
    Application& d = downloader.app();
    connectTo(d, "127.0.0.1", static_cast<uint16_t>(holder.port()));
    ASSERT_TRUE(tickBoth(
        [&] { return h.peerNetwork()->linkCount() == 1 && d.peerNetwork()->linkCount() == 1; }));

    // A partial file from an earlier attempt is resumed.
    downloader.box().writeFile("downloads/song.mp3", contents.substr(0, 1000));
    ASSERT_TRUE(
        test::recordAsCreated(downloader.app(), downloader.box().path("downloads/song.mp3")));
    const std::string holderId = guidToHex(h.clientId());
    // The location gives an address that is not the holder's, so the file can come only over a
    // connection the holder opens. Index 0 and the identifier must agree with the push below,
    // because the returning GIV is matched against them.
    test::addDownloadRow(d, "song.mp3", kRowWaitingForPush, DownloadStatus::Requesting,
                         "10.9.9.9:" + std::to_string(holder.port()) + ":0:" + holderId,
                         std::to_string(contents.size()));

    PushInfo push;
    push.serventId = h.clientId();
    push.fileIndex = 0;
    // The downloader's own end of the link is an address the holder can reach, as the two are
    // already connected. With the port of its listener it names the place where the GIV connection
    // will arrive.
    push.ip = d.peerNetwork()->link(0)->connection()->localAddress();
    push.port = d.listener()->port();
    MessageRecord record;
    record.function = kPush;
    record.payload = encodePush(push);
    // The record carries the length beside the payload, so the two must be set to agree.
    record.payloadLength = record.payload->length;
    d.peerNetwork()->send(record, d.settings().inEffect(setting::MyTtl));

    // The row begins with the waiting mark, 1. Any other tag means that the GIV came back and was
    // matched to it.
    ASSERT_TRUE(tickBoth([&] { return d.tables().downloads().table().rowTag(0) != 1; }));
    EXPECT_EQ(d.stats().downloadCount, 1);
    // The file starts at 1000 bytes and is complete at 30000. Waiting on the size first lets the
    // next check report wrong bytes separately from a transfer that stalled.
    ASSERT_TRUE(tickBoth(
        [&] { return downloader.box().readFile("downloads/song.mp3").size() == contents.size(); }));
    EXPECT_EQ(downloader.box().readFile("downloads/song.mp3"), contents);
    EXPECT_EQ(h.stats().uploadCount, 1);
    // The status is read after the transfer has left the list, when nothing remains that could
    // still change the row.
    EXPECT_TRUE(tickBoth([&] { return d.transfers().downloads().empty(); }));
    EXPECT_EQ(d.tables().downloads().table().cellText(0, 2), "Complete");
}

}  // namespace
}  // namespace tessorin
