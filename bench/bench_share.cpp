// Scan and search figures for the shared file database over a generated tree of 100,000
// empty files: scanning speed next to `find DIR -type f` over the same tree, the time of one
// search for queries of 1, 3 and 9 words, and the memory one indexed file costs.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "application/Application.h"
#include "peer/Message.h"
#include "platform/Clock.h"
#include "share/SharedFileDatabase.h"

// The environment is handed unchanged to posix_spawnp, so the child sees the same PATH and locale
// as this process.
extern char** environ;

namespace {

using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kTopDirectories = 100;
constexpr int kSubdirectories = 10;
constexpr int kFilesPerDirectory = 100;  // 100 * 10 * 100 = 100,000 files

const char* const kWords[] = {"blue",   "river", "live",   "night",  "road",   "dance",
                              "heart",  "storm", "light",  "dream",  "city",   "fire",
                              "moon",   "ocean", "stone",  "silver", "rain",   "gold",
                              "summer", "train", "shadow", "echo",   "velvet", "wild"};
// Taken from the array itself, so the modulo arithmetic in fileName stays in range when words are
// added or removed.
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

// Builds a repeatable name from the file's position, so each run indexes the same names. For top
// 1, sub 2, file 3, n is (1 * 10 + 2) * 100 + 3 = 1203: 1203 % 24 = 3 gives "night", 1203 / 24 =
// 50 and 50 % 24 = 2 gives "live", 1203 / 7 = 171 and 171 % 24 = 3 gives "night" again, so the
// name is "night live - night 1203.mp3".
std::string fileName(int top, int sub, int file) {
    // Runs from 0 to 99,999 without repeats, which makes every name unique across the whole tree.
    int n = (top * kSubdirectories + sub) * kFilesPerDirectory + file;
    std::string name = kWords[n % kWordCount];
    name += " ";
    name += kWords[(n / kWordCount) % kWordCount];
    name += " - ";
    name += kWords[(n / 7) % kWordCount];
    // Every fifth number becomes .avi, so each directory of 100 files holds 20 of them and 80 .mp3
    // files.
    name += " " + std::to_string(n) + (n % 5 == 0 ? ".avi" : ".mp3");
    return name;
}

// Stops at the first failure and leaves what was already created; main then removes the partial
// tree.
bool makeTree(const std::string& root) {
    for (int top = 0; top < kTopDirectories; ++top) {
        std::string artist = root + "/artist " + std::to_string(top);
        for (int sub = 0; sub < kSubdirectories; ++sub) {
            std::string album = artist + "/album " + std::to_string(sub);
            std::error_code error;
            // Creates the artist level too when its first album is made.
            std::filesystem::create_directories(album, error);
            if (error) return false;
            for (int file = 0; file < kFilesPerDirectory; ++file) {
                std::string path = album + "/" + fileName(top, sub, file);
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) return false;
                ::close(fd);
            }
        }
    }
    return true;
}

// Runs `find root -type f` with its output thrown away; the seconds it took, or -1.
double timeFind(const std::string& root) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Applies to the child only: its descriptor 1 becomes /dev/null, while error messages still
    // reach the inherited stderr.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // argv takes non-const char pointers, so the arguments live in strings with writable buffers
    // that outlast the spawn call.
    std::string program = "find";
    std::string type = "-type";
    std::string f = "f";
    std::string target = root;
    char* argv[] = {program.data(), target.data(), type.data(), f.data(), nullptr};
    // The clock starts before the spawn, so process start-up counts towards the time.
    auto start = SteadyClock::now();
    pid_t child = 0;
    int failed = posix_spawnp(&child, "find", &actions, nullptr, argv, environ);
    // Released ahead of the failure check, so both outcomes free it.
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    // A find that is killed by a signal or exits non-zero, as it does when it can't read a
    // directory, yields no timing.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(SteadyClock::now() - start).count();
}

