// Figures of the web page's polling against a servent in this process (run by the headless
// program's loop on this thread) whose search results hold 4,096 rows:
//   - the bytes the page receives when one result arrives: its poll's answer (the lists
//     without rows) plus the results feed's delta, beside the poll answer with the rows in
//     it (the whole table, what the page received before the feed) as the reference;
//   - the servent thread's CPU time while one client polls back to back and one result
//     arrives per tick, for 4 s each: the page's way (poll without rows, then the feed when
//     it moved on) beside polling the dialogs with their whole tables.
// Asserts nothing. Traffic stays on 127.0.0.1; the run takes about 10 seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "BenchLoopback.h"
#include "WebInterface.h"
#include "WebPassword.h"
#include "application/Application.h"
#include "peer/Location.h"
#include "servent/SearchResults.h"
#include "ui/ListTables.h"
#include "ui/MainWindow.h"

namespace {

using Steady = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace tessorin;
using namespace tessorin::bench;

constexpr int kRows = 4096;
constexpr auto kMeasure = std::chrono::seconds(4);

// One keep-alive connection to the web interface, with the access token.
class Client {
  public:
    Client(int port, std::string token)
        : host_("Host: 127.0.0.1:" + std::to_string(port) + "\r\n"), token_(std::move(token)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        timeval timeout{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Client() { close(fd_); }

    // The body of GET path; "" when the connection failed.
    std::string get(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\n" + host_ +
                                    "Authorization: Bearer " + token_ + "\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return "";
        for (;;) {
            size_t end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t at = pending_.find("Content-Length: ");
                if (at == std::string::npos || at > end) return "";
                size_t length = std::stoul(pending_.substr(at + 16));
                if (pending_.size() >= end + 4 + length) {
                    std::string body = pending_.substr(end + 4, length);
                    pending_.erase(0, end + 4 + length);
                    return body;
                }
            }
            char buffer[65536];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return "";
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

  private:
    std::string host_, token_, pending_;
    int fd_ = -1;
};

void addResult(Application& app, int serial) {
    SearchResult result;
    result.fileName = "a result file number " + std::to_string(serial) + ".mp3";
    result.sizeText = std::to_string(1000000 + serial * 37);
    result.speedText = std::to_string(28800 + serial % 5);
    result.locationText = "127.0.0.1:6346:" + std::to_string(serial) + ":" + std::string(32, 'A');
    result.location = Location::parse(result.locationText);
    app.searchResults().add(std::move(result));
}

// The results list's feed generation as the page's poll names it; 0 when not named.
uint64_t resultsFeed(const Json& answer) {
    for (const Json& dialog : answer["dialogs"]) {
        for (const Json& control : dialog["controls"]) {
            if (control.contains("table") && control["table"].value("feed", "") == "results")
                return control["table"]["feedGeneration"].get<uint64_t>();
        }
    }
    return 0;
}

double threadSeconds(pthread_t thread) {
    clockid_t clock;
    pthread_getcpuclockid(thread, &clock);
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main() {
    const std::string root =
        std::filesystem::temp_directory_path() / ("bench-web-poll-" + std::to_string(getpid()));
    std::filesystem::create_directories(root + "/shared");
    std::filesystem::create_directories(root + "/downloads");
    const int port = freePort(), webPort = freePort();
    {
        std::ofstream ini(root + "/tessorin.ini");
        ini << "[tessorin]\nkeepupnet=0\nport=" << port << "\nwebport=" << webPort
            << "\ndatabasepath=" << root << "/shared\ndownloadpath=" << root << "/downloads\n";
        std::ofstream net(root + "/tessorin.net");
        net << "\n";
    }
    web::initialiseCrypto();
    web::WebPassword(root).set("bench password");
    AppOptions options;
    options.mayMapPorts = false;  // no gateway is asked from a bench
    options.programPath = root + "/tessorin";
    Application app(options);
    if (app.startUp() != 0) return 1;
    web::WebOptions webOptions;
    webOptions.profileDirectory = root;
    web::WebInterface webInterface(app, webOptions);
    if (webInterface.start() != 0) return 1;
    std::string token;
    std::ifstream(webInterface.tokenPath()) >> token;
    for (int i = 0; i < kRows; ++i) addResult(app, i);
    int serial = kRows;

    // What the client asks the servent's loop for: one result, or one on every tick.
    std::atomic<bool> addOne{false}, everyTick{false}, done{false};
    const pthread_t servent = pthread_self();
    size_t pollBytes = 0, deltaBytes = 0, wholeBytes = 0;
    double feedCpu = 0, wholeCpu = 0;
    long feedPolls = 0, wholePolls = 0;

    std::thread client([&] {
        Client page(webPort, token);
        // One result arriving: what the page receives, and what it received before.
        const Json first = Json::parse(page.get("/api/ui?rows=0"));
        const uint64_t before = first["generation"].get<uint64_t>();
        const uint64_t feedBefore =
            Json::parse(page.get("/api/rows?table=results"))["generation"].get<uint64_t>();
        addOne = true;
        // Answers of changes made before the row are taken first, as the page takes them.
        uint64_t since = before;
        std::string poll;
        for (int tries = 0; tries < 50; ++tries) {
            poll = page.get("/api/ui?rows=0&since=" + std::to_string(since));
            const Json answer = Json::parse(poll);
            if (resultsFeed(answer) > feedBefore) break;
            since = answer["generation"].get<uint64_t>();
        }
        const std::string delta =
            page.get("/api/rows?table=results&since=" + std::to_string(feedBefore));
        const std::string whole = page.get("/api/ui?since=" + std::to_string(since));
        pollBytes = poll.size();
        deltaBytes = delta.size();
        wholeBytes = whole.size();

        // Back-to-back polling, one result per tick: the page's way, then the whole tables.
        everyTick = true;
        for (int way = 0; way < 2; ++way) {
            uint64_t generation = Json::parse(page.get("/api/ui?rows=0"))["generation"];
            uint64_t feed =
                Json::parse(page.get("/api/rows?table=results"))["generation"].get<uint64_t>();
            long polls = 0;
            const double cpuStart = threadSeconds(servent);
            const auto start = Steady::now();
            while (Steady::now() - start < kMeasure) {
                const std::string path = way == 0 ? "/api/ui?rows=0&since=" : "/api/ui?since=";
                const std::string body = page.get(path + std::to_string(generation));
                if (body.empty()) break;
                const Json answer = Json::parse(body);
                generation = answer["generation"].get<uint64_t>();
                ++polls;
                if (way == 1) continue;
                const uint64_t named = resultsFeed(answer);
                if (named != 0 && named != feed) {
                    const Json rows = Json::parse(
                        page.get("/api/rows?table=results&since=" + std::to_string(feed)));
                    feed = rows["generation"].get<uint64_t>();
                }
            }
            const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
            const double share = (threadSeconds(servent) - cpuStart) / seconds;
            (way == 0 ? feedCpu : wholeCpu) = share;
            (way == 0 ? feedPolls : wholePolls) = polls;
        }
        done = true;
    });

    // The servent's loop, as the headless program runs it, for at most a minute.
    const auto begin = Steady::now();
    auto next = begin;
    while (!done && Steady::now() - begin < std::chrono::seconds(60)) {
        next += std::chrono::milliseconds(MainWindow::kTimerPeriodMs);
        for (;;) {
            auto now = Steady::now();
            if (now >= next) break;
            int timeout =
                static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) +
                1;
            int webTimeout = webInterface.timeoutMs();
            if (webTimeout >= 0) timeout = std::min(timeout, webTimeout);
            pollfd wanted{webInterface.pollDescriptor(), POLLIN, 0};
            poll(&wanted, 1, timeout);
            webInterface.run();
        }
        if (addOne.exchange(false) || everyTick) addResult(app, serial++);
        if (app.timerRunning()) app.tick();
        webInterface.afterTick();
    }
    client.join();
    std::filesystem::remove_all(root);

    std::printf("one result arriving in a list of %d rows, bytes sent to the page\n", kRows);
    std::printf("  poll answer with the whole tables (reference): %8zu bytes\n", wholeBytes);
    std::printf("  poll answer without rows + the feed's delta:   %8zu bytes (%zu + %zu)\n",
                pollBytes + deltaBytes, pollBytes, deltaBytes);
    std::printf("servent thread CPU, one client polling back to back, one result per tick\n");
    std::printf("  polling the whole tables (reference): %5.1f %% of a core, %ld answers\n",
                wholeCpu * 100, wholePolls);
    std::printf("  polling without rows + the feed:      %5.1f %% of a core, %ld answers\n",
                feedCpu * 100, feedPolls);
    return 0;
}
