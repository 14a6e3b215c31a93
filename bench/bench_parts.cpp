// A download from several sources at once over loopback at the real 20 ms tick: four servents
// hold the same 4 MB file, each uploading at the default ceiling (4096 bytes per tick, 204,800
// B/s). Printed beside the rate of a download from one of them, measured in the same run:
//   - the rate of one download from all four, start to "Complete";
//   - the same with one source ended half-way, its rate after the end;
// each file compared byte for byte with the holders'.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchLoopback.h"
#include "application/Application.h"
#include "servent/Transfers.h"
#include "share/SharedFileDatabase.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadSource.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/QueueItem.h"

namespace {

using namespace tessorin;
using namespace tessorin::bench;
using SteadyClock = std::chrono::steady_clock;

constexpr int kTickMs = 20;
// At the ceiling one source needs 4,000,000 / 204,800 = 19.5 s for the file, four need 4.9 s, so
// both full downloads have ample room within kDeadlineMs.
constexpr int64_t kSize = 4'000'000;
constexpr double kCeiling = 204'800.0;  // bytes per second one upload may send
constexpr int kHolders = 4;
constexpr int kDeadlineMs = 60'000;

// One servent with its directory and port. `app` is null once Bed::end has run, while `dir` and
// `port` stay, so the files can still be compared afterwards.
struct Node {
    std::string dir;
    int port = 0;
    std::unique_ptr<Application> app;
};

// A file that cannot be opened reads as an empty string, so a missing download compares unequal to
// the original instead of stopping the run.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Bed {
  public:
    explicit Bed(const std::string& root) : root_(root) {
        // i * 7 alone would repeat every 256 bytes; i / 251 shifts it so that neighbouring blocks
        // differ and a part written at the wrong offset shows in the comparison. Byte 0 is 0,
        // while byte 256 is (1792 + 1) & 0xFF = 1.
        for (int64_t i = 0; i < kSize; ++i)
            bytes_.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    }
    ~Bed() {
        for (Node& n : nodes_) end(n);
    }

    // A servent in a directory of its own; holders share the file.
    Node& add(bool holds) {
        nodes_.emplace_back();
        Node& n = nodes_.back();
        n.dir = root_ + "/s" + std::to_string(nodes_.size());
        n.port = freePort();
        std::filesystem::create_directories(n.dir + "/shared");
        std::filesystem::create_directories(n.dir + "/downloads");
        // The shared file, the settings and the directories are all on disk before the Application
        // is made and started below.
        if (holds) writeFile(n.dir + "/shared/parts.mp3", bytes_);
        writeFile(n.dir + "/tessorin.ini", "[tessorin]\nkeepupnet=0\nport=" +
                                               std::to_string(n.port) + "\ndatabasepath=" + n.dir +
                                               "/shared\ndownloadpath=" + n.dir + "/downloads\n");
        writeFile(n.dir + "/tessorin.net", "\n");
        AppOptions options;
        options.programPath = n.dir + "/tessorin";
        options.hostLookup = noLookup;
        n.app = std::make_unique<Application>(options);
        n.app->startUp();
        return n;
    }
    // Closes, tears down and then destroys the servent. A second call does nothing, so the
    // destructor can pass over nodes that main has already ended. row() and held() use `app`
    // unchecked and must not be called for a node after this.
    void end(Node& n) {
        if (!n.app) return;
        n.app->closeMainWindow();
        n.app->tearDown();
        n.app.reset();
    }

    // Drives all servents from this one thread, in the order they were added, so holders and
    // downloaders advance in the same round. Ended nodes are passed over.
    void tickAll() {
        for (Node& n : nodes_) {
            if (n.app && n.app->timerRunning()) n.app->tick();
        }
    }
    // Ticks every node, then asks `done`, until it holds or the time is up; the result is false
    // only if `done` still fails at the end. A predicate that is always false simply runs the
    // servents for the given time.
    template <typename Done>
    bool runUntil(Done done, int timeoutMs) {
        auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        auto next = SteadyClock::now();
        while (SteadyClock::now() < deadline) {
            tickAll();
            if (done()) return true;
            next += std::chrono::milliseconds(kTickMs);
            auto now = SteadyClock::now();
            // A late round is not made up for by a burst of ticks, which would let uploads send
            // more than their ceiling. If a round due to last 20 ms takes 35, the next starts at
            // once and the one after it is due at 55, not 40.
            if (next < now) next = now;
            std::this_thread::sleep_until(next);
        }
        return done();
    }

    // The holder's location of the file: "127.0.0.1:port:index:servent id".
    std::string location(Node& holder, int number) {
        SharedFileDatabase* database = holder.app->database();
        // The nodes have to keep ticking while the holder's files are being indexed; the wait ends
        // at the first indexed file or after 5 s.
        runUntil([&] { return database && database->fileCount() > 0; }, 5000);
        int32_t index = 0;
        for (int32_t i = 0; database && i < database->fileCount(); ++i) {
            std::string path;
            if (database->fileAt(i, path) == 0 && path.ends_with("/parts.mp3")) index = i;
        }
        // Room for 32 hex digits and the closing null. The id is made from `number`, not read from
        // the holder: 0 gives 31 zeros and a 1, so each holder gets a different one.
        char id[33];
        std::snprintf(id, sizeof id, "%032X", number + 1);
        return "127.0.0.1:" + std::to_string(holder.port) + ":" + std::to_string(index) + ":" + id;
    }

