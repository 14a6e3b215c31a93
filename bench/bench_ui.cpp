// What the views cost on a full servent: creating and destroying the main window with its six
// views, and the search view's commands over a full result list (4096 rows, the most the
// local handler adds): a header click that re-sorts it, the filters' changes, queueing and
// streaming every row, and the host list's selection lookup on a full host catcher. Prints its
// own figures.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "application/Application.h"
#include "peer/Message.h"
#include "peer/PeerNetwork.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "servent/LocalHandler.h"
#include "ui/Columns.h"
#include "ui/Dialog.h"
#include "ui/FrontEnd.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/SearchView.h"
#include "ui/View.h"

using namespace tessorin;

namespace {

using Steady = std::chrono::steady_clock;

// Keeps fractions of a millisecond, which the short operations measured here need.
double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Removes the directory when it goes out of scope. main declares it before any Application, so it
// is destroyed after them and their files still have a place during tear-down.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/tessorin-bench-ui-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

// The stream is a temporary that closes at the end of the statement, so the contents are on file
// when the function returns.
void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path) << contents;
}

std::unique_ptr<Application> startServent(const TempDir& dir, Clock& clock, RandomSource& random,
                                          FrontEnd& frontEnd) {
    AppOptions options;
    options.mayMapPorts = false;  // no gateway is asked from a bench
    options.programPath = dir.path + "/tessorin";
    options.clock = &clock;
    options.random = &random;
    options.hostLookup = [](const std::string&) { return 0xFFFFFFFFu; };
    options.frontEnd = &frontEnd;
    auto app = std::make_unique<Application>(options);
    app->startUp();
    // A full catcher stands in for whatever the net file held; nothing is ever ticked.
    app->hostCatcher().clear();
    return app;
}

}  // namespace

