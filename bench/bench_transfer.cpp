// Throughput and CPU cost of uploads and downloads over loopback at the real 20 ms tick.
//
// Uploads: N UploadTransfers serve a large shared file to N plain client sockets that read as
// fast as they can; the figure is the bytes each upload moved per tick as a ratio to the
// 4096 bytes per tick that one upload may queue, and the CPU time of serviceUploads per MB.
// Downloads: N DownloadTransfers fetch from N UploadTransfers of the same servent; the figure
// is the ratio to what the tick allows (the uploader's 4096 bytes per tick; the receive ring
// alone would allow 8192) and the CPU time of serviceDownloads per MB received.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/Application.h"
#include "net/Connection.h"
#include "servent/DownloadManager.h"
#include "servent/UploadManager.h"
#include "share/SharedFileDatabase.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/UploadTransfer.h"

using namespace tessorin;

namespace {

// Both benchmarks share one pattern: a throwaway Setup with its own Application and scanned
// database, a listener of the bench's own, and transfers handed straight to the application's
// lists. Every transfer is registered before the first tick. From then on runTicks calls
// serviceUploads and serviceDownloads directly, without the application's own tick, and readings
// of the thread's CPU clock around those calls give their cost. The totals are divided by the
// ticks that really ran, so a slow machine changes the tick count and not the ratio.
constexpr int kTickMs = 20;
// 1500 ms gives 75 ticks of 20 ms. At 4096 bytes a tick one upload moves 307200 bytes, far below
// the 8 MiB file, so no transfer runs out of data while it is measured.
constexpr int kRunMs = 1500;
constexpr int64_t kFileSize = 8 * 1024 * 1024;

// Counts only the time the calling thread spends on a processor, so sleeps between ticks do not
// show. Only the difference of two readings means anything.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = "/tmp/tessorin-bench-XXXXXX";
        // mkdtemp replaces the X characters inside the buffer it is given, so pattern holds the
        // real name afterwards. An empty path marks failure, and the destructor then removes
        // nothing.
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// Port 0 lets the kernel choose a free port, which getsockname reads back for the caller. The
// socket does not block, so acceptOne can give up at its deadline. The caller closes the returned
// descriptor.
int listenLoopback(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 16);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Accepts one connection, waiting at most a second.
std::unique_ptr<Connection> acceptOne(int listener) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // Any failure, including the usual one that nobody is waiting yet, leads to another try a
        // millisecond later until the deadline.
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            auto connection = std::make_unique<Connection>();
            connection->adoptAccepted(fd, peer);
            return connection;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

// Members are destroyed in reverse order: the database, which was given the application's clock,
// then the application, and the directory last, once nothing here uses its files.
struct Setup {
    TempDir dir;
    std::unique_ptr<Application> app;
    std::unique_ptr<SharedFileDatabase> database;

    explicit Setup(int files) {
        std::filesystem::create_directories(dir.path + "/shared");
        std::filesystem::create_directories(dir.path + "/downloads");
        std::string block(65536, '\0');
        // 31 is odd, so the low byte takes all 256 values before the pattern repeats: 0, 31, 62
        // and so on, with 279 wrapping to 23 at index 9.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
        for (int f = 0; f < files; ++f) {
            std::ofstream out(dir.path + "/shared/big" + std::to_string(f) + ".mp3",
                              std::ios::binary);
            // 8 MiB in blocks of 65536 bytes makes 128 writes. The string is written by its
            // length, so the zero bytes in it are kept.
            for (int64_t written = 0; written < kFileSize;
                 written += static_cast<int64_t>(block.size()))
                out << block;
        }
        AppOptions options;
        options.mayMapPorts = false;  // no gateway is asked from a bench
        options.programPath = dir.path + "/tessorin";
        app = std::make_unique<Application>(options);
        database = std::make_unique<SharedFileDatabase>(dir.path + "/shared", "mp3", app->clock());
        // The files must be complete before this scan. It steps until scanStep returns -1, and the
        // limit of 1000 steps keeps the bench from hanging if that never comes.
        for (int i = 0; i < 1000 && database->scanStep(50) != -1; ++i) {
        }
    }

