// Local search and scan figures over generated trees of shared files (100,000 and 1,000,000
// by default): names drawn from a word list with a few very common words and a long tail of
// rare ones, laid out as artist / album / track. For each tree: the scan next to
// `find DIR -type f -printf '%s\n'` and plain `find DIR -type f` on the same warm tree, the
// heap bytes per indexed file, and the time of one search (p50 and p99) for queries of 1, 3
// and 9 words, through the index and through the linear pass over every file in the same
// run, with a check that both give the same results.
//
//   bench_search [--files N]... [--tree DIR] [--keep] [--search-only] [--scan-only]
//                [--walkers N]... [--no-linear]
//   bench_search --cold DIR [--files N] [--keep]
//
// --search-only scans once and times the searches only (no `find`, no memory figure);
// --scan-only times the scans beside `find` and the memory only; the scans are made with 1, 2, 4
// and 8 walker threads, or with the numbers given by --walkers N (repeated);
// --no-linear leaves out the linear pass (and so the check that both agree). Beside each
// search's wall time its thread's CPU time is taken ("cpu p99"), which a loaded machine
// does not stretch.
// --cold DIR (as root) times the scan with cold caches: the tree (N files, 1,000,000 by
// default) goes on a file system of its own, an ext4 image file made in DIR and loop-mounted
// at DIR/mnt, which is unmounted and mounted again before every run (that drops its page,
// dentry and inode caches). Each run of the scan, with one walker thread (the tick lists and
// stats everything) and with 2, 4 and 8 (or the --walkers given), stands beside
// `fdfind -u -t f . DIR/mnt` (d_type only, no stat) and `fdfind -u -t f -S -4g . DIR/mnt` (a
// stat of every file, as the scan makes), three runs each, interleaved. At the end the image
// is unmounted, and removed unless --keep.
// --tree DIR keeps the generated trees under DIR (one per size, made once and reused);
// without it they go to a temporary directory that is removed at the end unless --keep.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "application/Application.h"
#include "peer/Message.h"
#include "platform/Clock.h"
#include "share/SharedFileDatabase.h"

// Measures the file database against `find` and its indexed search against a linear pass, on trees
// whose content is reproducible. main makes one word list and hands it to benchTree for each size;
// the file names and the query texts both come from that list, which is what makes the queries hit
// or miss in known proportions. benchTree generates or reuses a tree, times `find` and the scan on
// it, and only once the scan has finished lets makeQueries and runSearch use the database. Random
// choices come from generators with fixed seeds, so a change in the number or order of draws
// changes everything drawn after it.
extern char** environ;

namespace {

// Allocations made through operator new since the program started: the hook below counts
// them, so a row can show what building one answer costs the heap.
std::atomic<uint64_t> allocations{0};

}  // namespace

// The replaced operators pair malloc with free; once inlined into a caller's make_unique the
// compiler pairs new with free and warns of a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

// The head of the word list: words that recur in song titles and artist names.
const char* const kCommonWords[] = {
    "the",    "love",   "night",    "live",     "remix",     "feat",    "you",     "my",
    "heart",  "baby",   "dance",    "time",     "girl",      "blue",    "dream",   "fire",
    "light",  "world",  "home",     "rain",     "summer",    "river",   "road",    "city",
    "moon",   "star",   "gold",     "soul",     "rock",      "roll",    "version", "radio",
    "edit",   "mix",    "original", "acoustic", "part",      "black",   "white",   "little",
    "sweet",  "wild",   "young",    "last",     "lonely",    "again",   "forever", "tonight",
    "angel",  "shadow", "storm",    "ocean",    "silver",    "stone",   "train",   "echo",
    "velvet", "boys",   "kings",    "band",     "orchestra", "quartet", "trio"};

