// Downloads the way a user makes them: search, select result rows, "Download selected files",
// and the files arrive byte for byte; a download cut off when its holder goes away resumes
// from the partial file once the holder is back; and a holder that announces an address the
// downloader cannot reach still delivers, through the Push and its "GIV" connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "application/Application.h"
#include "net/Connection.h"
#include "peer/HostCatcher.h"
#include "peer/PeerNetwork.h"
#include "platform/Units.h"
#include "servent/DownloadManager.h"
#include "servent/NetFile.h"
#include "share/SharedFileDatabase.h"
#include "support/Harness.h"
#include "support/ShareTree.h"
#include "support/TransferFixtures.h"
#include "support/e2e_user.h"
#include "support/servent_fixture.h"
#include "support/ui_fixture.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/QueueItem.h"
#include "ui/DialogTemplate.h"
#include "ui/FrontEnd.h"
#include "ui/MainWindow.h"

namespace tessorin {
namespace {

using test::Harness;
using test::Sandbox;
using test::Servent;
using test::ServentSetup;
namespace user = test::user;

constexpr int kWaitMs = 10000;

struct SharedSong {
    std::string path;  // below the holder's shared folder
    std::string name;  // the name the search shows and the download keeps
    std::string bytes;
};

std::string describe(const std::vector<user::DownloadRow>& rows) {
    std::string text;
    for (const auto& r : rows) text += r.file + " | " + r.size + " | " + r.status + "\n";
    return text;
}

bool allComplete(Servent& s, size_t count) {
    std::vector<user::DownloadRow> rows = user::downloads(s);
    if (rows.size() != count || !user::queue(s).empty()) return false;
    return std::all_of(rows.begin(), rows.end(), [](const user::DownloadRow& r) {
        return r.status == "Complete" && r.tag == 0;
    });
}

// A holder sharing `songs` and a downloader whose user connected to it by hand.
struct Pair {
    Harness net;
    Servent* holder = nullptr;
    Servent* downloader = nullptr;

    explicit Pair(const std::vector<SharedSong>& songs, bool holderListens = true) {
        ServentSetup setup;
        setup.listen = holderListens;
        for (const SharedSong& song : songs) setup.shared.push_back({song.path, song.bytes, -1});
        holder = &net.add(setup);
        downloader = &net.add();
    }
    // The downloader's user connects to the holder, or the other way round when the holder
    // does not listen.
    bool join() { return holder->port != 0 ? net.connectByHand(1, 0) : net.connectByHand(0, 1); }
    // The downloader's user searches and queues every result whose file `pick` chooses.
    bool searchAndDownload(const std::string& text, size_t expected,
                           const std::function<bool(const user::ResultRow&)>& pick) {
        if (user::search(*downloader, text) != 0) return false;
        if (!net.runUntil([&] { return user::results(*downloader).size() >= expected; }, kWaitMs))
            return false;
        if (user::selectResults(*downloader, pick) == 0) return false;
        return user::downloadSelected(*downloader) == 0;
    }
};

TEST(Downloads, SelectedFilesArriveByteForByte) {
    // Names a user meets: blanks, a percent sign, capitals, a file deep in a folder, and
    // sizes at the edges of the transfer buffers.
    const std::vector<SharedSong> songs = {
        {"empty.mp3", "empty.mp3", ""},
        {"one byte.mp3", "one byte.mp3", "x"},
        {"My Song.mp3", "My Song.mp3", test::patternBytes(50000, 1)},
        {"100% Pure.mp3", "100% Pure.mp3", test::patternBytes(20000, 2)},
        {"deep/er/nested tune.mp3", "nested tune.mp3", test::patternBytes(30001, 3)},
        {"buffer 8192.mp3", "buffer 8192.mp3", test::patternBytes(8192, 4)},
        {"LOUD.MP3", "LOUD.MP3", test::patternBytes(4097, 5)},
    };
    Pair pair(songs);
    ASSERT_TRUE(pair.join());
    Servent& down = *pair.downloader;
    ASSERT_TRUE(
        pair.searchAndDownload("mp3", songs.size(), [](const user::ResultRow&) { return true; }));
    EXPECT_EQ(down.main().currentView(), MainWindow::kDownloadsView);

    ASSERT_TRUE(pair.net.runUntil([&] { return allComplete(down, songs.size()); }, kWaitMs))
        << describe(user::downloads(down));
    for (const SharedSong& song : songs) {
        SCOPED_TRACE(song.name);
        std::string got = down.box->readFile("downloads/" + song.name);
        EXPECT_EQ(got.size(), song.bytes.size());
        EXPECT_TRUE(got == song.bytes);
    }
    for (const auto& row : user::downloads(down)) {
        auto song = std::find_if(songs.begin(), songs.end(),
                                 [&](const SharedSong& s) { return s.name == row.file; });
        ASSERT_NE(song, songs.end());
        EXPECT_EQ(row.size, shownSize(std::to_string(song->bytes.size()))) << row.file;
    }
    Servent& hold = *pair.holder;
    ASSERT_TRUE(
        pair.net.runUntil([&] { return hold.app->transfers().uploads().empty(); }, kWaitMs));
    EXPECT_EQ(user::counter(down, ids::kNetDownloadCount), std::to_string(songs.size()));
    EXPECT_EQ(user::counter(hold, ids::kNetUploadCount), std::to_string(songs.size()));
    const ListViewTable& uploads = hold.app->tables().uploads().table();
    ASSERT_EQ(uploads.rowCount(), static_cast<int>(songs.size()));
    for (int i = 0; i < uploads.rowCount(); ++i) {
        EXPECT_EQ(uploads.cellText(i, 2), "Complete") << uploads.cellText(i, 0);
    }
}

// "Stream selected files" hands the player a playlist of links, and the holder serves each
// link to a player, which asks as players do (escaped blanks, HTTP/1.1, more header lines).
TEST(Downloads, StreamedLinksAreServedToAPlayer) {
    Sandbox runtime;
    test::ui::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.root());
    const std::string song = test::patternBytes(12345, 61);
    Pair pair({{"My Song.mp3", "My Song.mp3", song}, {"other.mp3", "other.mp3", "x"}});
    Servent& down = *pair.downloader;
    Servent& hold = *pair.holder;
    ASSERT_TRUE(pair.join());
    ASSERT_EQ(user::search(down, "my song"), 0);
    ASSERT_TRUE(pair.net.runUntil([&] { return user::results(down).size() == 1; }, kWaitMs));
    ASSERT_EQ(user::selectResults(down, [](const user::ResultRow&) { return true; }), 1);
    ASSERT_EQ(user::streamSelected(down), 0);

