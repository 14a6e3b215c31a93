// Host catcher and net file figures: the cost of one offerHost as the catcher fills up to its
// 512 learned entries (each offer compares against every entry and connection row), the
// reachability test against many links, and loading and saving a large net file.
#include <arpa/inet.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/Application.h"
#include "peer/HostCatcher.h"
#include "servent/NetFile.h"

namespace tessorin {
namespace {

using Steady = std::chrono::steady_clock;

double microsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
}

// Returns an empty string when the directory can't be made; main then exits with 1 before any
// figure is taken.
std::string temporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessorin-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters inside pattern itself, so on success pattern already
    // holds the name of the new directory.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

void offerFigures(const std::string& dir) {
    AppOptions options;
    options.mayMapPorts = false;  // no gateway is asked from a bench
    options.programPath = dir + "/tessorin";
    // The application is constructed but neither started nor ticked here, so the timed loops
    // contain only the offers.
    Application app(options);
    for (int i = 0; i < 64; ++i)
        app.connections().list().insertTop(Peer{"198.51.100." + std::to_string(i), 6346,
                                                PeerDirection::Outgoing, PeerState::Refused});
    constexpr int kRounds = 50;
    double fillTotal = 0, fullTotal = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Emptying the catcher outside the timed span lets each round fill from zero again with
        // the same addresses.
        app.hostCatcher().clear();
        auto start = Steady::now();
        for (uint32_t i = 0; i < 512; ++i)
            offerHost(app, htonl(0xCB007100u + i), 6346);  // 203.0.113.0 onwards
        fillTotal += microsSince(start);
        start = Steady::now();
        for (uint32_t i = 0; i < 512; ++i)
            offerHost(app, htonl(0xCB007100u + i), 6346);  // all refused: full
        fullTotal += microsSince(start);
    }
    std::printf("offerHost, filling 0 to 512 entries (64 connection rows): %.2f us per offer\n",
                fillTotal / (kRounds * 512.0));
    std::printf("offerHost, refused at 512 entries:                        %.3f us per offer\n",
                fullTotal / (kRounds * 512.0));

    // Duplicates are found by a walk over every entry: the worst case is the last one.
    app.hostCatcher().clear();
    // Stopping at 511 leaves one slot free, so the offers below are not turned away for a full
    // catcher. The last address filled in, i = 510, is 203.0.114.254.
    for (uint32_t i = 0; i < 511; ++i) offerHost(app, htonl(0xCB007100u + i), 6346);
    auto start = Steady::now();
    constexpr int kDuplicates = 20000;
    for (int i = 0; i < kDuplicates; ++i) offerHost(app, htonl(0xCB007100u + 510), 6346);
    std::printf("offerHost, duplicate of entry 511 of 511:                 %.2f us per offer\n",
                microsSince(start) / kDuplicates);
}

void reachabilityFigures() {
    std::vector<uint32_t> links;
    for (uint32_t i = 0; i < 32; ++i)
        links.push_back(htonl(0xCB007100u + i));  // public local addresses
    constexpr int kCalls = 200000;
    // A volatile sink makes every result count as used, so the optimizer can't drop the calls or
    // their sum.
    volatile int32_t sink = 0;
    auto start = Steady::now();
    for (int i = 0; i < kCalls; ++i) sink = sink + isReachableFrom("192.168.1.20:6346", links, -1);
    std::printf("isReachableAddress, private text against 32 links:       %.3f us per call\n",
                microsSince(start) / kCalls);
}

void netFileFigures(const std::string& dir) {
    AppOptions options;
    options.mayMapPorts = false;  // no gateway is asked from a bench
    options.programPath = dir + "/tessorin";
    const std::string location = ":6346:17:00112233445566778899AABBCCDDEEFF";
    std::string contents;
    // Dividing by 250 keeps both octets in range and every address distinct: i = 1999 gives
    // 203.0.7.249.
    for (int i = 0; i < 2000; ++i)
        contents += "203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":6346\n";
    // An empty line ends the hosts; after it each download takes two lines, its name and then its
    // location.
    contents += "\n";
    for (int i = 0; i < 10000; ++i) {
        contents += "some artist - track number " + std::to_string(i) + ".mp3\n";
        contents +=
            "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + location + "\n";
    }
    {
        // The file must be closed before the first load, since fclose flushes what fwrite may
        // still hold in its buffer.
        FILE* file = std::fopen((dir + "/tessorin.net").c_str(), "wb");
        if (!file) return;
        std::fwrite(contents.data(), 1, contents.size(), file);
        std::fclose(file);
    }
    constexpr int kRounds = 10;
    double loadTotal = 0, saveTotal = 0;
    size_t hosts = 0, items = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh application per round makes each load start from empty lists, and its
        // construction stays outside the timing.
        Application app(options);
        auto start = Steady::now();
        loadNetFile(app);
        loadTotal += microsSince(start);
        // Counts are read back after loading, so the printed line shows what was really taken in,
        // not the 2000 and 10000 entries written.
        hosts = app.hostCatcher().size();
        items = app.transfers().queue().size();
        start = Steady::now();
        saveNetFile(app);
        saveTotal += microsSince(start);
    }
    // Totals are in microseconds: 50000 over 10 rounds prints as 5.00 ms.
    std::printf("loadNetFile, %zu hosts and %zu queued downloads (%zu bytes): %.2f ms\n", hosts,
                items, contents.size(), loadTotal / kRounds / 1000.0);
    std::printf("saveNetFile, the same, written atomically:                %.2f ms\n",
                saveTotal / kRounds / 1000.0);
}

}  // namespace
}  // namespace tessorin

int main() {
    const std::string dir = tessorin::temporaryDirectory();
    if (dir.empty()) return 1;
    tessorin::offerFigures(dir);
    tessorin::reachabilityFigures();
    tessorin::netFileFigures(dir);
    // With an error_code, remove_all reports a failure there instead of throwing, so a leftover
    // directory doesn't change the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