    // Looks the file up by name, because the database's order need not be the order of creation.
    // The leading slash makes the whole file name match, not just its end. Returns -1 when there
    // is none.
    int32_t indexOf(int file) const {
        std::string want = "/big" + std::to_string(file) + ".mp3";
        for (int32_t i = 0; i < database->fileCount(); ++i) {
            std::string path;
            if (database->fileAt(i, path) == 0 && path.ends_with(want)) return i;
        }
        return -1;
    }
};

// Ticks every 20 ms for the run time; `between` runs after each tick.
template <typename Tick, typename Between>
int runTicks(Tick tick, Between between) {
    auto start = std::chrono::steady_clock::now();
    auto next = start;
    int ticks = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kRunMs)) {
        tick();
        ++ticks;
        // The due time advances from the last due time and not from now, so delays do not add up.
        // If the first tick takes 25 ms, the second starts at once, at 25, and the third is back
        // on schedule at 40.
        next += std::chrono::milliseconds(kTickMs);
        // `between` runs about every half millisecond until the next tick is due, and not at all
        // after a tick that overran its period.
        while (std::chrono::steady_clock::now() < next) {
            between();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    return ticks;
}

void benchUploads(int count) {
    Setup setup(1);
    uint16_t port = 0;
    int listener = listenLoopback(port);
    std::vector<int> clients;
    // The line has no line end, since the transfer takes it as a string and not from the socket.
    std::string request = "GET /get/" + std::to_string(setup.indexOf(0)) + "/big0.mp3 HTTP/1.0";
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // The kernel completes this connect from the listen backlog, so one thread can connect
        // first and accept afterwards.
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Set only after the blocking connect is done. Without it the recv loop in drain would
        // wait forever on the first client with nothing to read.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        send(fd, "\r\n", 2, MSG_NOSIGNAL);  // the request line itself goes to the transfer directly
        clients.push_back(fd);
        auto connection = acceptOne(listener);
        if (!connection) {
            std::printf("upload x%d: accept failed\n", count);
            return;
        }
        setup.app->transfers().addUpload(std::make_unique<UploadTransfer>(
            setup.app->clock(), setup.app->transfers().uploadList(), std::move(connection), request,
            *setup.database, setup.app->files()));
    }
    close(listener);

    int64_t received = 0;
    char buffer[65536];
    // Empties every client's socket between ticks, so that full receive buffers do not hold the
    // uploads back. All bytes that arrive count, not only file contents.
    auto drain = [&] {
        for (int fd : clients) {
            for (;;) {
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                received += n;
            }
        }
    };
    double cpu = 0;
    int ticks = runTicks(
        [&] {
            double before = threadCpuSeconds();
            serviceUploads(*setup.app);
            cpu += threadCpuSeconds() - before;
        },
        drain);
    // Collects what was still in the socket buffers when the last tick's wait ended.
    drain();
    // With 307200 bytes from one upload in 75 ticks this is 4096, printed as a ratio of 1.000 and
    // as 204.8 KB/s. KB and MB are powers of ten here.
    double perUploadPerTick = static_cast<double>(received) / count / ticks;
    std::printf(
        "upload x%d: %d ticks, %.1f KB/s per upload, %.0f bytes/tick per upload = %.3f of 4096; "
        "serviceUploads CPU %.3f ms per MB served\n",
        count, ticks, perUploadPerTick * (1000.0 / kTickMs) / 1000.0, perUploadPerTick,
        perUploadPerTick / 4096.0,
        received > 0 ? cpu * 1000.0 / (static_cast<double>(received) / 1e6) : 0.0);
    for (int fd : clients) close(fd);
}

void benchDownloads(int count) {
    Setup setup(count);
    uint16_t port = 0;
    int listener = listenLoopback(port);
    for (int i = 0; i < count; ++i) {
        auto outgoing = std::make_unique<Connection>();
        outgoing->openOutgoing("127.0.0.1", port, nullptr);
        std::string path =
            "/get/" + std::to_string(setup.indexOf(i)) + "/big" + std::to_string(i) + ".mp3";
        auto download =
            std::make_unique<DownloadTransfer>(downloadContext(*setup.app), std::move(outgoing),
                                               path, setup.dir.path + "/downloads", true);
        // The application owns the download from here on; the raw pointer serves to tag its list
        // row and to poll it below.
        DownloadTransfer* raw = setup.app->transfers().addDownload(std::move(download));
        Download row;
        row.fileName = path;
        row.tag = tagOf(raw);
        setup.app->transfers().downloadList().insertTop(std::move(row));
        raw->poll(-1);  // connects and queues the request
        auto accepted = acceptOne(listener);
        if (!accepted) {
            std::printf("download x%d: accept failed\n", count);
            return;
        }
        // As the dispatcher does: the first line goes to the upload, the rest stays waiting.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // Both ends live on this thread and neither moves by itself, so each is polled in turn
        // until the request line and at least one more line have arrived, or a second has passed.
        while (accepted->countLines() < 2 && std::chrono::steady_clock::now() < deadline) {
            raw->poll(-1);
            accepted->poll(-1);
        }
        std::string line;
        accepted->readLine(line, 512);
        setup.app->transfers().addUpload(std::make_unique<UploadTransfer>(
            setup.app->clock(), setup.app->transfers().uploadList(), std::move(accepted), line,
            *setup.database, setup.app->files()));
    }
    close(listener);

    double downloadCpu = 0, uploadCpu = 0;
    int ticks = runTicks(
        [&] {
            // Three readings split one tick's cost between the two services. Uploads go first, so
            // bytes they send can already be received in the same tick.
            double t0 = threadCpuSeconds();
            serviceUploads(*setup.app);
            double t1 = threadCpuSeconds();
            serviceDownloads(*setup.app);
            double t2 = threadCpuSeconds();
            uploadCpu += t1 - t0;
            downloadCpu += t2 - t1;
        },
        [] {});
    int64_t received = 0;
    for (size_t i = 0; i < setup.app->transfers().downloads().size(); ++i)
        received += setup.app->transfers().downloads().at(i)->receivedBytes();
    // At the uploader's full pace this is 4096, which prints as 1.000 of the uploader's limit and
    // 0.500 of the receive ring.
    double perDownloadPerTick = static_cast<double>(received) / count / ticks;
    double mb = static_cast<double>(received) / 1e6;
    std::printf(
        "download x%d: %d ticks, %.1f KB/s per download, %.0f bytes/tick per download = %.3f of "
        "the "
        "uploader's 4096 (%.3f of the 8192 receive ring); serviceDownloads CPU %.3f ms per MB "
        "received "
        "(serviceUploads %.3f ms per MB)\n",
        count, ticks, perDownloadPerTick * (1000.0 / kTickMs) / 1000.0, perDownloadPerTick,
        perDownloadPerTick / 4096.0, perDownloadPerTick / 8192.0,
        mb > 0 ? downloadCpu * 1000.0 / mb : 0.0, mb > 0 ? uploadCpu * 1000.0 / mb : 0.0);
}

}  // namespace

// Each call builds its own Setup, so no transfer carries over from one figure to the next.
int main() {
    benchUploads(1);
    benchUploads(8);
    benchDownloads(1);
    benchDownloads(4);
    return 0;
}
