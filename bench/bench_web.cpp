// Figures of the web interface under load: one servent in this process, run by the same loop
// as the headless program (the web interface's descriptor polled until the next 20 ms tick),
// while clients on loopback threads
//   - call GET /api/status over keep-alive connections as fast as they are answered,
//   - download a shared file over and over (uploads of the servent),
//   - and a peer floods queries that the servent routes to a second peer.
// Prints the status calls per second, the upload and routing rates, and the 50th and 99th
// percentile and maximum of one tick's time and of how late ticks start. Asserts nothing.
// Traffic stays on 127.0.0.1; the run takes about 12 seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchLoopback.h"
#include "WebInterface.h"
#include "WebPassword.h"
#include "application/Application.h"
#include "ui/MainWindow.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace tessorin;
using namespace tessorin::bench;

// The main thread runs the servent and its web interface in one loop, while client threads load it
// through blocking sockets. The files, the settings and the password are written before the
// application and the web interface start, and the clients' requests are answered only once the
// loop runs. The threads share atomic flags and counters and one session cookie under a lock.
// After the measured time `stop` is set, the loop keeps serving for three seconds so that blocked
// clients can finish, and only then are the threads joined and the servent torn down.
constexpr int kStatusClients = 4;
constexpr int kDownloaders = 2;
// The first second lets logins, connections and downloads get going; tick samples and most
// counters start after it.
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kMeasure = std::chrono::seconds(10);