int main() {
    TempDir dir;
    writeFile(dir.path + "/tessorin.ini",
              "[tessorin]\nkeepupnet=0\nport=0\ndatabasepath=\ndownloadpath=" + dir.path + "\n");
    setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    ManualClock clock;
    ScriptedRandom random;
    HeadlessFrontEnd frontEnd;

    // Creation and destruction of the main window with its views, settings written each time.
    const int cycles = 50;
    auto start = Steady::now();
    for (int i = 0; i < cycles; ++i) {
        auto app = startServent(dir, clock, random, frontEnd);
        app->closeMainWindow();
        app->tearDown();
    }
    std::printf("main window with six views, start-up to tear-down: %.3f ms per run (%d runs)\n",
                msSince(start) / cycles, cycles);

    auto app = startServent(dir, clock, random, frontEnd);
    Dialog& search = app->mainWindow()->view(MainWindow::kSearchView)->dialog();
    ListViewTable& results = app->tables().results().viewTable();

    // 4096 result rows arriving: QueryHits of 241 results each handed to the local handler,
    // which places every row at its sorted place, by file name and by size.
    {
        Guid search;
        search.setWord(0, 0xC0FFEE);
        static_cast<ReplyMediator&>(*app).lastSearch().sent(search);
        std::vector<PayloadRef> hits;
        uint32_t hitSeed = 777;
        auto hitNext = [&hitSeed] { return hitSeed = hitSeed * 1103515245u + 12345u; };
        for (int message = 0; message < 17; ++message) {
            QueryHitInfo info;
            info.ip = 0x0100007F;
            info.port = 6346;
            info.speed = 56;
            for (int r = 0; r < 241; ++r) {
                info.appendResult(hitNext() % 100000,
                                  "Artist " + std::to_string(hitNext() % 500) + " - track " +
                                      std::to_string(hitNext() % 100000) + ".mp3",
                                  "", hitNext() % 10000000);
            }
            hits.push_back(encodeQueryHit(info));
        }
        for (int column : {0, 1}) {
            double best = 1e9;
            for (int run = 0; run < 5; ++run) {
                app->searchResults().clear();
                results.sortColumn = column;
                results.numericSort = column == 1;
                auto fill = Steady::now();
                for (const PayloadRef& payload : hits) {
                    MessageRecord message;
                    message.guid = app->searchSession().guid();
                    message.function = kQueryHit;
                    message.payload = payload;
                    message.payloadLength = payload->length;
                    handleLocalMessage(*app, *app, message, *app->peerNetwork(), nullptr);
                }
                best = std::min(best, msSince(fill));
            }
            std::printf("%d result rows arriving, sorted by %s: %.2f ms in all (goal <= 10 ms)\n",
                        results.rowCount(), column == 0 ? "File" : "Size", best);
        }
        app->searchResults().clear();
        results.sortColumn = 0;
        results.numericSort = false;
    }

    // 4096 results of 512 files, each file from eight servents, arriving as QueryHits of 128
    // results from one servent at a time: grouped into 512 rows of eight hosts, beside the
    // same hits shown one row per result, measured in the same run.
    {
        std::vector<PayloadRef> hits;
        for (int holder = 0; holder < 8; ++holder) {
            for (int message = 0; message < 4; ++message) {
                QueryHitInfo info;
                info.ip = 0x0100007F + (static_cast<uint32_t>(holder + 1) << 24);
                info.port = static_cast<uint16_t>(6346 + holder);
                info.speed = static_cast<uint32_t>(56 * (holder + 1));
                info.serventId.setWord(0, static_cast<uint32_t>(holder + 1));
                for (int r = 0; r < 128; ++r) {
                    const int file = (message * 128 + r + holder * 37) % 512;
                    info.appendResult(static_cast<uint32_t>(file),
                                      "Artist " + std::to_string(file % 50) + " - track " +
                                          std::to_string(file) + ".mp3",
                                      "", static_cast<uint32_t>(3000000 + file));
                }
                hits.push_back(encodeQueryHit(info));
            }
        }
        for (int column : {result_columns::kFile, result_columns::kSources}) {
            double figure[2] = {1e9, 1e9};  // grouped, one row per result
            int shownRows[2] = {0, 0};
            for (int grouped : {1, 0}) {
                app->searchResults().setGrouping(grouped == 1);
                for (int run = 0; run < 5; ++run) {
                    app->searchResults().clear();
                    results.sortColumn = column;
                    results.numericSort = column == result_columns::kSources;
                    results.sortDirection = column == result_columns::kSources ? -1 : 1;
                    auto fill = Steady::now();
                    for (const PayloadRef& payload : hits) {
                        MessageRecord message;
                        message.guid = app->searchSession().guid();
                        message.function = kQueryHit;
                        message.payload = payload;
                        message.payloadLength = payload->length;
                        handleLocalMessage(*app, *app, message, *app->peerNetwork(), nullptr);
                    }
                    figure[grouped] = std::min(figure[grouped], msSince(fill));
                }
                shownRows[grouped] = results.rowCount();
            }
            std::printf(
                "4096 results arriving grouped into %d rows, sorted by %s: %.2f ms in all "
                "(goal <= 10 ms); one row per result (%d rows): %.2f ms\n",
                shownRows[1], column == result_columns::kFile ? "File" : "Sources", figure[1],
                shownRows[0], figure[0]);
        }
        app->searchResults().clear();
        app->searchResults().setGrouping(true);
        results.sortColumn = 0;
        results.numericSort = false;
        results.sortDirection = 1;
    }

    const int rows = 4096;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < rows; ++i) {
        std::string name = "track " + std::to_string(next() % 100000) + ".mp3";
        SearchResult result;
        result.fileName = name;
        result.sizeText = std::to_string(next() % 10000000);
        result.speedText = std::to_string(next() % 1000);
        result.locationText =
            "127.0.0.1:6346:" + std::to_string(i) + ":00112233445566778899AABBCCDDEEFF";
        result.location = Location::parse(result.locationText);
        app->searchResults().add(std::move(result));
    }

    const int clicks = 20;
    for (int column : {1, 0}) {
        start = Steady::now();
        for (int i = 0; i < clicks; ++i) search.userClickHeader(ids::kSearchResults, column);
        std::printf("header click on %s, %d rows re-sorted: %.3f ms per click\n",
                    column == 1 ? "Size" : "File", rows, msSince(start) / clicks);
    }

    // The filters redraw the list at each change, without a new search: a size bound typed a
    // digit at a time and the type chosen, each change over the 4096 rows, beside the header
    // click above (the same rows re-sorted).
    {
        const char* typed[] = {"1", "12", "1", ""};
        const int rounds = 5;
        int shownAtMost = 0;
        start = Steady::now();
        for (int round = 0; round < rounds; ++round) {
            for (const char* text : typed) {
                search.userType(ids::kSearchMinSize, text);
                shownAtMost = std::max(shownAtMost, results.rowCount());
            }
        }
        const int changes = rounds * static_cast<int>(std::size(typed));
        std::printf(
            "size filter typed, %d rows filtered again (at most %d shown): %.3f ms per "
            "change (%d changes)\n",
            rows, shownAtMost, msSince(start) / changes, changes);
        start = Steady::now();
        for (int round = 0; round < rounds; ++round) {
            for (int kind : {1, 2, 4, 0}) search.userSelect(ids::kSearchType, kind);
        }
        std::printf("type filter chosen (Audio, Video, Other, Any), %d rows: %.3f ms per change\n",
                    rows, msSince(start) / (rounds * 4));
    }

    for (int i = 0; i < rows; ++i) results.setRowSelected(i, true);
    start = Steady::now();
    search.userClick(ids::kSearchStream);
    double streamMs = msSince(start);
    auto bytes = std::filesystem::file_size(SearchView::playlistPath());
    std::printf("stream %d selected rows: %.3f ms, playlist of %ju bytes\n", rows, streamMs,
                static_cast<uintmax_t>(bytes));

    start = Steady::now();
    search.userClick(ids::kSearchDownload);
    std::printf("queue %d selected rows for download: %.3f ms (%zu queued)\n", rows, msSince(start),
                app->transfers().queue().size());

    // The host list's selection follows its entry by text once entries above it went away.
    Dialog& network = app->mainWindow()->view(MainWindow::kNetworkView)->dialog();
    for (int i = 0; i < 512; ++i)
        app->hostCatcher().append("127.0.0." + std::to_string(i % 250) + ":" +
                                  std::to_string(1000 + i));
    network.userSelect(ids::kNetHostList, 511);
    app->hostCatcher().remove(0);
    const int lookups = 2000;
    long found = 0;
    start = Steady::now();
    for (int i = 0; i < lookups; ++i) found += network.selectedItem(ids::kNetHostList);
    std::printf(
        "host list selection lookup, 511 entries, entry moved: %.2f us per lookup (at %ld)\n",
        msSince(start) * 1000.0 / lookups, found / lookups);

    app->closeMainWindow();
    app->tearDown();
    return 0;
}