// A word list of `count` entries: the common words first, then made-up words of two to four
// syllables, all different.
std::vector<std::string> makeWordList(size_t count) {
    // Position in this list is the word's rank, and WordPicker gives low ranks the most weight, so
    // the fixed words have to stay in front. A `count` below their number still returns all of
    // them.
    std::vector<std::string> words(std::begin(kCommonWords), std::end(kCommonWords));
    std::set<std::string> seen(words.begin(), words.end());
    const char* const onsets[] = {"b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",
                                  "m",  "n",  "p",  "r",  "s",  "t",  "v",  "w",  "z",
                                  "br", "ch", "dr", "gl", "kr", "pl", "sh", "st", "tr"};
    const char* const vowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ee", "y"};
    const char* const codas[] = {"", "", "", "n", "r", "s", "l", "x", "th", "nd"};
    std::mt19937 random(12345);
    // Takes the table by reference to keep its array type; as a plain pointer it would have no
    // length for std::size.
    auto pick = [&](auto& table) {
        return table[std::uniform_int_distribution<size_t>(0, std::size(table) - 1)(random)];
    };
    while (words.size() < count) {
        int syllables = std::uniform_int_distribution<int>(2, 4)(random);
        std::string word;
        for (int i = 0; i < syllables; ++i) word += std::string(pick(onsets)) + pick(vowels);
        word += pick(codas);
        // The set filters out repeats; a word listed twice would hold two ranks and be drawn more
        // often than its place suggests.
        if (seen.insert(word).second) words.push_back(word);
    }
    return words;
}

// Picks word ranks with a Zipf-like law: rank r with weight 1 / (r + 1).
class WordPicker {
  public:
    // Builds the running totals that pick() searches: 1, 1.5, 1.83 and so on. The list must hold
    // at least one word, since pick() reads the last total.
    WordPicker(const std::vector<std::string>& words, uint32_t seed)
        : words_(words), random_(seed) {
        double total = 0;
        for (size_t r = 0; r < words.size(); ++r) {
            total += 1.0 / static_cast<double>(r + 1);
            cumulative_.push_back(total);
        }
    }
    const std::string& pick() {
        // x lands somewhere in the total weight, and the first running total not below it gives
        // the rank: with totals 1, 1.5 and 1.83, x = 1.2 gives rank 1. Over 6,000 words the total
        // is about 9.3, so rank 0 takes roughly one draw in nine.
        double x = std::uniform_real_distribution<double>(0, cumulative_.back())(random_);
        size_t r = static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), x) -
                                       cumulative_.begin());
        // The cap keeps the index inside the list should rounding ever put x past the last total.
        return words_[std::min(r, words_.size() - 1)];
    }
    const std::string& rank(size_t r) const { return words_[r]; }
    std::mt19937& random() { return random_; }

  private:
    // A reference, not a copy: the list must outlive the picker and keep its size.
    const std::vector<std::string>& words_;
    std::vector<double> cumulative_;
    std::mt19937 random_;
};

// Changes ASCII letters only. Names on disk hold "Love" while the query texts keep the list's
// "love", so hits depend on matching that ignores case.
std::string capitalised(std::string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 32);
    return word;
}

// The length and the words come from the picker's one generator. Each word is drawn independently,
// so a phrase may repeat a word.
std::string phrase(WordPicker& picker, int minWords, int maxWords) {
    int n = std::uniform_int_distribution<int>(minWords, maxWords)(picker.random());
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i) text += ' ';
        text += capitalised(picker.pick());
    }
    return text;
}

bool makeDirectoryAt(int parent, const std::string& name) {
    // An existing directory counts as success. errno is looked at only after mkdirat has failed,
    // so it belongs to that call.
    return mkdirat(parent, name.c_str(), 0755) == 0 || errno == EEXIST;
}

