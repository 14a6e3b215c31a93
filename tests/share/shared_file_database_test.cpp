#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "application/Application.h"
#include "share/SharedFileDatabase.h"
#include "support/FaultyFileSystem.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"
#include "support/ShareTree.h"

namespace tessorin {
namespace {

using test::indexedPaths;
using test::makeSizedFile;
using test::Sandbox;
using test::scanToEnd;
using test::SteppingClock;

constexpr int64_t kGiB = int64_t{1} << 30;

std::set<std::string> names(const SharedFileDatabase& database) {
    std::set<std::string> result;
    for (int32_t i = 0; i < database.fileCount(); ++i)
        result.insert(std::string(database.file(i).name));
    return result;
}

// A sandbox with a clock that never moves: a scan step then runs to the end of the scan.
class ScanTest : public ::testing::Test {
  protected:
    void file(const std::string& relative, int64_t size = 0) {
        ASSERT_TRUE(makeSizedFile(box.path(relative), size));
    }
    std::unique_ptr<SharedFileDatabase> scan(const std::string& list,
                                             const std::string& extensions = kDefaultExtensions) {
        auto database = std::make_unique<SharedFileDatabase>(list, extensions, clock);
        EXPECT_GE(scanToEnd(*database, 50), 0);
        return database;
    }
    Sandbox box;
    ManualClock clock;
};

TEST(ExtensionRules, ExtensionOfAName) {
    struct Case {
        const char* name;
        const char* extension;
    };
    const Case cases[] = {
        {"song.mp3", "mp3"}, {"zip", "zip"},  {"song.", ""},
        {"a.tar.gz", "gz"},  {".mp3", "mp3"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(extensionOf(c.name), c.extension) << c.name;
}

TEST(ExtensionRules, ParsesTheListKeepingOrderAndCase) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    std::string full;
    std::vector<std::string> fitting;
    for (int i = 0; i < 64; ++i) {
        std::string extension = "e" + std::to_string(10 + i);  // three characters each
        full += extension + ";";
        // 63 entries of four bytes and the closing empty entry fill 253 of the 256 bytes.
        if (i < 63) fitting.push_back(extension);
    }
    const Case cases[] = {
        {"mp3  ;;avi", {"mp3", "avi"}},
        {" ;;MP3; Avi ;", {"MP3", "Avi"}},
        {"", {}},
        {";; ;", {}},
        {".mp3;wav", {".mp3", "wav"}},
        {full, fitting},
        {std::string(300, 'x') + ";mp3", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseExtensionList(c.text), c.expected) << c.text;
}

TEST_F(ScanTest, SharesOnlyWholeExtensionsOfTheList) {
    struct Case {
        const char* extensions;
        std::set<std::string> shared;
    };
    const std::vector<std::string> files = {"zip",   "song.", "SONG.MP3", "track.Mp3", "a.mp3x",
                                            "b.avi", "c.wav", "d.tar.gz", "mp3",       "e.mp",
                                            ".mp3",  "f.ZIP", "g.txt"};
    for (const std::string& name : files) file("shared/" + name);
    const Case cases[] = {
        {kDefaultExtensions,
         {"zip", "SONG.MP3", "track.Mp3", "b.avi", "c.wav", ".mp3", "f.ZIP", "mp3"}},
        {".mp3", {}},
        {"mp3  ;;avi", {"SONG.MP3", "track.Mp3", "b.avi", ".mp3", "mp3"}},
        {"MP3", {"SONG.MP3", "track.Mp3", ".mp3", "mp3"}},
        {"mp*;mp", {"e.mp"}},
        {"gz", {"d.tar.gz"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto database = scan(box.sharedDir(), c.extensions);
        EXPECT_EQ(names(*database), c.shared) << "extensions \"" << c.extensions << "\"";
    }
}

TEST_F(ScanTest, DirectoryListPiecesAndTheirOrder) {
    file("A/a1.mp3");
    file("A/a2.mp3");
    file("B/b1.mp3");
    std::filesystem::create_directory_symlink(box.path("A"), box.path("linkA"));
    const std::string a = box.path("A");
    const std::string b = box.path("B");
    struct Case {
        std::string list;
        std::vector<std::string> directories;  // expected first-index order of directories
        int32_t count;
    };
    const Case cases[] = {
        {"", {}, 0},
        {";;", {}, 0},
        {a, {a}, 2},
        {a + "/", {a}, 2},
        {a + ";" + b, {b, a}, 3},  // the last directory of the list is scanned first
        {b + ";" + a, {a, b}, 3},
        {" " + a, {}, 0},  // blanks belong to the path
        {box.path("missing") + ";" + a, {a}, 2},
        {a + "/a1.mp3", {}, 0},                       // not a directory
        {box.path("linkA"), {box.path("linkA")}, 2},  // a link named in the list is followed
    };
    for (const Case& c : cases) {
        auto database = scan(c.list);
        ASSERT_EQ(database->fileCount(), c.count) << c.list;
        std::vector<std::string> seen;
        for (int32_t i = 0; i < database->directoryCount(); ++i)
            seen.push_back(database->directoryAt(i));
        EXPECT_EQ(seen, c.directories) << c.list;
        // Files of one directory are numbered together, in the order of the directory table.
        int32_t last = -1;
        for (int32_t i = 0; i < database->fileCount(); ++i) {
            EXPECT_GE(database->file(i).directoryIndex, last) << c.list;
            last = database->file(i).directoryIndex;
            std::string path;
            ASSERT_EQ(database->fileAt(i, path), 0);
            EXPECT_EQ(path,
                      database->directoryAt(last) + "/" + std::string(database->file(i).name));
        }
    }
}

TEST_F(ScanTest, SubdirectoriesFollowTheirParentNewestFirst) {
    // root holds files and three subdirectories; s1 has a subdirectory of its own, and
    // "only" holds nothing but a subdirectory with a shared file.
    file("shared/r1.mp3");
    file("shared/r2.mp3");
    file("shared/r3.mp3");
    file("shared/s1/a.mp3");
    file("shared/s1/deep/d.mp3");
    file("shared/s2/b1.mp3");
    file("shared/s2/b2.mp3");
    file("shared/s3/c.mp3");
    file("shared/s3/skip.txt");
    file("shared/only/inner/i.mp3");
    file("shared/empty/nothing.txt");
    auto database = scan(box.sharedDir());
    const std::string root = box.sharedDir();

    // The parent is listed completely before any subdirectory.
    std::vector<std::string> expected;
    for (const std::string& name : test::listingOrder(root)) {
        if (name.size() == 6 && name[0] == 'r') expected.push_back(root + "/" + name);
    }
    // Subdirectories: the one listed last is scanned first; each subtree is scanned whole
    // before its older sibling, its own files before its subdirectories.
    std::vector<std::string> subdirectories;
    for (const std::string& name : test::listingOrder(root)) {
        if (name[0] != 'r') subdirectories.push_back(name);
    }
    std::reverse(subdirectories.begin(), subdirectories.end());
    for (const std::string& sub : subdirectories) {
        std::string dir = root + "/" + sub;
        for (const std::string& name : test::listingOrder(dir)) {
            if (name.ends_with(".mp3")) expected.push_back(dir + "/" + name);
        }
        for (const std::string& name : test::listingOrder(dir)) {
            if (name == "deep" || name == "inner") {
                for (const std::string& inner : test::listingOrder(dir + "/" + name)) {
                    expected.push_back(dir + "/" + name + "/" + inner);
                }
            }
        }
    }
    EXPECT_EQ(indexedPaths(*database), expected);

    // Only directories that hold a shared file are in the table.
    std::set<std::string> directories;
    for (int32_t i = 0; i < database->directoryCount(); ++i)
        directories.insert(database->directoryAt(i));
    const std::set<std::string> holding = {root,         root + "/s1", root + "/s1/deep",
                                           root + "/s2", root + "/s3", root + "/only/inner"};
    EXPECT_EQ(directories, holding);
}

TEST_F(ScanTest, TheBudgetNeverChangesTheResult) {
    for (int d = 0; d < 4; ++d) {
        for (int f = 0; f < 6; ++f) {
            file("A/d" + std::to_string(d) + "/f" + std::to_string(f) + ".mp3", f * 700);
            file("A/d" + std::to_string(d) + "/sub/g" + std::to_string(f) + ".wav");
        }
        file("A/d" + std::to_string(d) + "/note.txt");
    }
    file("B/top.mp3");
    const std::string list = box.path("A") + ";" + box.path("B");

    SharedFileDatabase whole(list, kDefaultExtensions, clock);
    int wholeSteps = scanToEnd(whole, 1000);
    EXPECT_EQ(wholeSteps, 1);

    // A clock that moves 1 ms per reading with budget 0: every step handles one entry.
    SteppingClock stepping;
    SharedFileDatabase sliced(list, kDefaultExtensions, stepping);
    int steps = 0;
    int32_t previous = 0;
    for (; steps < 10000; ++steps) {
        int32_t count = sliced.scanStep(0);
        if (count == -1) break;
        EXPECT_GE(count, previous);  // the index only grows during a scan
        previous = count;
    }
    EXPECT_GT(steps, 49 + 12);  // at least one step per file and directory
    EXPECT_EQ(sliced.scanStep(0), -1);

    EXPECT_EQ(indexedPaths(sliced), indexedPaths(whole));
    EXPECT_EQ(sliced.totalKilobytes(), whole.totalKilobytes());
    ASSERT_EQ(sliced.directoryCount(), whole.directoryCount());
    for (int32_t i = 0; i < whole.directoryCount(); ++i)
        EXPECT_EQ(sliced.directoryAt(i), whole.directoryAt(i));
    for (int32_t i = 0; i < whole.fileCount(); ++i)
        EXPECT_EQ(sliced.file(i).size, whole.file(i).size);
}

TEST_F(ScanTest, RescanDuringAScanClosesListingsAndStartsAfresh) {
    for (int i = 0; i < 20; ++i) file("A/a" + std::to_string(i) + ".mp3");
    file("B/b1.mp3");
    file("B/sub/b2.mp3");
    const int descriptorsBefore = test::openDescriptorCount();

    SteppingClock stepping;
    SharedFileDatabase database(box.path("A"), kDefaultExtensions, stepping);
    for (int i = 0; i < 8; ++i) ASSERT_NE(database.scanStep(0), -1);
    EXPECT_GT(database.fileCount(), 0);
    EXPECT_EQ(test::openDescriptorCount(), descriptorsBefore + 1);  // A's listing stays open

    database.rescan(box.path("B"));
    EXPECT_EQ(test::openDescriptorCount(), descriptorsBefore);
    EXPECT_EQ(database.fileCount(), 0);
    EXPECT_EQ(database.totalKilobytes(), 0);
    EXPECT_EQ(database.directoryCount(), 0);
    ASSERT_GE(scanToEnd(database, 0), 0);

    auto fresh = scan(box.path("B"));
    EXPECT_EQ(indexedPaths(database), indexedPaths(*fresh));
    EXPECT_EQ(test::openDescriptorCount(), descriptorsBefore);

    // No scan running: nothing changes.
    EXPECT_EQ(database.scanStep(50), -1);
    EXPECT_EQ(database.fileCount(), 2);
}

TEST_F(ScanTest, NewExtensionsWaitForTheNextRescan) {
    file("shared/a.mp3");
    file("shared/b.avi");
    SharedFileDatabase database(box.sharedDir(), "mp3", clock);
    ASSERT_GE(scanToEnd(database, 50), 0);
    database.setExtensions("avi");
    EXPECT_EQ(names(database), std::set<std::string>{"a.mp3"});
    EXPECT_FALSE(database.isSharedName("a.mp3"));
    database.rescan(box.sharedDir());
    ASSERT_GE(scanToEnd(database, 50), 0);
    EXPECT_EQ(names(database), std::set<std::string>{"b.avi"});
}

TEST_F(ScanTest, SizesAndKilobytes) {
    struct Case {
        const char* name;
        int64_t size;
        bool shared;
        uint32_t announced;
        int32_t kilobytes;
    };
    const Case cases[] = {
        {"empty.mp3", 0, true, 0, 0},
        {"small.mp3", 1023, true, 1023, 0},
        {"one.mp3", 1024, true, 1024, 1},
        {"two.mp3", 2048, true, 2048, 2},
        {"twoandabit.mp3", 3071, true, 3071, 2},
        {"over2g.mp3", 3 * kGiB, true, 3221225472u, 3145728},
        {"justunder4g.mp3", 4 * kGiB - 1, true, 4294967295u, 4194303},
        {"exactly4g.mp3", 4 * kGiB, false, 0, 0},
        {"over4g.mp3", 5 * kGiB + 17, false, 0, 0},
    };
    int32_t total = 0;
    for (const Case& c : cases) {
        file(std::string("shared/") + c.name, c.size);
        if (c.shared) total += c.kilobytes;
    }
    auto database = scan(box.sharedDir());
    EXPECT_EQ(database->totalKilobytes(), total);
    for (const Case& c : cases) {
        bool found = false;
        for (int32_t i = 0; i < database->fileCount(); ++i) {
            if (database->file(i).name != c.name) continue;
            found = true;
            EXPECT_EQ(database->file(i).size, c.announced) << c.name;
        }
        EXPECT_EQ(found, c.shared) << c.name;
    }
}

TEST_F(ScanTest, TotalKilobytesStopsAtTheLargest32BitValue) {
    // 600 files just under 4 GiB each come to about 2.3 billion kilobytes.
    for (int i = 0; i < 600; ++i) file("shared/big" + std::to_string(i) + ".avi", 4 * kGiB - 1);
    auto database = scan(box.sharedDir());
    EXPECT_EQ(database->fileCount(), 600);
    EXPECT_EQ(database->totalKilobytes(), std::numeric_limits<int32_t>::max());
}

TEST_F(ScanTest, FileAtGivesThePathOnlyForValidIndexes) {
    file("shared/sub/one.mp3");
    auto database = scan(box.sharedDir());
    ASSERT_EQ(database->fileCount(), 1);
    struct Case {
        int32_t index;
        int32_t result;
    };
    const Case cases[] = {{0, 0},
                          {1, 1},
                          {-1, 1},
                          {std::numeric_limits<int32_t>::min(), 1},
                          {std::numeric_limits<int32_t>::max(), 1}};
    for (const Case& c : cases) {
        std::string path = "untouched";
        EXPECT_EQ(database->fileAt(c.index, path), c.result) << c.index;
        EXPECT_EQ(path, c.result == 0 ? box.sharedDir() + "/sub/one.mp3" : "untouched") << c.index;
    }
}

// Entries that are not regular files, or that lead out of the tree, must be skipped without
// ever holding up the scan. The scan runs on a worker here so that a stuck open can be freed
// and reported instead of hanging the test.
TEST_F(ScanTest, SkipsWhatCannotBeSharedWithoutBlocking) {
    const std::string root = box.sharedDir();
    file("shared/real.mp3", 10);
    file("outside/target.mp3", 20);
    file("outside/dir/hidden.mp3");
    file("shared/folder.mp3/inside.mp3", 30);  // a directory with a shared extension
    ASSERT_EQ(mkfifo((root + "/pipe.mp3").c_str(), 0644), 0);
    std::filesystem::create_symlink(box.path("outside/target.mp3"), root + "/link.mp3");
    std::filesystem::create_symlink(root + "/nowhere.mp3", root + "/dangling.mp3");
    std::filesystem::create_symlink("/dev/null", root + "/null.mp3");
    std::filesystem::create_symlink(root + "/pipe.mp3",
                                    root + "/fifolink.mp3");          // opened, must not block
    std::filesystem::create_directory_symlink(root, root + "/loop");  // back to itself
    std::filesystem::create_directory_symlink(box.path("outside/dir"), root + "/away.mp3");
    std::filesystem::create_directory_symlink(box.path("outside"), root + "/out");
    bool madeDevice = mknod((root + "/zero.mp3").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
    // A socket with a shared extension.
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = root + "/sock.mp3";
    bool madeSocket = socketPath.size() < sizeof address.sun_path;
    if (madeSocket) {
        std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
        madeSocket = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    SteppingClock stepping;
    SharedFileDatabase database(root, kDefaultExtensions, stepping);
    // Links that lead out of the shares are followed here too ("linksoutside").
    database.setLinksOutside(true);
    std::atomic<bool> done{false};
    int steps = -1;
    std::thread worker([&] {
        steps = scanToEnd(database, 0, 100000);
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool blocked = !done;
    if (blocked) {
        // A reader stuck opening the FIFO is released by a writer.
        int writer = ::open((root + "/pipe.mp3").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    worker.join();
    ::close(sock);
    ASSERT_FALSE(blocked) << "the scan blocked on an entry";
    ASSERT_GE(steps, 0) << "the scan did not end";

    std::set<std::string> paths;
    for (const std::string& path : indexedPaths(database)) paths.insert(path);
    const std::set<std::string> expected = {root + "/real.mp3", root + "/link.mp3",
                                            root + "/folder.mp3/inside.mp3"};
    EXPECT_EQ(paths, expected);
    for (int32_t i = 0; i < database.fileCount(); ++i) {
        if (database.file(i).name == "link.mp3") {
            EXPECT_EQ(database.file(i).size, 20u);  // the target's size
        }
    }
    if (!madeDevice)
        std::printf(
            "note: mknod is not permitted here; the device node is /dev/null through a link\n");
    if (!madeSocket) std::printf("note: no socket entry could be made\n");
}

// The scan reads types and sizes from the directory entries' status: it opens directories to
// list them and never a file, so a tree of a million files costs no open per file.
TEST_F(ScanTest, TakesSizesWithoutOpeningTheFiles) {
    file("shared/one.mp3", 1000);
    file("shared/two.avi", 3000);
    file("shared/skip.txt", 5);
    file("shared/deeper/three.mp3", 7000);
    std::filesystem::create_symlink(box.path("shared/one.mp3"), box.sharedDir() + "/alias.mp3");
    int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, box.sharedDir().c_str(), IN_OPEN), 0);
    ASSERT_GE(inotify_add_watch(watcher, box.path("shared/deeper").c_str(), IN_OPEN), 0);

    auto database = scan(box.sharedDir());
    EXPECT_EQ(database->fileCount(), 4);
    EXPECT_EQ(database->totalKilobytes(), 0 + 2 + 6 + 0);  // 1000, 3000, 7000 and 1000 again

    std::vector<std::string> opened;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(watcher, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_ISDIR) == 0) opened.push_back(event->len ? event->name : "?");
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watcher);
    EXPECT_TRUE(opened.empty()) << "opened " << opened.size() << " files, the first "
                                << (opened.empty() ? "" : opened.front());
}

// Runs `work` in a child process and returns what it wrote to its pipe, within a deadline.
// Nothing when the child reports with exit code 77 that it cannot do its part here.
std::optional<std::string> reportFromChild(const std::function<std::string()>& work,
                                           bool& skipped) {
    skipped = false;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
    pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(channel[0]);
        std::string report = work();
        if (report == "\x01skip") _exit(77);
        ssize_t written = write(channel[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{channel[0], POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) continue;
        char buffer[512];
        ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
        } else {
            report.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(channel[0]);
    if (!ended) kill(child, SIGKILL);  // stuck: the wait below must not hang the test
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
    if (WEXITSTATUS(status) == 77) {
        skipped = true;
        return std::nullopt;
    }
    if (WEXITSTATUS(status) != 0) return std::nullopt;
    return report;
}

// Permission bits do not stop root, so the scan runs in a child process that gives up root
// first; the entries it cannot open or list are skipped.
TEST_F(ScanTest, SkipsUnreadableFilesAndDirectories) {
    file("shared/open.mp3");
    file("shared/locked.mp3");
    file("shared/closed/inner.mp3");
    file("shared/fine/inner2.mp3");
    ASSERT_EQ(chmod(box.path("shared/locked.mp3").c_str(), 0), 0);
    ASSERT_EQ(chmod(box.path("shared/closed").c_str(), 0), 0);
    // The bits of the reader's own class decide, read from the file's status: the owner's
    // for the owner (even when others may read), the group's for a member, else the others'.
    // Only root can hand files to the reader the child becomes.
    struct Owned {
        const char* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool shared;
    };
    const Owned owned[] = {
        {"others.mp3", 0604, 0, 0, true},
        {"ownerrefused.mp3", 0044, 65534, 0, false},
        {"groupgranted.mp3", 0640, 0, 65534, true},
        {"grouprefused.mp3", 0604, 0, 65534, false},
    };
    bool handedOver = geteuid() == 0;
    for (const Owned& o : owned) {
        file(std::string("shared/") + o.name);
        std::string path = box.path(std::string("shared/") + o.name);
        handedOver = handedOver && chown(path.c_str(), o.owner, o.group) == 0 &&
                     chmod(path.c_str(), o.mode) == 0;
    }
    if (!handedOver) {
        for (const Owned& o : owned) ::unlink(box.path(std::string("shared/") + o.name).c_str());
    }
    ASSERT_EQ(chmod(box.root().c_str(), 0755), 0);  // a child without root must get in
    const std::string root = box.sharedDir();
    bool skipped = false;
    std::optional<std::string> report = reportFromChild(
        [&]() -> std::string {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                return "\x01skip";
            int probe = ::open((root + "/locked.mp3").c_str(), O_RDONLY | O_CLOEXEC);
            if (probe >= 0) return "\x01skip";  // nothing here stops this process reading
            if (access(root.c_str(), R_OK | X_OK) != 0) return "\x01skip";
            ManualClock still;
            SharedFileDatabase database(root, kDefaultExtensions, still);
            if (scanToEnd(database, 50, 1000) < 0) return "scan did not end";
            std::vector<std::string> paths = indexedPaths(database);
            std::sort(paths.begin(), paths.end());
            std::string out;
            for (const std::string& path : paths) out += path + "\n";
            return out;
        },
        skipped);
    chmod(box.path("shared/closed").c_str(), 0755);  // so that the sandbox can be removed
    if (skipped) GTEST_SKIP() << "permission bits cannot be made to stop a reader here";
    ASSERT_TRUE(report.has_value());
    std::string expected = root + "/fine/inner2.mp3\n";
    if (handedOver) expected += root + "/groupgranted.mp3\n";
    expected += root + "/open.mp3\n";
    if (handedOver) expected += root + "/others.mp3\n";
    EXPECT_EQ(*report, expected);
}

// What the system says while the directories are listed: a directory that cannot be opened or
// read is left out, with what its listing showed before the failure still shared, a file whose
// status fails is not shared, the scan goes on with the rest and ends; interrupted calls are
// made again.
TEST_F(ScanTest, ListingFailuresLeaveOutWhatCouldNotBeSeen) {
    using Call = test::FaultyFileSystem::Call;
    file("shared/a.mp3");
    file("shared/broken/b1.mp3");
    file("shared/broken/b2.mp3");
    file("shared/broken/sub/s.mp3");
    file("shared/fine/f.mp3");
    struct Case {
        const char* what;
        Call call;
        int error;
        const char* pathPart;
        int first;
        std::set<std::string> shared;
    };
    const std::set<std::string> all = {"a.mp3", "b1.mp3", "b2.mp3", "s.mp3", "f.mp3"};
    const std::vector<Case> cases = {
        {"no descriptor for the directory",
         Call::Open,
         EMFILE,
         "shared/broken",
         1,
         {"a.mp3", "f.mp3"}},
        {"its listing cannot be read",
         Call::ReadDirectory,
         EIO,
         "shared/broken",
         1,
         {"a.mp3", "f.mp3"}},
        {"its listing fails after it showed every entry", Call::ReadDirectory, EIO, "shared/broken",
         2, all},
        {"the status of one file fails",
         Call::StatusAt,
         EIO,
         "broken/b1.mp3",
         1,
         {"a.mp3", "b2.mp3", "s.mp3", "f.mp3"}},
        {"the shared folder itself cannot be read", Call::ReadDirectory, EIO, "shared", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FaultyFileSystem files;
        files.fail(c.call, c.error, c.pathPart, c.first);
        SharedFileDatabase database(box.sharedDir(), kDefaultExtensions, clock, &files);
        EXPECT_GE(scanToEnd(database, 50, 1000), 0);
        EXPECT_EQ(files.failures(c.call), 1);
        EXPECT_EQ(names(database), c.shared);
    }
    test::FaultyFileSystem interrupted;
    for (Call call : {Call::Open, Call::ReadDirectory, Call::StatusAt})
        interrupted.fail(call, EINTR, "shared", 1, -1, 2);
    SharedFileDatabase database(box.sharedDir(), kDefaultExtensions, clock, &interrupted);
    EXPECT_GE(scanToEnd(database, 50, 1000), 0);
    EXPECT_GT(interrupted.failures(Call::ReadDirectory), 3);
    EXPECT_EQ(names(database), all);
}

// The root "/" is scanned as the root: its files get paths such as "/song.mp3". Proven in a
// child process confined to a small tree, so that the real root is never walked.
TEST_F(ScanTest, TheRootIsScannedAsTheRoot) {
    file("shared/song.mp3");
    file("shared/sub/inner.mp3");
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        if (chroot(box.sharedDir().c_str()) != 0 || chdir("/") != 0) _exit(77);
        ManualClock still;
        SharedFileDatabase database("/", kDefaultExtensions, still);
        scanToEnd(database, 50, 1000);
        std::string report =
            database.directoryCount() > 0 ? "[" + database.directoryAt(0) + "]" : "none";
        for (const std::string& path : indexedPaths(database)) report += " " + path;
        ssize_t written = write(channel[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{channel[0], POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) continue;
        char buffer[512];
        ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n <= 0) break;
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "chroot is not permitted here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(report, "[] /song.mp3 /sub/inner.mp3");
}

TEST(ScanTick, ShowsTheCountWhileAScanRunsAndOnceWhenItEnds) {
    Sandbox box;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(makeSizedFile(box.path("shared/f" + std::to_string(i) + ".mp3"), 0));
    SteppingClock stepping(60);  // every reading passes the 50 ms budget
    std::unique_ptr<Application> owned = test::ServentBuilder(box).clock(stepping).create();
    Application& app = *owned;
    std::vector<std::string> shown;
    Subscription subscription = app.fields().filesScanned.changed().subscribe(
        [&](const std::string& text) { shown.push_back(text); });

    scanTick(app.database(), app.fields().filesScanned,
             app.events());  // no database yet: nothing happens
    EXPECT_TRUE(shown.empty());

    app.TEST_setDatabase(
        std::make_unique<SharedFileDatabase>(box.sharedDir(), kDefaultExtensions, stepping));
    int ticks = 0;
    while (app.database()->scanning() && ticks < 100) {
        scanTick(app.database(), app.fields().filesScanned, app.events());
        ++ticks;
    }
    ASSERT_FALSE(app.database()->scanning());
    // One text per tick that found the scan running, the last one from the step that ended it.
    ASSERT_EQ(static_cast<int>(shown.size()), ticks);
    EXPECT_GT(ticks, 3);
    EXPECT_EQ(shown.back(), "Files scanned: 3");
    scanTick(app.database(), app.fields().filesScanned, app.events());
    EXPECT_EQ(static_cast<int>(shown.size()), ticks);

    // An empty list: the first tick shows 0 and the scan is over.
    shown.clear();
    app.database()->rescan("");
    scanTick(app.database(), app.fields().filesScanned, app.events());
    scanTick(app.database(), app.fields().filesScanned, app.events());
    EXPECT_EQ(shown, std::vector<std::string>{"Files scanned: 0"});
}

}  // namespace
}  // namespace tessorin