    auto& frontEnd = dynamic_cast<HeadlessFrontEnd&>(down.main().frontEnd());
    ASSERT_EQ(frontEnd.openRequests().size(), 1u);
    const std::string playlist = "tessorin-" + std::to_string(getpid()) + ".m3u";
    EXPECT_EQ(frontEnd.openRequests()[0], runtime.path(playlist));
    const std::string index = user::results(down)[0].location.substr(hold.hostText().size() + 1);
    const std::string link =
        "http://" + hold.hostText() + "/get/" + index.substr(0, index.find(':')) + "/My Song.mp3";
    ASSERT_EQ(runtime.readFile(playlist), "#EXTM3U\n" + link + "\n");

    // The player's request, sent while the holder ticks.
    const std::string path = link.substr(link.find("/get/"));
    std::string escaped;
    for (char c : path) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    auto player = test::servent::RawSocket::connectTo(hold.port, hold.address);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->send("GET " + escaped + " HTTP/1.1\r\nHost: " + hold.hostText() +
                             "\r\nUser-Agent: player/1.0\r\nIcy-MetaData: 1\r\n\r\n"));
    ASSERT_TRUE(pair.net.runUntil(
        [&] {
            player->pump();
            return player->closed();
        },
        kWaitMs));
    const std::string& reply = player->received();
    // A player asks in HTTP/1.1 and gets a standard reply it can read.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 100);
    EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(song.size()) + "\r\n"),
              std::string::npos);
    ASSERT_GE(reply.size(), song.size());
    EXPECT_TRUE(reply.substr(reply.size() - song.size()) == song);
}

// How a download gets cut off half-way, and whether the holder then has to start again.
struct Interruption {
    const char* name;
    std::function<void(Pair&)> interrupt;
    bool holderRestarts;
};

void PrintTo(const Interruption& c, std::ostream* out) {
    *out << c.name;
}

class Resume : public ::testing::TestWithParam<Interruption> {};