// Generates `total` empty files as root/<artist>/<year> - <album>/<nn> <artist> - <title>.mp3.
bool makeTree(const std::string& root, size_t total, const std::vector<std::string>& words) {
    std::filesystem::create_directories(root);
    int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return false;
    WordPicker picker(words, 777);
    // Must stay a reference: a copy would replay the numbers the picker uses for its words. With
    // one shared sequence, the same word list and `total` give the same tree under the same
    // standard library.
    auto& random = picker.random();
    size_t made = 0;
    for (int artistNumber = 0; made < total; ++artistNumber) {
        // The running number keeps artist directories distinct even when two phrases are equal, as
        // in "Blue Love 0" and "Blue Love 7". Together with the album suffix and the track number
        // it makes every path new, so `made` equals the number of files on disk.
        std::string artist = phrase(picker, 1, 3) + " " + std::to_string(artistNumber);
        if (!makeDirectoryAt(rootFd, artist)) return false;
        // Working relative to directory descriptors means each create resolves one name instead of
        // the whole path from the root.
        int artistFd = openat(rootFd, artist.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (artistFd < 0) return false;
        int albums = std::uniform_int_distribution<int>(1, 8)(random);
        for (int a = 0; a < albums && made < total; ++a) {
            std::string album = std::to_string(1960 + static_cast<int>(random() % 60)) + " - " +
                                phrase(picker, 1, 4);
            // Two albums of one artist can draw the same year and phrase. The suffix tells them
            // apart: the first has none, the next ones end in 1, 2 and so on.
            if (a > 0) album += " " + std::to_string(a);
            if (!makeDirectoryAt(artistFd, album)) return false;
            int albumFd = openat(artistFd, album.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (albumFd < 0) return false;
            int tracks = std::uniform_int_distribution<int>(8, 14)(random);
            // `made` is checked at all three levels, so generation stops in the middle of an album
            // once `total` is reached.
            for (int t = 1; t <= tracks && made < total; ++t) {
                char number[16];
                std::snprintf(number, sizeof number, "%02d ", t);
                std::string name = number + artist + " - " + phrase(picker, 1, 5);
                if (random() % 8 == 0) name += random() % 2 ? " (Live)" : " (Remix)";
                name += random() % 10 == 0 ? ".ogg" : ".mp3";  // ogg is not shared by default
                int fd =
                    openat(albumFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) return false;
                ::close(fd);
                ++made;
            }
            ::close(albumFd);
        }
        ::close(artistFd);
    }
    ::close(rootFd);
    return true;
}

// Runs `args` (looked up in PATH) with its output to /dev/null; the seconds it took, or -1
// when it could not be run or failed.
double timeCommand(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = SteadyClock::now();
    pid_t child = 0;
    int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(SteadyClock::now() - start).count();
}

// Runs `find root -type f [-printf %s\n]` into /dev/null; the seconds it took, or -1.
double timeFind(const std::string& root, bool printSizes) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is redirected in the child only; its error output still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"find", root, "-type", "f"};
    if (printSizes) {
        args.push_back("-printf");
        args.push_back("%s\n");
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so `args` must not change from here until
    // the spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The time covers starting the process as well as its walk, up to the moment waitpid has
    // collected it.
    auto start = SteadyClock::now();
    pid_t child = 0;
    int failed = posix_spawnp(&child, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    // A nonzero exit also counts as failure, for instance when find could not read a directory,
    // since the walk would then be incomplete.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(SteadyClock::now() - start).count();
}

size_t heapInUse() {
    // glibc counts blocks it got directly from mmap apart from the rest. Large arrays usually end
    // up there, so leaving out hblkhd would miss much of a big database.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank, counted from 0: for 200 values p = 0.5 gives 100 - 1 = 99 and p = 0.99 gives
    // 198 - 1 = 197. For 40 values p = 0.99 gives ceil(39.6) - 1 = 39, the largest one. p has to
    // be above 0.
    size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// Equality compares the indexes in order, so two searches agree only if they return the same files
// in the same sequence.
struct Results {
    std::vector<uint32_t> indexes;
    bool operator==(const Results&) const = default;
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One search; `seconds` is its wall time and `cpu`, when given, the thread's CPU time, which
// a loaded machine's preemptions do not stretch.
Results runSearch(const tessorin::SharedFileDatabase& database, const std::string& text,
                  bool linear, double& seconds, double* cpu = nullptr) {
    tessorin::QueryHitInfo hits;
    const double cpuStart = cpu ? threadCpuSeconds() : 0;
    auto start = SteadyClock::now();
    if (linear) {
        database.searchLinear(text, hits, 64);
    } else {
        database.search(text, hits, 64);
    }
    seconds = Seconds(SteadyClock::now() - start).count();
    if (cpu) *cpu = threadCpuSeconds() - cpuStart;
    Results r;
    for (const auto& result : hits.results) r.indexes.push_back(result.fileIndex);
    return r;
}

struct QueryKind {
    std::string label;
    std::vector<std::string> texts;
};

// Query texts of each kind the goals speak of, drawn from the same word list.
std::vector<QueryKind> makeQueries(const tessorin::SharedFileDatabase& database,
                                   const std::vector<std::string>& words) {
    std::mt19937 random(99);
    const size_t n = words.size();
    // Draws evenly from the ranks `from` up to but not including `to`, unlike WordPicker, which
    // favours low ranks.
    auto anyOf = [&](size_t from, size_t to) {
        return words[std::uniform_int_distribution<size_t>(from, to - 1)(random)];
    };
    const size_t head = std::size(kCommonWords);
    std::vector<QueryKind> kinds;
    QueryKind common{"1 word matching 64+ files", {}};
    // Runs until 200 texts are found, repeats allowed, so it needs a tree in which some of the
    // common words reach the limit of 64 hits.
    while (common.texts.size() < 200) {
        std::string w = anyOf(0, head);
        double ignored;
        if (runSearch(database, w, false, ignored).indexes.size() == 64) common.texts.push_back(w);
    }
    kinds.push_back(common);
    QueryKind rare1{"1 rare word", {}};
    for (int i = 0; i < 200; ++i) rare1.texts.push_back(anyOf(n / 2, n));
    kinds.push_back(rare1);
    QueryKind rare3{"3 rare words, no hit", {}};
    while (rare3.texts.size() < 200) {
        std::string t = anyOf(n / 4, n) + " " + anyOf(n / 4, n) + " " + anyOf(n / 4, n);
        double ignored;
        // The linear pass decides that there is no hit, so the choice of texts does not rest on
        // the index they are meant to test.
        if (runSearch(database, t, true, ignored).indexes.empty()) rare3.texts.push_back(t);
    }
    kinds.push_back(rare3);
    QueryKind common3{"3 common words", {}};
    for (int i = 0; i < 200; ++i)
        common3.texts.push_back(anyOf(0, head) + " " + anyOf(0, head) + " " + anyOf(0, 400));
    kinds.push_back(common3);
    QueryKind tiny{"2 words of 1-2 letters", {}};
    for (int i = 0; i < 200; ++i) {
        std::string a = anyOf(0, n), b = anyOf(0, n);
        // Every word in the list has at least two letters, so substr(1, 1) always yields one:
        // "love" and "night" give "lo i".
        tiny.texts.push_back(a.substr(0, 2) + " " + b.substr(1, 1));
    }
    kinds.push_back(tiny);
    QueryKind nine{"9 words", {}};
    for (int i = 0; i < 200; ++i) {
        std::string t;
        // The first three words come from the common head and the other six from the whole list.
        for (int w = 0; w < 9; ++w) t += (w ? " " : "") + anyOf(0, w < 3 ? head : n);
        nine.texts.push_back(t);
    }
    kinds.push_back(nine);
    return kinds;
}

// The answer to a query as the servent sends it: the hits written straight into the payload,
// beside the way they were built before (a list of results with their own name strings,
// then encoded) in the same run. Counts allocations per query and per result, and the time.
void hitBuildingRow(const tessorin::SharedFileDatabase& database,
                    const std::vector<std::string>& words) {
    std::vector<std::string> texts;
    std::mt19937 random(5);
    while (texts.size() < 400) {
        std::string w = words[std::uniform_int_distribution<size_t>(0, 400)(random)];
        tessorin::QueryHitInfo probe;
        database.search(w, probe, 64);
        if (!probe.results.empty()) texts.push_back(w);
    }
    tessorin::Guid id;
    struct Way {
        uint64_t allocations = 0, results = 0;
        double seconds = 0;
    } direct, listed;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& text : texts) {
            uint64_t a0 = allocations.load();
            auto t0 = SteadyClock::now();
            tessorin::QueryHitWriter writer(6346, 0x0100007F, 28);
            database.search(text, writer, 64);
            const int count = writer.count();
            tessorin::PayloadRef p = writer.finish(id);
            direct.seconds += Seconds(SteadyClock::now() - t0).count();
            direct.allocations += allocations.load() - a0;
            direct.results += static_cast<uint64_t>(count);

            a0 = allocations.load();
            t0 = SteadyClock::now();
            tessorin::QueryHitInfo info;
            info.port = 6346;
            database.search(text, info, 64);
            tessorin::PayloadRef q = tessorin::encodeQueryHit(info);
            listed.seconds += Seconds(SteadyClock::now() - t0).count();
            listed.allocations += allocations.load() - a0;
            listed.results += info.results.size();
        }
    }
    const double queries = 3.0 * static_cast<double>(texts.size());
    auto row = [&](const char* label, const Way& w) {
        std::printf(
            "%-40s %6.1f allocations per answer, %5.2f per result, %7.1f us per answer "
            "(%.1f results)\n",
            label, static_cast<double>(w.allocations) / queries,
            static_cast<double>(w.allocations) / static_cast<double>(w.results),
            w.seconds / queries * 1e6, static_cast<double>(w.results) / queries);
    };
    std::printf("\nhit building, 1 common word, limit 64 (goal: no allocation per result)\n");
    row("written into the payload", direct);
    row("reference: result list, then encoded", listed);
}

constexpr size_t kMaxWalkerRows = 8;

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of the runs, then the fastest and the slowest.
std::string spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s (%.3f-%.3f)", v[v.size() / 2], v.front(), v.back());
    return std::string(text);
}

int benchTree(const std::string& root, size_t total, const std::vector<std::string>& words,
              bool searchOnly, bool noLinear, bool scanOnly,
              const std::vector<int32_t>& walkerCounts) {
    std::printf("\n== %zu files in %s\n", total, root.c_str());
    const std::string marker = root + "/.complete";
    if (access(marker.c_str(), F_OK) != 0) {
        std::filesystem::remove_all(root);
        auto made = SteadyClock::now();
        if (!makeTree(root, total, words)) {
            std::fprintf(stderr, "could not generate the tree in %s\n", root.c_str());
            return 1;
        }
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        std::printf("generated in %.1f s\n", Seconds(SteadyClock::now() - made).count());
    }
    // Warm caches, then three runs of each, interleaved: find, then the scan with each number
    // of walkers.
    timeFind(root, true);
    std::vector<double> findSizes, findPlain;
    std::vector<double> scans[kMaxWalkerRows];
    double allocationsPerFile[kMaxWalkerRows] = {};
    std::unique_ptr<tessorin::SharedFileDatabase> database;
    size_t heapBytes = 0;
    tessorin::SystemClock clock;
    for (int run = 0; run < (searchOnly ? 1 : 3); ++run) {
        if (searchOnly) {
            database = std::make_unique<tessorin::SharedFileDatabase>(
                root, tessorin::kDefaultExtensions, clock);
            while (database->scanStep(50) != -1) {
            }
            break;
        }
        findSizes.push_back(timeFind(root, true));
        findPlain.push_back(timeFind(root, false));
        for (size_t w = 0; w < walkerCounts.size(); ++w) {
            database.reset();
            uint64_t allocatedBefore = allocations.load();
            database = std::make_unique<tessorin::SharedFileDatabase>(
                "", tessorin::kDefaultExtensions, clock);
            database->setWalkers(walkerCounts[w]);
            auto start = SteadyClock::now();
            database->rescan(root);
            while (database->scanStep(50) != -1) {
            }
            scans[w].push_back(Seconds(SteadyClock::now() - start).count());
            allocationsPerFile[w] = static_cast<double>(allocations.load() - allocatedBefore) /
                                    std::max(1, database->fileCount());
        }
    }
    if (!searchOnly) {
        // The memory figure and the searches are the default scan's.
        database.reset();
        size_t before = heapInUse();
        database = std::make_unique<tessorin::SharedFileDatabase>(
            root, tessorin::kDefaultExtensions, clock);
        while (database->scanStep(50) != -1) {
        }
        heapBytes = heapInUse() - before;
    }
    const double files = database->fileCount();
    if (!searchOnly) {
        std::printf("scan: %d files, %d directories; median of %zu runs (min-max)\n",
                    database->fileCount(), database->directoryCount(), findSizes.size());
        std::printf("find -type f -printf '%%s\\n': %s\n", spreadOf(findSizes).c_str());
        std::printf("find -type f:                %s\n", spreadOf(findPlain).c_str());
        for (size_t w = 0; w < walkerCounts.size(); ++w) {
            std::vector<double> ratios;
            for (size_t r = 0; r < scans[w].size(); ++r)
                ratios.push_back(scans[w][r] / findSizes[r]);
            std::sort(ratios.begin(), ratios.end());
            std::printf(
                "scan, %d walker%s %s -> %.2fx find -printf (%.2f-%.2f, goal <= 1.0x), "
                "%.2fx plain find; %.2f allocations per file\n",
                walkerCounts[w], walkerCounts[w] == 1 ? ": " : "s:", spreadOf(scans[w]).c_str(),
                medianOf(scans[w]) / medianOf(findSizes), ratios.front(), ratios.back(),
                medianOf(scans[w]) / medianOf(findPlain), allocationsPerFile[w]);
        }
        std::printf(
            "memory: %.1f heap bytes per indexed file, %.1f held by the database (goal <= 160): "
            "%.1f MB for %d files\n",
            static_cast<double>(heapBytes) / files,
            static_cast<double>(database->memoryBytes()) / files,
            static_cast<double>(database->memoryBytes()) / 1e6, database->fileCount());
    }
    if (scanOnly) return 0;

    std::printf("%-28s %10s %10s %10s   %10s %10s   %s\n", "query (limit 64)", "index p50", "p99",
                "cpu p99", "linear p50", "p99", "same results");
    for (const QueryKind& kind : makeQueries(*database, words)) {
        std::vector<double> indexed, indexedCpu, linear;
        int differ = 0;
        // The linear pass costs tens of milliseconds per query over a million files: fewer.
        const size_t linearRuns = noLinear ? 0 : total >= 1000000 ? 40 : kind.texts.size();
        for (size_t i = 0; i < kind.texts.size(); ++i) {
            double t = 0, cpu = 0;
            Results a = runSearch(*database, kind.texts[i], false, t, &cpu);
            indexed.push_back(t);
            indexedCpu.push_back(cpu);
            if (i < linearRuns) {
                Results b = runSearch(*database, kind.texts[i], true, t);
                linear.push_back(t);
                if (!(a == b)) ++differ;
            }
        }
        std::printf("%-28s %8.3fms %8.3fms %8.3fms   %8.3fms %8.3fms   %s (%zu compared)\n",
                    kind.label.c_str(), percentile(indexed, 0.5) * 1e3,
                    percentile(indexed, 0.99) * 1e3, percentile(indexedCpu, 0.99) * 1e3,
                    percentile(linear, 0.5) * 1e3, percentile(linear, 0.99) * 1e3,
                    differ == 0 ? "yes" : "NO", linearRuns);
        if (differ) std::printf("  %d queries gave different results\n", differ);
    }
    hitBuildingRow(*database, words);
    return 0;
}

}  // namespace