// Bytes handed out by malloc, small blocks and large mapped ones alike.
size_t heapInUse() {
    // mallinfo2 has size_t fields, where the older mallinfo counts in int and wraps on large
    // heaps.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessorin-bench-XXXXXX";
    // mkdtemp replaces the trailing X characters in place, so root can be copied from pattern only
    // after it succeeds.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    const int total = kTopDirectories * kSubdirectories * kFilesPerDirectory;

    auto made = SteadyClock::now();
    if (!makeTree(root)) {
        std::fprintf(stderr, "could not generate the tree in %s\n", root.c_str());
        std::filesystem::remove_all(root);
        return 1;
    }
    // The directory count is 100 * 11 = 1,100: each artist directory plus its ten albums, without
    // the root.
    std::printf("generated %d files in %d directories in %.2f s\n", total,
                kTopDirectories * (kSubdirectories + 1),
                Seconds(SteadyClock::now() - made).count());

    timeFind(root);  // the same warm caches for both timings

    tessorin::SystemClock clock;
    // Read before the database is built, so what its constructor allocates is included in the
    // per-file figure.
    size_t heapBefore = heapInUse();
    auto database =
        std::make_unique<tessorin::SharedFileDatabase>(root, tessorin::kDefaultExtensions, clock);
    auto scanStart = SteadyClock::now();
    // Counts the calls that left work to do; the final one, which returns -1, is timed but not
    // counted.
    int steps = 0;
    while (database->scanStep(50) != -1) ++steps;
    double scanSeconds = Seconds(SteadyClock::now() - scanStart).count();
    // Read before find and the searches run, so their allocations stay out of the figure.
    size_t heapAfter = heapInUse();
    double findSeconds = timeFind(root);

    std::printf("scan: %d files in %.3f s over %d steps of 50 ms: %.0f files/s\n",
                database->fileCount(), scanSeconds, steps, database->fileCount() / scanSeconds);
    // The -1 that timeFind returns on failure lands in the else branch, which also keeps it out of
    // the divisions.
    if (findSeconds > 0) {
        std::printf("find -type f: %.3f s: %.0f files/s; scan takes %.2f times as long\n",
                    findSeconds, total / findSeconds, scanSeconds / findSeconds);
    } else {
        std::printf("find -type f: could not be run\n");
    }
    std::printf("memory: %.1f bytes per indexed file (heap %zu -> %zu bytes)\n",
                static_cast<double>(heapAfter - heapBefore) / database->fileCount(), heapBefore,
                heapAfter);

    struct Query {
        const char* label;
        const char* text;
    };
    // Words that meet in few names, so that each search passes over the whole index, and one
    // that meets in many.
    const Query queries[] = {
        {"1 word", "4242"},
        {"3 words", "velvet echo 4242"},
        {"9 words", "velvet echo shadow 4242 blue live mp3 album artist"},
        {"1 word, no hit", "zebra"},
        {"9 words, no hit", "zebra velvet echo shadow blue live mp3 album artist"},
        {"1 common word", "velvet"},  // stops at the limit after a few hundred files
    };
    // Each query runs 40 times and the mean is reported; printing happens after the clock is read.
    // A fresh result object per run keeps hits from piling up, and its construction and
    // destruction are part of the time.
    for (const Query& query : queries) {
        const int repeats = 40;
        size_t hits = 0;
        auto start = SteadyClock::now();
        for (int i = 0; i < repeats; ++i) {
            tessorin::QueryHitInfo results;
            database->search(query.text, results, 64);
            hits = results.results.size();
        }
        double each = Seconds(SteadyClock::now() - start).count() / repeats;
        std::printf(
            "search %-16s \"%s\": %.3f ms per search over %d files, %zu results (limit 64)\n",
            query.label, query.text, each * 1000.0, database->fileCount(), hits);
    }

    // The database goes before the directory it was built over is deleted.
    database.reset();
    // Passing an error code selects the overload that reports failure without throwing, so a
    // failed removal doesn't change the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("removed %s\n", root.c_str());
    return 0;
}