// Connects to either the web port or the servent's own port and returns -1 on failure. The
// two-second receive time-out bounds each recv, so a client thread gets back to checking `stop`
// even when nothing arrives.
int dial(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// One send may take only part of the bytes, so it repeats from where the last one ended.
// MSG_NOSIGNAL turns a connection closed by the other side into a false return instead of a
// SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads one HTTP reply with a Content-Length from a keep-alive connection; its body.
bool readReply(int fd, std::string& pending, std::string& body) {
    for (;;) {
        // `pending` keeps bytes between calls, so whatever arrives beyond one reply stays for the
        // next.
        size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t at = pending.find("Content-Length: ");
            // A match after the blank line would be part of the body and not a header.
            if (at == std::string::npos || at > end) return false;
            size_t length = std::stoul(pending.substr(at + 16));
            // With the header end found at 100 and a length of 50, 154 bytes must be there: the
            // headers, the four bytes of the blank line and the body. Fewer means reading on; a
            // closed connection or a time-out gives false.
            if (pending.size() >= end + 4 + length) {
                body = pending.substr(end + 4, length);
                pending.erase(0, end + 4 + length);
                return true;
            }
        }
        char buffer[8192];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Logs in over a connection of its own; "tessorin_session=..." from the reply, or "".
std::string loginCookie(int webPort, const std::string& host) {
    int fd = dial(webPort);
    if (fd < 0) return "";
    const std::string body = R"({"password":"bench password"})";
    // "Connection: close" has the server end the connection after its reply, so the loop below can
    // read until recv returns 0 without parsing a length.
    sendAll(fd, "POST /api/login HTTP/1.1\r\n" + host +
                    "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    size_t at = reply.find("tessorin_session=");
    if (at == std::string::npos) return "";
    // Keeps the name together with the value, ready for a Cookie header: "tessorin_session=abc;
    // Path=/" gives "tessorin_session=abc". Without a semicolon the count is huge and substr stops
    // at the end of the reply.
    return reply.substr(at, reply.find(';', at) - at);
}

// Builds a header of 23 bytes (16 of id, then function, ttl, hops and a four-byte length) and the
// payload. The serial in the first bytes of the id makes each query a new message and not a repeat
// of an earlier one.
std::string queryMessage(uint32_t serial) {
    std::string m(16, '\0');
    std::memcpy(m.data(), &serial, sizeof serial);
    m[8] = static_cast<char>(0xAB);
    // The explicit length 2 is needed because a plain literal would end at its first zero byte.
    const std::string payload =
        std::string("\0\0", 2) + "nothing matches this " + std::to_string(serial) + '\0';
    m += static_cast<char>(0x80);  // query
    m += static_cast<char>(4);     // ttl
    m += static_cast<char>(0);     // hops
    uint32_t length = static_cast<uint32_t>(payload.size());
    // The lowest byte goes first. Serial 7 gives a payload of 2 + 21 + 1 + 1 = 25 bytes, sent as
    // 19 00 00 00 in hex, and a message of 48 bytes.
    for (int i = 0; i < 4; ++i) m += static_cast<char>((length >> (8 * i)) & 0xFF);
    return m + payload;
}

// Sorts its own copy, so the caller's samples keep their order. The index is cut down to a whole
// number: of 500 samples, 0.99 picks index 494 and 1.0 picks the last, the maximum. No samples
// give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main() {
    const std::string root =
        std::filesystem::temp_directory_path() / ("bench-web-" + std::to_string(getpid()));
    std::filesystem::create_directories(root + "/shared");
    std::filesystem::create_directories(root + "/downloads");
    {
        // 32 blocks of 1 MiB. The inner scope closes the stream, so the whole file is on disk
        // before the servent starts; the same holds for the settings below.
        std::ofstream big(root + "/shared/big.mp3", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 32; ++i) big << block;
    }
    const int port = freePort(), webPort = freePort();
    {
        std::ofstream ini(root + "/tessorin.ini");
        ini << "[tessorin]\nkeepupnet=0\nport=" << port << "\nwebport=" << webPort
            << "\ndatabasepath=" << root << "/shared\ndownloadpath=" << root << "/downloads\n";
        std::ofstream net(root + "/tessorin.net");
        for (int i = 1; i <= 4; ++i) net << "127.0.0.1:" << i << "\n";
        net << "\n";
    }
    web::initialiseCrypto();
    // Must be the password that loginCookie posts, stored in the directory that the web interface
    // gets as its profile directory.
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

    std::atomic<bool> stop{false}, measuring{false};
    // The first three count only while `measuring` is set; sentQueries counts from the start of
    // its thread, which the printed rate allows for.
    std::atomic<long> statusCalls{0}, uploadedBytes{0}, routedMessages{0}, sentQueries{0};
    std::mutex tokenLock;
    std::string cookie;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(webPort) + "\r\n";

    std::vector<std::thread> clients;
    // The first status client logs in; the others wait for its cookie.
    for (int c = 0; c < kStatusClients; ++c) {
        // `c` is copied because the loop changes it. Everything else is captured by reference and
        // outlives the threads, which are joined before main returns.
        clients.emplace_back([&, c] {
            std::string session;
            while (!stop && session.empty()) {
                if (c == 0) {
                    // Called without the lock, since it blocks until the main loop answers and the
                    // other clients must be able to look at the cookie meanwhile.
                    std::string found = loginCookie(webPort, host);
                    std::lock_guard<std::mutex> hold(tokenLock);
                    cookie = found;
                }
                std::lock_guard<std::mutex> hold(tokenLock);
                session = cookie;
                if (session.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            int fd = dial(webPort);
            std::string pending, body;
            const std::string request =
                "GET /api/status HTTP/1.1\r\n" + host + "Cookie: " + session + "\r\n\r\n";
            while (!stop && fd >= 0) {
                if (!sendAll(fd, request) || !readReply(fd, pending, body)) {
                    close(fd);
                    fd = dial(webPort);
                    // Bytes left from the old connection would otherwise be taken for the start of
                    // the next reply.
                    pending.clear();
                    continue;
                }
                if (measuring) ++statusCalls;
            }
            if (fd >= 0) close(fd);
        });
    }
    for (int d = 0; d < kDownloaders; ++d) {
        clients.emplace_back([&] {
            while (!stop) {
                int fd = dial(port);
                if (fd < 0) break;
                sendAll(fd, "GET /get/0/big.mp3 HTTP/1.1\r\nHost: x\r\n\r\n");
                char buffer[65536];
                ssize_t n;
                // Ends at the end of the file, on an error or a time-out, or when `stop` is set;
                // the outer loop then dials again for another download.
                while (!stop && (n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                    if (measuring) uploadedBytes += n;
                }
                close(fd);
            }
        });
    }
    // Two peers: the first floods queries, the second counts what the servent forwards.
    int peers[2];
    // Done before the servent's loop runs: the kernel completes a connect to a listening socket by
    // itself, and the greeting waits in the socket buffer.
    for (int& fd : peers) {
        fd = dial(port);
        sendAll(fd, "TESSORIN CONNECT/0.4\n\n");
    }
    clients.emplace_back([&] {
        uint32_t serial = 1;
        while (!stop) {
            sendAll(peers[0], queryMessage(serial++));
            ++sentQueries;
            // The pause holds the flood to at most 200 queries a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    clients.emplace_back([&] {
        char buffer[65536];
        while (!stop) {
            ssize_t n = recv(peers[1], buffer, sizeof buffer, 0);
            // Adds bytes, not messages. A time-out returns -1, adds nothing and only leads to
            // another look at `stop`.
            if (n > 0 && measuring) routedMessages += n;
        }
    });
    // Discards what the servent sends to the first peer, so that its receive buffer does not fill
    // up.
    clients.emplace_back([&] {
        char buffer[65536];
        while (!stop) recv(peers[0], buffer, sizeof buffer, 0);
    });

    // The servent's loop, as the headless program runs it.
    std::vector<double> tickMs, lateMs;
    const auto begin = Steady::now();
    auto next = begin;
    while (Steady::now() - begin < kWarmUp + kMeasure) {
        // Advances by the fixed period, so one late tick does not shift those after it.
        next += std::chrono::milliseconds(MainWindow::kTimerPeriodMs);
        for (;;) {
            auto now = Steady::now();
            if (now >= next) break;
            // The conversion drops the fraction, so 3.7 ms becomes 3 and the added 1 makes it 4.
            // Without it the last part of a millisecond would be spent on polls with a time-out of
            // 0. The price is a start up to about a millisecond late.
            int timeout =
                static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) +
                1;
            int webTimeout = webInterface.timeoutMs();
            // A negative value sets no limit; otherwise the web interface can have the wait cut
            // short.
            if (webTimeout >= 0) timeout = std::min(timeout, webTimeout);
            pollfd wanted{webInterface.pollDescriptor(), POLLIN, 0};
            poll(&wanted, 1, timeout);
            // Runs whether the descriptor became ready or the wait timed out, since the interface
            // may have timed work due.
            webInterface.run();
        }
        const auto start = Steady::now();
        const bool counting = start - begin >= kWarmUp;
        measuring = counting;
        if (app.timerRunning()) app.tick();
        webInterface.afterTick();
        const auto end = Steady::now();
        if (counting) {
            tickMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            // Never negative, because the inner loop ends only once the due time has come.
            lateMs.push_back(std::chrono::duration<double, std::milli>(start - next).count());
        }
    }
    stop = true;
    // Wakes the threads blocked in recv on these sockets. The descriptors are closed only after
    // the join, so no thread can use a number that was already given to another socket.
    for (int fd : peers) shutdown(fd, SHUT_RDWR);
    // The clients end within their receive time-outs while the loop still serves them.
    const auto drain = Steady::now();
    // Three seconds outlast the two-second receive time-out of the clients.
    while (Steady::now() - drain < std::chrono::seconds(3)) {
        webInterface.run();
        app.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& t : clients) t.join();
    for (int fd : peers) close(fd);

    const double seconds = std::chrono::duration<double>(kMeasure).count();
    std::printf("web status calls: %.0f per second (%d keep-alive clients)\n",
                static_cast<double>(statusCalls) / seconds, kStatusClients);
    std::printf("uploads meanwhile: %.0f KB/s over %d downloads\n",
                static_cast<double>(uploadedBytes) / 1024 / seconds, kDownloaders);
    // One second more than the measured time, because queries were counted through the warm-up
    // too.
    std::printf("queries sent: %.0f per second; forwarded to the second peer: %.0f bytes/s\n",
                static_cast<double>(sentQueries) / (seconds + 1),
                static_cast<double>(routedMessages) / seconds);
    std::printf("tick: p50 %.3f ms, p99 %.3f ms, max %.3f ms over %zu ticks\n",
                percentile(tickMs, 0.5), percentile(tickMs, 0.99), percentile(tickMs, 1.0),
                tickMs.size());
    std::printf("tick start late: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(lateMs, 0.5),
                percentile(lateMs, 0.99), percentile(lateMs, 1.0));
    // The web interface works on the application, so it stops first; the directory goes last,
    // after the servent is torn down.
    webInterface.stop();
    app.closeMainWindow();
    app.tearDown();
    std::filesystem::remove_all(root);
    return 0;
}