TEST_P(Resume, FromThePartialFileOnceTheHolderServesAgain) {
    const std::string song = test::patternBytes(300000, 9);
    Pair pair({{"long song.mp3", "long song.mp3", song}});
    Harness& net = pair.net;
    Servent& down = *pair.downloader;
    ASSERT_TRUE(pair.join());
    ASSERT_TRUE(pair.searchAndDownload("long", 1, [](const user::ResultRow&) { return true; }));

    // A fifth of the way through, the download is cut off.
    ASSERT_TRUE(net.runUntil(
        [&] {
            return !down.app->transfers().downloads().empty() &&
                   down.app->transfers().downloads().at(0)->receivedBytes() >= 60000;
        },
        kWaitMs));
    GetParam().interrupt(pair);
    ASSERT_TRUE(net.runUntil([&] { return down.app->transfers().downloads().empty(); }, kWaitMs));
    std::vector<user::DownloadRow> rows = user::downloads(down);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "Error");
    EXPECT_EQ(rows[0].tag, 0) << "no Push for a holder that was reached";
    const std::string partial = down.box->readFile("downloads/long song.mp3");
    ASSERT_GE(partial.size(), 60000u);
    ASSERT_LT(partial.size(), song.size());
    EXPECT_TRUE(partial == song.substr(0, partial.size()));

    // Back on its port, the holder serves the rest when the user resumes the row.
    if (GetParam().holderRestarts) {
        ASSERT_TRUE(net.start(0));
    }
    ASSERT_EQ(
        user::selectDownloads(down, [](const user::DownloadRow& r) { return r.status == "Error"; }),
        1);
    ASSERT_EQ(user::resumeSelected(down), 0);
    std::string request;
    ASSERT_TRUE(net.runUntil(
        [&] {
            if (!down.app->transfers().downloads().empty())
                request = down.app->transfers().downloads().at(0)->request();
            return allComplete(down, 1);
        },
        kWaitMs))
        << describe(user::downloads(down));
    EXPECT_NE(request.find("Range: bytes=" + std::to_string(partial.size()) + "-\r\n"),
              std::string::npos)
        << request;
    std::string got = down.box->readFile("downloads/long song.mp3");
    EXPECT_EQ(got.size(), song.size());
    EXPECT_TRUE(got == song);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, Resume,
    ::testing::Values(Interruption{"HolderCrashes", [](Pair& p) { p.net.kill(0); }, true},
                      Interruption{"HolderShutsDown", [](Pair& p) { p.net.stop(0); }, true},
                      Interruption{"HoldersUserKillsTheUpload",
                                   [](Pair& p) {
                                       ASSERT_EQ(user::killUploads(
                                                     *p.holder,
                                                     [](const user::UploadRow&) { return true; }),
                                                 1);
                                   },
                                   false},
                      Interruption{"DownloadersUserAborts",
                                   [](Pair& p) {
                                       ASSERT_EQ(user::selectDownloads(
                                                     *p.downloader,
                                                     [](const user::DownloadRow&) { return true; }),
                                                 1);
                                       ASSERT_EQ(user::abortSelected(*p.downloader), 0);
                                   },
                                   false}),
    [](const ::testing::TestParamInfo<Interruption>& info) {
        return std::string(info.param.name);
    });

// Files from 2 GiB up to 4 GiB - 1 are announced with their true size and resumed at offsets
// past 2 GiB; files of 4 GiB and more are not shared at all.
TEST(Downloads, FilesOfSeveralGigabytesKeepTheirTrueSize) {
    constexpr int64_t kHuge = 3221225472;  // 3 GiB
    Harness net;
    ServentSetup setup;
    setup.shared = {{"huge.avi", "", kHuge}, {"too large.avi", "", 5368709120}};
    Servent& hold = net.add(setup);
    Servent& down = net.add();
    ASSERT_TRUE(net.connectByHand(1, 0));
    ASSERT_EQ(hold.app->database()->fileCount(), 1);
    // All but the last 5000 bytes are here already (zeros, as in the holder's sparse file).
    ASSERT_TRUE(test::makeSizedFile(down.downloadPath("huge.avi"), kHuge - 5000));
    ASSERT_TRUE(test::recordAsCreated(*down.app, down.downloadPath("huge.avi")));

    ASSERT_EQ(user::search(down, "avi"), 0);
    ASSERT_TRUE(net.runUntil([&] { return user::results(down).size() == 1; }, kWaitMs));
    ASSERT_TRUE(net.settle(kWaitMs));
    ASSERT_EQ(user::results(down).size(), 1u);
    EXPECT_EQ(user::results(down)[0].file, "huge.avi");
    // Shown as a person reads it; the record keeps every byte.
    EXPECT_EQ(user::results(down)[0].size, "3.2 GB");
    EXPECT_EQ(down.app->searchResults().at(0).sizeText, std::to_string(kHuge));
    ASSERT_EQ(user::selectResults(down, [](const user::ResultRow&) { return true; }), 1);
    ASSERT_EQ(user::downloadSelected(down), 0);
    std::string request;
    ASSERT_TRUE(net.runUntil(
        [&] {
            if (!down.app->transfers().downloads().empty())
                request = down.app->transfers().downloads().at(0)->request();
            return allComplete(down, 1);
        },
        kWaitMs))
        << describe(user::downloads(down));
    EXPECT_NE(request.find("Range: bytes=" + std::to_string(kHuge - 5000) + "-\r\n"),
              std::string::npos)
        << request;
    EXPECT_EQ(user::downloads(down)[0].size, "3.2 GB");
    EXPECT_EQ(down.app->transfers().downloadList().at(0).sizeText, std::to_string(kHuge));
    EXPECT_EQ(std::filesystem::file_size(down.downloadPath("huge.avi")),
              static_cast<uintmax_t>(kHuge));
}

