// The net file: hosts, an empty line, then file name and location pairs; LF only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/Application.h"
#include "peer/Guid.h"
#include "peer/HostCatcher.h"
#include "platform/Files.h"
#include "servent/DownloadManager.h"
#include "servent/NetFile.h"
#include "support/DownloadRecord.h"
#include "support/Harness.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"
#include "support/TransferFixtures.h"
#include "support/servent_fixture.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/PartMap.h"

namespace tessorin {
namespace {

const std::string kId = "00112233445566778899AABBCCDDEEFF";

// An Application that is not started: loading and saving touch only its lists.
class NetFile : public ::testing::Test {
  protected:
    std::unique_ptr<Application> makeApp() { return test::ServentBuilder(box).create(); }
    std::vector<std::string> entries(const Application& app) {
        std::vector<std::string> out;
        for (size_t i = 0; i < app.hostCatcher().size(); ++i)
            out.push_back(app.hostCatcher().entry(i));
        return out;
    }
    std::vector<std::string> queue(const Application& app) {
        std::vector<std::string> out;
        for (const QueueItem& item : app.transfers().queue().items())
            out.push_back(item.fileName + "|" + item.sizeText + "|" + item.location);
        return out;
    }

    test::Sandbox box;
};

TEST_F(NetFile, LoadFollowsTheLineRules) {
    const std::string d = kDefaultHostCacheEntry;
    const std::string loc = "127.0.0.1:6346:3:" + kId;
    const std::string longLine(600, 'h');
    std::string manyHosts;
    for (int i = 0; i < 600; ++i)
        manyHosts += "127.0.0." + std::to_string(i % 250) + ":" + std::to_string(1000 + i) + "\n";
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> hosts;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {d}, {}},
        {"three hosts get the default", "a:1\nb:2\nc:3\n\n", {"a:1", "b:2", "c:3", d}, {}},
        {"four hosts do not", "a:1\nb:2\nc:3\nd:4\n\n", {"a:1", "b:2", "c:3", "d:4"}, {}},
        {"listed default keeps its place",
         "a:1\nHOSTCACHE.tessorin.INVALID:8015\nc:3\n\n",
         {"a:1", "HOSTCACHE.tessorin.INVALID:8015", "c:3"},
         {}},
        {"duplicates stay", "a:1\na:1\n\n", {"a:1", "a:1", d}, {}},
        {"last line without LF is lost", "a:1\nb:2", {"a:1", d}, {}},
        {"no shape test on hosts", "no-colon\n\n", {"no-colon", d}, {}},
        {"a pair restored with size ?",
         "a:1\n\nsong.mp3\n" + loc + "\n",
         {"a:1", d},
         {"song.mp3|?|" + loc}},
        {"one-character lines skip their pair",
         "a:1\n\nx\n" + loc + "\nok.mp3\ny\nfine.mp3\n" + loc + "\n",
         {"a:1", d},
         {"fine.mp3|?|" + loc}},
        {"a pair cut by the end of the file", "a:1\n\nsong.mp3\n" + loc, {"a:1", d}, {}},
        {"a name without its location",
         "a:1\n\nsong.mp3\n" + loc + "\nlast.mp3\n",
         {"a:1", d},
         {"song.mp3|?|" + loc}},
        {"a one-character line ends the hosts",
         "a:1\nx\nsong.mp3\n" + loc + "\n",
         {"a:1", d},
         {"song.mp3|?|" + loc}},
        {"long lines are read in pieces",
         longLine + "\n\n",
         {std::string(511, 'h'), std::string(89, 'h'), d},
         {}},
        {"CR LF lines read as LF lines",
         "a:1\r\nb:2\r\n\r\nsong.mp3\r\n" + loc + "\r\n",
         {"a:1", "b:2", d},
         {"song.mp3|?|" + loc}},
        {"every CR before the LF goes", "a:1\r\r\n\r\n", {"a:1", d}, {}},
    };
    for (const Case& c : cases) {
        box.writeFile("tessorin.net", c.contents);
        auto app = makeApp();
        loadNetFile(*app);
        EXPECT_EQ(entries(*app), c.hosts) << c.name;
        EXPECT_EQ(queue(*app), c.items) << c.name;
        // The queue list mirrors the items.
        ASSERT_EQ(app->tables().queue().table().rowCount(), static_cast<int>(c.items.size()))
            << c.name;
        for (int row = 0; row < app->tables().queue().table().rowCount(); ++row) {
            EXPECT_EQ(app->tables().queue().table().cellText(row, 1), "?");
            EXPECT_EQ(app->tables().queue().table().rowTag(row), 0);
        }
    }