// The cold scan beside fdfind on a loop-mounted file system of its own (see --cold).
int benchCold(const std::string& base, size_t total, const std::vector<std::string>& words,
              bool keep, const std::vector<int32_t>& walkerCounts) {
    std::filesystem::create_directories(base + "/mnt");
    const std::string image = base + "/tree.img";
    const std::string mountPoint = base + "/mnt";
    auto remount = [&](bool first) {
        if (!first && timeCommand({"umount", mountPoint}) < 0) return false;
        return timeCommand({"mount", "-o", "loop,noatime", image, mountPoint}) >= 0;
    };
    std::printf("\n== cold scan: %zu files on an ext4 image file at %s\n", total, image.c_str());
    const std::string root = mountPoint + "/tree";
    if (access(image.c_str(), F_OK) != 0) {
        // Enough inodes for the files and their directories; the files are empty.
        const std::string inodes = std::to_string(total + total / 4 + 10000);
        const std::string bytes = std::to_string(total / 1000 + 256) + "M";
        if (timeCommand({"truncate", "-s", bytes, image}) < 0 ||
            timeCommand({"mkfs.ext4", "-q", "-F", "-N", inodes, image}) < 0) {
            std::fprintf(stderr, "could not make the image %s\n", image.c_str());
            return 1;
        }
    }
    if (!remount(true)) {
        std::fprintf(stderr, "could not mount %s (loop mounts need root)\n", image.c_str());
        return 1;
    }
    int status = 0;
    if (access((root + "/.complete").c_str(), F_OK) != 0) {
        auto made = SteadyClock::now();
        if (!makeTree(root, total, words)) status = 1;
        int fd = ::open((root + "/.complete").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        std::printf("generated in %.1f s\n", Seconds(SteadyClock::now() - made).count());
    }
    tessorin::SystemClock clock;
    auto scanCold = [&](int32_t walkers, int32_t& files) {
        tessorin::SharedFileDatabase database("", tessorin::kDefaultExtensions, clock);
        database.setWalkers(walkers);
        auto start = SteadyClock::now();
        database.rescan(root);
        while (database.scanStep(50) != -1) {
        }
        files = database.fileCount();
        return Seconds(SteadyClock::now() - start).count();
    };
    std::vector<double> fdPlain, fdStat;
    std::vector<double> scans[kMaxWalkerRows];
    int32_t counts[kMaxWalkerRows] = {};
    for (int run = 0; run < 3 && status == 0; ++run) {
        if (!remount(false)) status = 1;
        double t = timeCommand({"fdfind", "-u", "-t", "f", ".", root});
        if (t < 0) {
            std::fprintf(stderr, "fdfind failed (package fd-find)\n");
            status = 1;
            break;
        }
        fdPlain.push_back(t);
        if (!remount(false)) status = 1;
        fdStat.push_back(timeCommand({"fdfind", "-u", "-t", "f", "-S", "-4g", ".", root}));
        for (size_t w = 0; w < walkerCounts.size() && status == 0; ++w) {
            if (!remount(false)) status = 1;
            scans[w].push_back(scanCold(walkerCounts[w], counts[w]));
        }
    }
    if (status == 0) {
        std::printf("median of %zu runs (min-max)\n", fdStat.size());
        std::printf("fdfind -u -t f (no stat):       %s cold\n", spreadOf(fdPlain).c_str());
        std::printf("fdfind -u -t f -S -4g (stat):   %s cold\n", spreadOf(fdStat).c_str());
        for (size_t w = 0; w < walkerCounts.size(); ++w) {
            std::vector<double> ratios;
            for (size_t r = 0; r < scans[w].size(); ++r) ratios.push_back(scans[w][r] / fdStat[r]);
            std::sort(ratios.begin(), ratios.end());
            std::printf(
                "scan, %d walker%s: %d files, %s cold -> %.2fx fdfind with stat (%.2f-%.2f, goal "
                "<= 2x), %.2fx without\n",
                walkerCounts[w], walkerCounts[w] == 1 ? ", the tick alone" : "s", counts[w],
                spreadOf(scans[w]).c_str(), medianOf(scans[w]) / medianOf(fdStat), ratios.front(),
                ratios.back(), medianOf(scans[w]) / medianOf(fdPlain));
        }
    }
    timeCommand({"umount", mountPoint});
    if (!keep) {
        std::error_code ignored;
        std::filesystem::remove(image, ignored);
        std::filesystem::remove(mountPoint, ignored);
        std::printf("removed %s\n", image.c_str());
    }
    return status;
}

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    std::string treeBase;
    bool keep = false;
    bool searchOnly = false;
    bool noLinear = false;
    bool scanOnly = false;
    std::vector<int32_t> walkerCounts;
    std::string coldBase;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--files") && i + 1 < argc) {
            sizes.push_back(std::strtoul(argv[++i], nullptr, 10));
        } else if (!std::strcmp(argv[i], "--tree") && i + 1 < argc) {
            treeBase = argv[++i];
            keep = true;
        } else if (!std::strcmp(argv[i], "--cold") && i + 1 < argc) {
            coldBase = argv[++i];
        } else if (!std::strcmp(argv[i], "--search-only")) {
            searchOnly = true;
        } else if (!std::strcmp(argv[i], "--walkers") && i + 1 < argc) {
            if (walkerCounts.size() < kMaxWalkerRows)
                walkerCounts.push_back(static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10)));
        } else if (!std::strcmp(argv[i], "--scan-only")) {
            scanOnly = true;
        } else if (!std::strcmp(argv[i], "--no-linear")) {
            noLinear = true;
        } else if (!std::strcmp(argv[i], "--keep")) {
            keep = true;
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--files N]... [--tree DIR] [--keep] [--search-only] "
                "[--no-linear] [--scan-only] [--walkers N]... | --cold DIR [--files N] [--keep]\n",
                argv[0]);
            return 2;
        }
    }
    if (walkerCounts.empty()) walkerCounts = {1, 2, 4, 8};
    if (!coldBase.empty()) {
        return benchCold(coldBase, sizes.empty() ? 1000000 : sizes.front(), makeWordList(6000),
                         keep, walkerCounts);
    }
    if (sizes.empty()) sizes = {100000, 1000000};
    if (treeBase.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/tessorin-search-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        treeBase = pattern;
    }
    const std::vector<std::string> words = makeWordList(6000);
    int status = 0;
    for (size_t total : sizes) {
        status |= benchTree(treeBase + "/" + std::to_string(total), total, words, searchOnly,
                            noLinear, scanOnly, walkerCounts);
    }
    if (!keep) {
        std::error_code ignored;
        std::filesystem::remove_all(treeBase, ignored);
        std::printf("removed %s\n", treeBase.c_str());
    }
    return status;
}