    // Null unless the list has exactly one row. Callers fetch it again for each check instead of
    // keeping the pointer across ticks.
    static const Download* row(Node& n) {
        const DownloadList& list = n.app->transfers().downloadList();
        return list.size() == 1 ? &list.at(0) : nullptr;
    }
    // Gives 0 whenever there is not exactly one running download, so it serves for progress only;
    // the end of a download is read from row().
    static int64_t held(Node& n) {
        const auto& running = n.app->transfers().downloads();
        return running.size() == 1 ? running.at(0)->receivedBytes() : 0;
    }
    bool sameFile(Node& n) { return readFile(n.dir + "/downloads/parts.mp3") == bytes_; }

  private:
    std::string root_;
    std::string bytes_;
    std::deque<Node> nodes_;  // references to a node stay good as others are added
};

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace

int main() {
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real
    // directory name afterwards.
    std::string pattern = "/tmp/tessorin-bench-parts-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    const std::string root = pattern;
    int failures = 0;
    {
        // The inner block makes the Bed's destructor end all servents before their directories are
        // removed below.
        Bed bed(root);
        std::vector<Node*> holders;
        std::vector<std::string> locations;
        for (int i = 0; i < kHolders; ++i) holders.push_back(&bed.add(true));
        for (int i = 0; i < kHolders; ++i) locations.push_back(bed.location(*holders[i], i));

        // The reference: one source, for three seconds.
        Node& single = bed.add(false);
        single.app->transfers().enqueueDownload(
            QueueItem::of("parts.mp3", std::to_string(kSize), locations[0]));
        // Waits for the first bytes, so that connecting is left out of the reference rate.
        bed.runUntil([&] { return Bed::held(single) > 0; }, 5000);
        const int64_t singleFrom = Bed::held(single);
        auto singleStart = SteadyClock::now();
        // Three seconds at the ceiling are about 614,400 bytes, far short of the whole file, so
        // the download is still running when it is measured.
        bed.runUntil([] { return false; }, 3000);
        const double singleRate =
            static_cast<double>(Bed::held(single) - singleFrom) / secondsSince(singleStart);
        // Stops the unfinished reference download so that it no longer draws on the first holder
        // during the next measurement.
        bed.end(single);

        auto fromAll = [&] {
            QueueItem item = QueueItem::of("parts.mp3", std::to_string(kSize), locations[0]);
            for (const std::string& location : locations)
                item.sources.push_back(DownloadSource::of(location, 0));
            return item;
        };

        // Four sources, start to "Complete".
        Node& four = bed.add(false);
        // The clock starts before the download is queued, so unlike the reference this rate
        // includes connecting to the sources.
        auto fourStart = SteadyClock::now();
        four.app->transfers().enqueueDownload(fromAll());
        const bool fourDone =
            bed.runUntil([&] { return Bed::row(four) && Bed::row(four)->ended(); }, kDeadlineMs);
        const double fourSeconds = secondsSince(fourStart);
        // The order matters: fourDone proves that the row exists before it is read, and an ended
        // download may still not be complete. All of it must come before the node is ended.
        const bool fourWhole = fourDone && isComplete(Bed::row(four)->status) && bed.sameFile(four);
        const double fourRate = static_cast<double>(kSize) / fourSeconds;
        bed.end(four);

        // Four sources, one ended half-way: the rate of the other three after it.
        Node& three = bed.add(false);
        three.app->transfers().enqueueDownload(fromAll());
        bed.runUntil([&] { return Bed::held(three) >= kSize / 2; }, kDeadlineMs);
        // Taken before the holder is ended, and the clock is started after it, so the shutdown
        // itself is not timed. With 2,000,000 bytes left, three sources at the ceiling need about
        // 3.3 s.
        const int64_t heldAtEnd = Bed::held(three);
        bed.end(*holders[1]);
        auto threeStart = SteadyClock::now();
        const bool threeDone =
            bed.runUntil([&] { return Bed::row(three) && Bed::row(three)->ended(); }, kDeadlineMs);
        const double threeSeconds = secondsSince(threeStart);
        const bool threeWhole =
            threeDone && isComplete(Bed::row(three)->status) && bed.sameFile(three);
        const double threeRate = static_cast<double>(kSize - heldAtEnd) / threeSeconds;

        std::printf("one source (reference, same run): %.0f B/s = %.3f x the ceiling of %.0f B/s\n",
                    singleRate, singleRate / kCeiling, kCeiling);
        // The goal of 0.95 against 4 x 204,800 = 819,200 B/s means at least 778,240 B/s, or the
        // file in about 5.1 s.
        std::printf(
            "four sources, %lld bytes: %.0f B/s in %.2f s = %.3f x (4 x %.0f B/s) [goal >= 0.95], "
            "%.2f x one source; %s\n",
            static_cast<long long>(kSize), fourRate, fourSeconds, fourRate / (4 * kCeiling),
            kCeiling, fourRate / singleRate, fourWhole ? "byte-identical" : "NOT WHOLE");
        std::printf(
            "four sources, one ended at %lld bytes: %.0f B/s after it over %.2f s = %.3f x (3 x "
            "%.0f B/s) [goal >= 0.95], %.2f x one source; %s\n",
            static_cast<long long>(heldAtEnd), threeRate, threeSeconds, threeRate / (3 * kCeiling),
            kCeiling, threeRate / singleRate, threeWhole ? "byte-identical" : "NOT WHOLE");
        // Only an incomplete or differing file makes the run fail; a rate below the goal is
        // printed but leaves the exit status at 0.
        if (!fourWhole || !threeWhole) failures = 1;
    }
    std::error_code ignored;
    // With an error code passed in, a failed removal does not throw and the result of the run
    // stands.
    std::filesystem::remove_all(root, ignored);
    return failures;
}