    // More host lines than Pongs may add are all loaded.
    box.writeFile("tessorin.net", manyHosts + "\n");
    auto app = makeApp();
    loadNetFile(*app);
    EXPECT_EQ(app->hostCatcher().size(), 600u);
}

// A net file edited into CR LF lines keeps its hosts and its queue through the next exit, where
// it is written with LF lines again.
TEST_F(NetFile, CrLfFileKeepsItsQueueAtTheNextExit) {
    const std::string loc = "127.0.0.1:6346:3:" + kId;
    box.writeFile("tessorin.net", "a:1\r\nb:2\r\nc:3\r\nd:4\r\n\r\none.mp3\r\n" + loc +
                                      "\r\ntwo.mp3\r\n" + loc + "\r\n");
    auto app = makeApp();
    loadNetFile(*app);
    saveNetFile(*app);
    EXPECT_EQ(box.readFile("tessorin.net"),
              "a:1\nb:2\nc:3\nd:4\n\none.mp3\n" + loc + "\ntwo.mp3\n" + loc + "\n");
}

// Found by fuzzing the net file: an item whose name holds a CR inside it was dropped at the
// next exit, and one whose line ended in two CRs came back with a CR. A CR inside a text is
// kept, the CRs before a line end are not, and what is loaded is saved again.
TEST_F(NetFile, CarriageReturnsInsideTextsSurviveTheNextExit) {
    const std::string loc = "127.0.0.1:6346:3:" + kId;
    box.writeFile("tessorin.net", "a:1\nb:2\nc:3\nd:4\n\nsong\r(1).mp3\n" + loc +
                                      "\ntwo.mp3\r\r\n" + loc + "\r\r\n");
    auto app = makeApp();
    loadNetFile(*app);
    EXPECT_EQ(queue(*app),
              (std::vector<std::string>{"song\r(1).mp3|?|" + loc, "two.mp3|?|" + loc}));
    saveNetFile(*app);
    EXPECT_EQ(box.readFile("tessorin.net"),
              "a:1\nb:2\nc:3\nd:4\n\nsong\r(1).mp3\n" + loc + "\ntwo.mp3\n" + loc + "\n");
}

TEST_F(NetFile, NothingToReadLeavesOnlyTheDefault) {
    {
        auto app = makeApp();  // no file at all
        loadNetFile(*app);
        EXPECT_EQ(entries(*app), std::vector<std::string>{kDefaultHostCacheEntry});
        EXPECT_TRUE(app->transfers().queue().empty());
    }
    box.makeDir("tessorin.net");  // a directory in its place
    auto app = makeApp();
    loadNetFile(*app);
    EXPECT_EQ(entries(*app), std::vector<std::string>{kDefaultHostCacheEntry});
}

TEST_F(NetFile, SaveWritesHostsThenUnfinishedDownloadsThenTheQueue) {
    auto app = makeApp();
    const std::string loc1 = "10.1.2.3:6346:17:" + kId;
    const std::string loc2 = "10.1.2.4:6346:5:" + kId;
    // Connection list, top first: an attempt, an incoming peer (bare address), a refused one.
    PeerList& rows = app->connections().list();
    rows.insertTop(Peer{"refused.example", 6346, PeerDirection::Outgoing, PeerState::Refused});
    rows.insertTop(Peer{"127.0.0.1", std::nullopt, PeerDirection::Incoming, PeerState::Linked});
    rows.insertTop(Peer{"127.0.0.1", 7000, PeerDirection::Outgoing, PeerState::Connecting});
    app->hostCatcher().append("203.0.113.1:6346");
    app->hostCatcher().append("no-colon");
    struct Row {
        const char* file;
        DownloadStatus status;
        const std::string& location;
    };
    // Top first; every row goes on top, so the last is added first.
    const Row rowList[] = {{"done.mp3", DownloadStatus::Complete, loc1},
                           {"failed.mp3", DownloadStatus::Error, loc1},
                           {"done2.mp3", DownloadStatus::Complete, loc2},
                           {"waiting.mp3", DownloadStatus::Requesting, loc2},
                           {"run.mp3", DownloadStatus::Progress, loc1}};
    for (size_t i = std::size(rowList); i-- > 0;) {
        const Row& r = rowList[i];
        test::addDownloadRow(*app, r.file, kRowEnded, r.status, r.location, "1000");
    }
    app->transfers().queue().append({"queued.mp3", "123", loc2});

    saveNetFile(*app);
    EXPECT_EQ(box.readFile("tessorin.net"),
              "127.0.0.1:7000\nrefused.example:6346\n203.0.113.1:6346\n\n"
              "failed.mp3\n" +
                  loc1 + "\nwaiting.mp3\n" + loc2 + "\nrun.mp3\n" + loc1 + "\nqueued.mp3\n" + loc2 +
                  "\n");

    // The next run: hosts in the catcher, every unfinished download back in the queue.
    auto next = makeApp();
    loadNetFile(*next);
    EXPECT_EQ(entries(*next),
              (std::vector<std::string>{"127.0.0.1:7000", "refused.example:6346",
                                        "203.0.113.1:6346", kDefaultHostCacheEntry}));
    // The file's hosts are kept to be offered again once the catcher runs empty; the default
    // entry the servent added is not.
    EXPECT_EQ(
        next->hostCatcher().remembered(),
        (std::vector<std::string>{"127.0.0.1:7000", "refused.example:6346", "203.0.113.1:6346"}));
    EXPECT_EQ(queue(*next),
              (std::vector<std::string>{"failed.mp3|?|" + loc1, "waiting.mp3|?|" + loc2,
                                        "run.mp3|?|" + loc1, "queued.mp3|?|" + loc2}));
}

// A download that knows several sources is saved as any other: its name and the location of
// the source in use, so the file reads as it always did; a queued item of several sources
// keeps the one it starts with.
TEST_F(NetFile, ADownloadOfSeveralSourcesIsSavedByTheSourceInUse) {
    auto app = makeApp();
    const std::string first = "10.1.2.3:6346:17:" + kId, second = "10.1.2.4:7000:5:";
    Download download = test::downloadRecord("song.mp3", kRowEnded, first);
    download.status = DownloadStatus::Error;
    download.sources = {DownloadSource::of(first, 900), DownloadSource::of(second, 50)};
    DownloadList& rows = app->transfers().downloadList();
    rows.insertTop(download);
    rows.useSource(0, 1);
    QueueItem queued = QueueItem::of("tune.mp3", "77", first);
    queued.sources = {DownloadSource::of(first, 900), DownloadSource::of(second, 50)};
    app->transfers().queue().append(queued);
    saveNetFile(*app);
    EXPECT_EQ(box.readFile("tessorin.net"),
              "\nsong.mp3\n" + second + "\ntune.mp3\n" + first + "\n");

    auto next = makeApp();
    loadNetFile(*next);
    EXPECT_EQ(queue(*next),
              (std::vector<std::string>{"song.mp3|?|" + second, "tune.mp3|?|" + first}));
}

// A file name announced by a peer may hold an LF; written as it stands it would split into
// more lines and shift every pair after it. Such a pair, and any text that would not read back
// as one line (a CR at its end would go with the line end), is left out; a CR inside is kept.
TEST_F(NetFile, TextsThatWouldNotReadBackAsOneLineAreLeftOut) {
    auto app = makeApp();
    const std::string loc = "10.1.2.3:6346:17:" + kId;
    PeerList& rows = app->connections().list();
    rows.insertTop(Peer{"bad\nhost", 1});
    rows.insertTop(Peer{std::string(508, 'h'), 12});  // 511 characters
    rows.insertTop(Peer{std::string(507, 'h'), 12});  // 510: still one line
    app->hostCatcher().append("cr\rhost:1");
    app->hostCatcher().append("host:1\r");
    app->hostCatcher().append(":");  // would read back as the end of the hosts
    app->hostCatcher().append("good:1");
    for (const char* file : {"ok.mp3", "evil\r\nname.mp3"})
        test::addDownloadRow(*app, file, kRowEnded, DownloadStatus::Error, loc);
    app->transfers().queue().append({"queued.mp3", "1", loc + "\n"});
    app->transfers().queue().append({"line\nbreak.mp3", "1", loc});
    app->transfers().queue().append({"last.mp3", "1", loc});

    saveNetFile(*app);
    EXPECT_EQ(box.readFile("tessorin.net"), std::string(507, 'h') +
                                                ":12\ncr\rhost:1\ngood:1\n\nok.mp3\n" + loc +
                                                "\nlast.mp3\n" + loc + "\n");
    auto next = makeApp();
    loadNetFile(*next);
    EXPECT_EQ(queue(*next), (std::vector<std::string>{"ok.mp3|?|" + loc, "last.mp3|?|" + loc}));
}

TEST_F(NetFile, LongDownloadTextsAreCutAsTheListsGiveThem) {
    auto app = makeApp();
    const std::string name(300, 'n');
    const std::string loc = "10.1.2.3:6346:17:" + kId;
    app->transfers().queue().append({name, "1", loc});
    saveNetFile(*app);
    EXPECT_EQ(box.readFile("tessorin.net"), "\n" + std::string(255, 'n') + "\n" + loc + "\n");
}

TEST_F(NetFile, AnUnwritablePlaceLeavesEverythingAsItWas) {
    box.makeDir("tessorin.net");
    auto app = makeApp();
    app->hostCatcher().append("a:1");
    saveNetFile(*app);  // must neither crash nor replace the directory
    EXPECT_TRUE(box.exists("tessorin.net/"));
}

// The servent loads its net file when its main window is created and saves it first when the
// window goes, with what the run learned.
TEST(NetFileRun, SurvivesARestart) {
    std::string hosts;
    for (int i = 1; i <= 4; ++i)
        hosts += "127.0.0." + std::to_string(i) + ":" + std::to_string(6000 + i) + "\n";
    test::servent::Node::Options options;
    options.netFile = hosts + "\nsong.mp3\n127.0.0.9:6346:2:" + kId + "\n";
    auto node = std::make_unique<test::servent::Node>(options);
    Application& app = node->app();
    ASSERT_EQ(app.hostCatcher().size(), 4u);  // no default: four hosts are enough
    ASSERT_EQ(app.transfers().queue().size(), 1u);
    app.hostCatcher().remove(0);
    app.closeMainWindow();
    EXPECT_EQ(node->box().readFile("tessorin.net"),
              "127.0.0.2:6002\n127.0.0.3:6003\n127.0.0.4:6004\n\nsong.mp3\n127.0.0.9:6346:2:" +
                  kId + "\n");
}

// A download in parts stopped half-way is kept in the net file as any unfinished download is,
// by the source in use, in the same two lines, and its part map keeps the stretches held with
// the hole between them. The servent started again loads it and resumes it from that source
// alone, from the end of the map's first stretch (not from the file's length, which counts the
// hole), and the file arrives whole and right, with no entry left in the map. The file begins
// with a hole from an earlier run; the first run is held to half the holders' rate so that it
// stops with the hole not yet filled.
TEST(NetFileRun, ADownloadInPartsStoppedHalfWayResumesFromItsPartMapAfterARestart) {
    constexpr int64_t kSize = 600'000;
    const std::string bytes = test::patternBytes(kSize, 17);
    test::Harness net;
    for (int i = 0; i < 2; ++i) {
        test::ServentSetup setup;
        setup.shared.push_back({"parts.mp3", bytes, -1});
        net.add(setup);
    }
    test::Servent& down = net.add("dlpertick=2048\n");
    Application& app = *down.app;
    const std::string path = down.downloadPath("parts.mp3");
    platform::SystemFileSystem files;
    {
        const std::vector<ByteRange> earlier = {{0, 60'000}, {400'000, kSize}};
        std::string partial(static_cast<size_t>(kSize), '\0');
        for (const ByteRange& range : earlier)
            partial.replace(range.begin, range.length(), bytes.substr(range.begin, range.length()));
        down.box->writeFile("downloads/parts.mp3", partial);
        ASSERT_TRUE(test::recordAsCreated(app, path));
        platform::File file;
        platform::FileStatus status;
        ASSERT_EQ(file.open(files, path, platform::OpenMode::ReadWriteExisting), 0);
        ASSERT_TRUE(file.status(status).ok());
        PartMap& map = static_cast<DownloadMediator&>(app).downloadServices().partMap;
        ASSERT_TRUE(map.record(file, path, status.identity, kSize, earlier));
    }
    std::vector<std::string> where;
    for (size_t i = 0; i < 2; ++i)
        where.push_back(net.at(i).hostText() + ":0:" + guidToHex(net.at(i).app->clientId()));
    QueueItem item = QueueItem::of("parts.mp3", std::to_string(kSize), where[0]);
    item.sources = {DownloadSource::of(where[0], 500), DownloadSource::of(where[1], 500)};
    app.transfers().queue().append(item);

    auto mapped = [&]() -> std::vector<ByteRange> {
        PartMap map(files, down.box->path("tessorin.parts"));
        platform::File file;
        platform::FileStatus status;
        if (file.open(files, path, platform::OpenMode::Read) != 0 || !file.status(status).ok())
            return {};
        return map.held(path, status.identity, kSize).value_or(std::vector<ByteRange>{});
    };
    // Until the map records some of the hole filled.
    bool inParts = false;
    ASSERT_TRUE(net.runUntil(
        [&] {
            const auto& running = app.transfers().downloads();
            if (!running.empty() && running.at(0)->swarm()) inParts = true;
            const std::vector<ByteRange> held = mapped();
            return !held.empty() && held[0].end > 60'000;
        },
        10'000));
    EXPECT_TRUE(inParts);
    net.stop(2);
    const std::vector<ByteRange> held = mapped();
    ASSERT_EQ(held.size(), 2u);
    ASSERT_EQ(held[0].begin, 0);
    ASSERT_EQ(held[1], (ByteRange{400'000, kSize}));
    const std::string netFile = down.box->readFile("tessorin.net");
    std::string named;
    for (const std::string& w : where) {
        if (netFile.ends_with("\nparts.mp3\n" + w + "\n")) named = w;
    }
    EXPECT_FALSE(named.empty()) << netFile;

    // The next run at the holders' rate.
    std::string ini = down.box->readFile("tessorin.ini");
    ini.replace(ini.find("dlpertick=2048"), 14, "dlpertick=4194304");
    down.box->writeFile("tessorin.ini", ini);
    ASSERT_TRUE(net.start(2));
    ASSERT_EQ(down.app->transfers().queue().size() + down.app->transfers().downloads().size(), 1u);
    std::string request;
    ASSERT_TRUE(net.runUntil(
        [&] {
            const auto& running = down.app->transfers().downloads();
            if (!running.empty() && request.empty()) request = running.at(0)->request();
            const DownloadList& rows = down.app->transfers().downloadList();
            return rows.size() == 1 && rows.at(0).ended();
        },
        10'000));
    EXPECT_NE(request.find("Range: bytes=" + std::to_string(held[0].end) + "-\r\n"),
              std::string::npos)
        << request;
    EXPECT_EQ(down.app->transfers().downloadList().at(0).status, DownloadStatus::Complete);
    EXPECT_EQ(down.app->transfers().downloadList().at(0).locationText, named);
    EXPECT_TRUE(down.box->readFile("downloads/parts.mp3") == bytes);
    EXPECT_TRUE(mapped().empty());
}

}  // namespace
}  // namespace tessorin

namespace tessorin {
namespace {

// Partial files that a net file of an older servent names, written before it kept a record of
// the files it created: adopted once, when no record exists yet, and only where nothing but an
// old partial download can stand; the record then exists and nothing is adopted again.
TEST_F(NetFile, OlderPartialFilesAreAdoptedOnceWhereOnlyADownloadCanStand) {
    const std::string loc = "127.0.0.1:6346:3:" + kId;
    box.writeFile("tessorin.ini", "[tessorin]\ndownloadpath=" + box.downloadDir() + "\n");
    box.writeFile("elsewhere", "x");
    box.writeFile("downloads/half.mp3", "partial");
    box.writeFile("downloads/deep.mp3", "partial");
    box.writeFile("downloads/.profile", "PATH=/bin");
    box.writeFile("downloads/empty.mp3", "");
    box.writeFile("downloads/linked.mp3", "two names");
    ASSERT_EQ(::link(box.path("downloads/linked.mp3").c_str(), box.path("other-name").c_str()), 0);
    ASSERT_EQ(::symlink(box.path("elsewhere").c_str(), box.path("downloads/link.mp3").c_str()), 0);
    box.writeFile("downloads/notqueued.mp3", "partial");
    box.writeFile("downloads/script.sh", "echo hi");
    ASSERT_EQ(::chmod(box.path("downloads/script.sh").c_str(), 0755), 0);
    struct Case {
        const char* name;
        bool adopted;
    };
    const Case cases[] = {
        {"half.mp3", true},    {"a/b\\deep.mp3", true}, {".profile", false},    {"empty.mp3", true},
        {"linked.mp3", false}, {"link.mp3", false},     {"missing.mp3", false},
    };
    std::string net = "a:1\n\n";
    for (const Case& c : cases) net += std::string(c.name) + "\n" + loc + "\n";
    box.writeFile("tessorin.net", net);

    auto identity = [&](const std::string& name) {
        platform::FileIdentity id;
        int fd = ::open(box.path("downloads/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            platform::identifyFile(fd, id);
            ::close(fd);
        }
        return id;
    };
    const std::map<std::string, std::string> localNames = {
        {"half.mp3", "half.mp3"},       {"a/b\\deep.mp3", "deep.mp3"}, {".profile", ".profile"},
        {"empty.mp3", "empty.mp3"},     {"linked.mp3", "linked.mp3"},  {"link.mp3", "link.mp3"},
        {"missing.mp3", "missing.mp3"}, {"script.sh", "script.sh"}};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "record kept");
        auto app = makeApp();
        app->settings().open(box.programPath());
        EXPECT_EQ(
            static_cast<DownloadMediator&>(*app).downloadServices().createdFiles.recordExisted(),
            run == 1);
        loadNetFile(*app);
        EXPECT_TRUE(box.exists("tessorin.created"));
        for (const Case& c : cases) {
            const std::string local = localNames.at(c.name);
            EXPECT_EQ(static_cast<DownloadMediator&>(*app).downloadServices().createdFiles.owns(
                          box.path("downloads/" + local), identity(local)),
                      c.adopted)
                << c.name;
        }
        EXPECT_FALSE(static_cast<DownloadMediator&>(*app).downloadServices().createdFiles.owns(
            box.path("downloads/notqueued.mp3"), identity("notqueued.mp3")));
        EXPECT_EQ(static_cast<DownloadMediator&>(*app).downloadServices().createdFiles.size(), 3u);
        // A later start finds the record and adopts nothing more, even a newly queued name.
        box.writeFile("tessorin.net", net + "notqueued.mp3\n" + loc + "\n");
    }
}

}  // namespace
}  // namespace tessorin