// Where the holder's hits point the downloader, and what keeps the downloader from dialling
// there: the reachability test, or a connection that fails before it is made.
enum class Guard { PrivateNetwork, NoConnection };
struct Unreachable {
    const char* name;
    const char* address;  // what the holder's user forces as its address; "" keeps its own
    bool holderListens;
    Guard guard;
};

void PrintTo(const Unreachable& c, std::ostream* out) {
    *out << c.name;
}

class PushFallback : public ::testing::TestWithParam<Unreachable> {};

TEST_P(PushFallback, DeliversWhenTheHolderCannotBeDialled) {
    const std::string song = test::patternBytes(70000, 21);
    Pair pair({{"far song.mp3", "far song.mp3", song}}, GetParam().holderListens);
    Harness& net = pair.net;
    Servent& hold = *pair.holder;
    Servent& down = *pair.downloader;
    std::string announced = hold.address;
    if (*GetParam().address != '\0') {
        announced = GetParam().address;
        ASSERT_EQ(user::forceLocalAddress(hold, announced), 0);
    }
    ASSERT_TRUE(pair.join());

    ASSERT_EQ(user::search(down, "far song"), 0);
    ASSERT_TRUE(net.runUntil([&] { return user::results(down).size() == 1; }, kWaitMs));
    const user::ResultRow hit = user::results(down)[0];
    ASSERT_EQ(hit.location.rfind(announced + ":" + std::to_string(hold.port) + ":", 0), 0u)
        << hit.location;
    // The downloader must never dial there.
    if (GetParam().guard == Guard::PrivateNetwork) {
        ASSERT_EQ(isReachableAddress(down.app->peerNetwork(), down.app->settings(), announced), 0);
    } else {
        Connection probe;
        probe.openOutgoing(announced, static_cast<uint16_t>(hold.port), nullptr);
        int32_t result = Connection::PollConnecting;
        ASSERT_TRUE(net.runUntil(
            [&] {
                result = probe.poll(-1);
                return result != Connection::PollConnecting;
            },
            kWaitMs));
        probe.closeSocket();
        ASSERT_EQ(result, Connection::PollFailed)
            << "a connection to " << announced << ":" << hold.port << " was made";
    }

    ASSERT_GT(user::selectResults(down, [](const user::ResultRow&) { return true; }), 0);
    ASSERT_EQ(user::downloadSelected(down), 0);
    bool waited = false, pushed = false;
    ASSERT_TRUE(net.runUntil(
        [&] {
            std::vector<user::DownloadRow> rows = user::downloads(down);
            if (rows.size() != 1) return false;
            if (rows[0].tag == kRowWaitingForPush && rows[0].status == "Requesting") waited = true;
            if (rows[0].status == "Connecting(2)") pushed = true;
            return allComplete(down, 1);
        },
        kWaitMs))
        << describe(user::downloads(down));
    EXPECT_TRUE(waited);
    EXPECT_TRUE(pushed);
    EXPECT_TRUE(down.box->readFile("downloads/far song.mp3") == song);
    ASSERT_TRUE(net.runUntil([&] { return hold.app->transfers().uploads().empty(); }, kWaitMs));
    ASSERT_EQ(hold.app->tables().uploads().table().rowCount(), 1)
        << "the holder was dialled directly";
    EXPECT_EQ(hold.app->tables().uploads().table().cellText(0, 2), "Complete");
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, PushFallback,
    ::testing::Values(Unreachable{"AnotherPrivateNetwork", "10.99.0.1", true,
                                  Guard::PrivateNetwork},
                      Unreachable{"NoAddressAtAll", "0.0.0.0", true, Guard::NoConnection},
                      Unreachable{"HolderDoesNotListen", "", false, Guard::NoConnection}),
    [](const ::testing::TestParamInfo<Unreachable>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessorin
