#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "application/Application.h"
#include "peer/Message.h"
#include "share/SharedFileDatabase.h"
#include "support/FaultyFileSystem.h"
#include "support/Sandbox.h"
#include "support/ShareTree.h"

namespace tessorin {
namespace {

using test::FaultyFileSystem;
using test::makeSizedFile;
using test::Sandbox;
using test::scanToEnd;
using test::SteppingClock;

// Everything a scan leaves in the index that callers see: each file by index with its
// directory, size and what the scan saw of it, and the directory table.
struct Snapshot {
    std::vector<std::tuple<std::string, uint32_t, uint64_t, uint64_t, bool>> files;
    std::vector<std::string> directories;
    int32_t kilobytes = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshotOf(const SharedFileDatabase& database) {
    Snapshot snapshot;
    for (int32_t i = 0; i < database.fileCount(); ++i) {
        std::string path;
        SharedFileSeen seen;
        EXPECT_EQ(database.fileAt(i, path), 0);
        EXPECT_TRUE(database.seenAt(i, seen));
        snapshot.files.emplace_back(path, database.file(i).size, seen.device, seen.inode,
                                    seen.throughLink);
    }
    for (int32_t d = 0; d < database.directoryCount(); ++d)
        snapshot.directories.push_back(database.directoryAt(d));
    snapshot.kilobytes = database.totalKilobytes();
    return snapshot;
}

// A file system that fails what an unreadable tree fails: the directory "locked" cannot be
// opened, the file "vanished.mp3" is gone by the time it is looked at.
void breakLikeATree(FaultyFileSystem& files) {
    files.fail(FaultyFileSystem::Call::Open, EACCES, "locked", 1, -1);
    files.fail(FaultyFileSystem::Call::StatusAt, ENOENT, "vanished.mp3", 1, -1);
}

class ScanWalkers : public ::testing::Test {
  protected:
    void SetUp() override {
        // Nested directories, several large enough that a short budget ends mid-listing.
        for (int d = 0; d < 6; ++d) {
            for (int f = 0; f < 40; ++f) {
                std::string name = "music/d" + std::to_string(d) + "/t" + std::to_string(f);
                file(name + ".mp3", f * 1500);
                if (f % 7 == 0) file(name + ".txt");  // not a shared extension
            }
        }
        file("music/d2/e/f/g/deep.mp3", 4096);
        ASSERT_EQ(::mkdir(box.path("music/empty").c_str(), 0755), 0);
        file("music/locked/hidden.mp3");
        file("music/d1/vanished.mp3");
        file("outside/elsewhere.mp3", 2048);
        file("second/only.mp3", 10);
        ASSERT_EQ(::mkfifo(box.path("music/pipe.mp3").c_str(), 0644), 0);
        // Links: to a file inside the shares, out of them, to nothing, to a directory.
        link("../d0/t1.mp3", "music/d3/inside.mp3");
        link(box.path("outside/elsewhere.mp3"), "music/away.mp3");
        link("missing.mp3", "music/dangling.mp3");
        link("d2", "music/dirlink");
        link("d4", "music/dirlink.mp3");
        list = box.path("second") + ";" + box.path("music");
    }
    void file(const std::string& relative, int64_t size = 0) {
        ASSERT_TRUE(makeSizedFile(box.path(relative), size));
    }
    void link(const std::string& target, const std::string& relative) {
        ASSERT_EQ(::symlink(target.c_str(), box.path(relative).c_str()), 0) << relative;
    }
    Snapshot scan(int32_t walkers, bool linksOutside, uint32_t stepMs, int32_t budgetMs) {
        return scanOf(list, walkers, linksOutside, stepMs, budgetMs);
    }
    Snapshot scanOf(const std::string& shares, int32_t walkers, bool linksOutside, uint32_t stepMs,
                    int32_t budgetMs) {
        FaultyFileSystem files;
        breakLikeATree(files);
        SteppingClock clock(stepMs);
        SharedFileDatabase database(shares, kDefaultExtensions, clock, &files);
        database.setLinksOutside(linksOutside);
        database.setWalkers(walkers);
        database.rescan(shares);
        EXPECT_GE(scanToEnd(database, budgetMs), 0);
        return snapshotOf(database);
    }
    Sandbox box;
    std::string list;
};

TEST_F(ScanWalkers, BuildTheSameIndexAsTheOneThreadScan) {
    struct Case {
        int32_t walkers;
        bool linksOutside;
        uint32_t stepMs;  // how far the clock moves per reading: 0 never ends a step
        int32_t budgetMs;
    };
    const Case cases[] = {
        {2, false, 0, 50}, {4, false, 0, 50}, {8, false, 0, 50}, {4, true, 0, 50},
        {2, false, 1, 3},  {4, false, 1, 3},  {4, true, 1, 0},   {16, false, 1, 1},
    };
    for (const Case& c : cases) {
        Snapshot alone = scan(1, c.linksOutside, c.stepMs, c.budgetMs);
        Snapshot walked = scan(c.walkers, c.linksOutside, c.stepMs, c.budgetMs);
        // The tree's rules hold in both: nothing behind the locked directory, the vanished
        // file, the FIFO, the dangling link or the links to directories.
        ASSERT_EQ(alone.files.size(), 6u * 40 + 1 + 1 + 1 + (c.linksOutside ? 1 : 0));
        for (const auto& entry : alone.files) {
            const std::string& path = std::get<0>(entry);
            for (const char* never : {"locked", "vanished", "pipe", "dangling", "dirlink"})
                EXPECT_EQ(path.find(never), std::string::npos) << path;
        }
        EXPECT_TRUE(walked == alone) << "walkers " << c.walkers << ", budget " << c.budgetMs;
    }
}

// Trees whose shape matters to the walkers: more directories holding subdirectories than the
// listings they may keep open ahead of the steps, a chain deeper than any other, and lists
// that name a directory twice, inside one another, or not at all.
TEST_F(ScanWalkers, BuildTheSameIndexOverATableOfTrees) {
    for (int a = 0; a < 300; ++a) {
        std::string artist = "wide/a" + std::to_string(a);
        file(artist + "/cover.mp3", a);
        for (int b = 0; b < 2; ++b) file(artist + "/b" + std::to_string(b) + "/t.mp3", b);
    }
    std::string chain = "deep";
    for (int level = 0; level < 60; ++level) {
        chain += "/l" + std::to_string(level);
        file(chain + "/f" + std::to_string(level) + ".mp3", level);
        ASSERT_EQ(::mkdir(box.path(chain + "-empty").c_str(), 0755), 0);
    }
    file("flat/one.mp3");
    file("flat/two.mp3");
    struct Tree {
        const char* label;
        std::string shares;
        size_t files;
    };
    const Tree trees[] = {
        {"wide", box.path("wide"), 900},
        {"deep", box.path("deep"), 60},
        {"twice and nested",
         box.path("wide/a7") + ";" + box.path("flat") + ";" + box.path("nothing") + ";;" +
             box.path("wide/a7/b1") + ";" + box.path("flat"),
         3 + 1 + 2 + 2},
        {"files only", box.path("flat"), 2},
    };
    const std::tuple<int32_t, uint32_t, int32_t> runs[] = {{2, 0, 50}, {3, 1, 1}, {8, 1, 2}};
    for (const Tree& tree : trees) {
        Snapshot alone = scanOf(tree.shares, 1, false, 0, 50);
        EXPECT_EQ(alone.files.size(), tree.files) << tree.label;
        for (const auto& [walkers, stepMs, budgetMs] : runs) {
            EXPECT_TRUE(scanOf(tree.shares, walkers, false, stepMs, budgetMs) == alone)
                << tree.label << ", walkers " << walkers << ", budget " << budgetMs;
        }
    }
}

// Opening the directory "slow" waits until the test lets it go (or 10 s have passed): a
// disk that takes its time.
class GatedFileSystem final : public FaultyFileSystem {
  public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            opened_ = true;
        }
        changed_.notify_all();
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }

  protected:
    platform::IoResult doOpenAt(int directory, const char* path, platform::OpenMode mode) override {
        if (std::strcmp(path, "slow") == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_; });
        }
        return FaultyFileSystem::doOpenAt(directory, path, mode);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool opened_ = false;
};

TEST(ScanWalkersGated, StepsReturnAndSearchesAnswerWhileAWalkerWaitsOnTheDisk) {
    Sandbox box;
    for (int f = 0; f < 5; ++f)
        ASSERT_TRUE(makeSizedFile(box.path("share/early" + std::to_string(f) + ".mp3"), 1));
    ASSERT_TRUE(makeSizedFile(box.path("share/slow/late.mp3"), 1));
    GatedFileSystem files;
    ManualClock clock;  // the budget then ends by the wait for the walkers alone
    SharedFileDatabase database(box.path("share"), kDefaultExtensions, clock, &files);
    database.setWalkers(4);
    database.rescan(box.path("share"));

    // Steps come back while "slow" is still being opened, with what came before it indexed
    // and searchable.
    for (int step = 0; step < 3; ++step) EXPECT_EQ(database.scanStep(20), 5);
    EXPECT_FALSE(files.isOpen());
    EXPECT_TRUE(database.scanning());
    QueryHitInfo hits;
    database.search("early3", hits, 10);
    ASSERT_EQ(hits.results.size(), 1u);

    files.open();
    EXPECT_GE(scanToEnd(database, 20, 1000), 0);
    EXPECT_EQ(database.fileCount(), 6);
    QueryHitInfo late;
    database.search("late", late, 10);
    EXPECT_EQ(late.results.size(), 1u);
}

TEST(ScanWalkersGated, ARescanMidWalkStartsAfreshAndTheDatabaseGoesCleanly) {
    Sandbox box;
    ASSERT_TRUE(makeSizedFile(box.path("share/slow/late.mp3"), 1));
    ASSERT_TRUE(makeSizedFile(box.path("other/one.mp3"), 1));
    GatedFileSystem files;
    ManualClock clock;
    {
        SharedFileDatabase database(box.path("share"), kDefaultExtensions, clock, &files);
        database.setWalkers(2);
        database.rescan(box.path("share"));
        EXPECT_EQ(database.scanStep(10), 0);
        // A walker is held in "slow"; a rescan waits for it to let go, once the disk answers.
        std::thread disk([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            files.open();
        });
        database.rescan(box.path("other"));
        disk.join();
        EXPECT_GE(scanToEnd(database, 20, 1000), 0);
        EXPECT_EQ(database.fileCount(), 1);
        database.rescan(box.path("share"));
        database.scanStep(0);  // the database goes with its walkers mid-scan
    }
}

}  // namespace
}  // namespace tessorin
