// The real executable sharing a large tree (1,000,000 files by default), offered searches by
// four loopback peers at 50 queries/s each for 10 s while one upload runs, with a fifth,
// quiet link that only pings. Prints, asserting nothing:
//   - the servent's CPU while idle with 0 and with 4 links;
//   - answers (QueryHits) per second against the 200 queries/s offered;
//   - the upload's bytes per second as a fraction of its ceiling (4096 bytes per 20 ms tick);
//   - the quiet link's Ping round trip under the flood against the same link idle;
//   - the servent's CPU under the flood.
//
//   bench_flood [--tree DIR] [--files N] [--exe PATH] [--ttl T] [--idle-seconds S]
//               [--idle-only 1] [--flow 1] [--perf 1] [--pump 1] [--windows W]
//               [--against PATH]
//
// --flow 1 prints only the flow-control rows instead: one link offering 500 queries/s for
// 10 s, four links offering 2,000/s in all, and 1,000 Pongs on one link, each for a servent
// with the default budgets beside one started with linkmsgspertick=1 (one message per link
// per tick), on a tree of at most 20,000 files.
// --pump 1 prints only the rows of what the pump costs the whole process: idle with 0, 4 and
// 256 links beside a program that only wakes every 20 ms, and 32 links delivering 1,600
// queries/s at TTL 1 that match nothing; each three times, on a tree of 1,000 files. Each
// time is --windows W (5) windows of --idle-seconds S over the servent, each followed by one
// over the reference on the same cores; the CPU is the scheduler's account of the real
// executable's threads, the figure the median of each, with the wake-ups per second (the
// reference makes 50) beside it. --against PATH measures a second executable (an earlier
// build) in the same rounds, with links of its own, and prints its rows under the first's.
// --perf 1 samples the servent with `perf record` during the flood and prints the share of
// its CPU spent in the allocator (malloc, free, operator new and delete and their helpers)
// beside the share of the busiest other symbol.
// --idle-seconds S measures each idle figure over S seconds (10 by default; the figure is the
// process's CPU time, so a longer span evens out the machine's other load); --idle-only 1
// stops after the two idle figures.
// --tree DIR shares an existing tree (for example one bench_search --tree left), else a tree
// of N empty files is generated in a temporary directory and removed at the end. Traffic
// stays on 127.0.0.1; the servent's HOME and XDG directories are inside the temporary
// directory. Every wait has a deadline.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchLoopback.h"
#include "peer/Message.h"

namespace {

using tessorin::bench::freePort;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr double kUploadCeiling = 4096.0 * 50;  // bytes per second at the 20 ms tick

double now() {
    return Seconds(Clock::now().time_since_epoch()).count();
}

int connectTo(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    return s;
}

struct Message {
    unsigned char guid[16];
    uint8_t function;
    uint8_t ttl;
    uint32_t length;
    std::string payload;
};

// One peer played here: a raw socket after the handshake, messages in and out.
struct Peer {
    int fd = -1;
    std::string in, out;
    bool connect(int port, double deadline) {
        fd = connectTo(port);
        if (fd < 0) return false;
        out = "TESSORIN CONNECT/0.4\n\n";
        while (now() < deadline) {
            io();
            size_t end = in.find("\n\n");
            if (end != std::string::npos) {
                bool ok = in.compare(0, 11, "TESSORIN OK") == 0;
                in.erase(0, end + 2);
                return ok;
            }
            usleep(2000);
        }
        return false;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void io() {
        while (!out.empty()) {
            ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            out.erase(0, static_cast<size_t>(n));
        }
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            in.append(buffer, static_cast<size_t>(n));
        }
    }
    void send(const unsigned char guid[16], uint8_t function, uint8_t ttl,
              const std::string& payload) {
        std::string header(reinterpret_cast<const char*>(guid), 16);
        header += static_cast<char>(function);
        header += static_cast<char>(ttl);
        header += '\0';
        uint32_t n = static_cast<uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i) header += static_cast<char>((n >> (8 * i)) & 0xFF);
        out += header + payload;
    }
    bool take(Message& m) {
        if (in.size() < 23) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(in.data());
        uint32_t n = b[19] | b[20] << 8 | b[21] << 16 | static_cast<uint32_t>(b[22]) << 24;
        if (in.size() < 23 + n) return false;
        std::memcpy(m.guid, b, 16);
        m.function = b[16];
        m.ttl = b[17];
        m.length = n;
        m.payload = in.substr(23, n);
        in.erase(0, 23 + n);
        return true;
    }
};

std::string guidKey(const unsigned char g[16]) {
    return std::string(reinterpret_cast<const char*>(g), 16);
}

void newGuid(std::mt19937_64& random, unsigned char g[16]) {
    uint64_t a = random(), b = random();
    std::memcpy(g, &a, 8);
    std::memcpy(g + 8, &b, 8);
}

std::string queryPayload(const std::string& text) {
    return std::string("\0\0", 2) + text + std::string(1, '\0');
}

tessorin::PayloadRef payloadOf(const std::string& bytes) {
    return tessorin::makePayload(bytes);
}

// CPU seconds the process's threads have run, from the scheduler's nanosecond account
// (summed over its threads; /proc/PID/stat counts only in clock ticks).
double cpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        if (stat >> ns) total += ns * 1e-9;
    }
    return total;
}

// `perf record` of `pid` for `seconds` into `data`, started now and running on its own; the
// recorder's pid, or -1.
pid_t startPerf(pid_t pid, double seconds, const std::string& data) {
    pid_t recorder = fork();
    if (recorder == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string target = std::to_string(pid);
        const std::string span = std::to_string(seconds);
        execlp("perf", "perf", "record", "-F", "1999", "-p", target.c_str(), "-o", data.c_str(),
               "--", "sleep", span.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return recorder;
}

// From `perf report` of `data`: the percentage of samples in allocator symbols, and the
// busiest other symbol with its percentage.
struct AllocatorShare {
    double allocator = -1;
    std::string topOther;
    double topOtherPercent = 0;
};
AllocatorShare allocatorShare(const std::string& data) {
    AllocatorShare share;
    const std::string command =
        "perf report --no-children --stdio --sort sym -i '" + data + "' 2>/dev/null";
    FILE* report = popen(command.c_str(), "r");
    if (report == nullptr) return share;
    const char* const allocatorNames[] = {"malloc",       "free",
                                          "_int_malloc",  "_int_free",
                                          "operator new", "operator delete",
                                          "cfree",        "malloc_consolidate",
                                          "tcache",       "unlink_chunk",
                                          "_int_realloc", "realloc",
                                          "calloc"};
    char line[4096];
    double total = 0;
    while (fgets(line, sizeof line, report)) {
        double percent = 0;
        char where[8] = {};
        int used = 0;
        if (std::sscanf(line, " %lf%% [%7[^]]] %n", &percent, where, &used) < 2) continue;
        std::string symbol = line + used;
        while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == ' '))
            symbol.pop_back();
        bool isAllocator = false;
        for (const char* name : allocatorNames) {
            const size_t at = symbol.find(name);
            if (at == 0 || (at != std::string::npos && symbol.compare(0, 2, "__") == 0))
                isAllocator = true;
        }
        if (isAllocator) {
            total += percent;
        } else if (percent > share.topOtherPercent) {
            share.topOtherPercent = percent;
            share.topOther = symbol;
        }
    }
    share.allocator = pclose(report) == 0 ? total : -1;
    return share;
}

// A tree of `total` empty files, 100 to a directory, with made-up titles.
bool makeTree(const std::string& root, int total) {
    const char* words[] = {"blue",  "river", "night", "dance", "heart",  "storm", "light",
                           "dream", "city",  "fire",  "moon",  "ocean",  "stone", "silver",
                           "rain",  "gold",  "train", "echo",  "velvet", "wild"};
    std::mt19937 random(3);
    for (int d = 0; d * 100 < total; ++d) {
        std::string dir =
            root + "/artist " + std::to_string(d / 10) + "/album " + std::to_string(d % 10);
        std::filesystem::create_directories(dir);
        for (int f = 0; f < 100 && d * 100 + f < total; ++f) {
            std::string name = std::string(words[random() % 20]) + " " + words[random() % 20] +
                               " " + std::to_string(d * 100 + f) + ".mp3";
            int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            ::close(fd);
        }
    }
    return true;
}

// File names found by walking part of the tree: the queries are cut from them, so that
// every query has hits.
void sampleNames(const std::string& dir, std::vector<std::string>& names, size_t want, int depth) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> subdirs;
    while (const dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (e->d_type == DT_DIR) {
            subdirs.push_back(n);
        } else if (n.size() > 4 && n.compare(n.size() - 4, 4, ".mp3") == 0) {
            names.push_back(n);
        }
    }
    closedir(d);
    for (size_t i = 0; i < subdirs.size() && names.size() < want && depth < 4; i += 7)
        sampleNames(dir + "/" + subdirs[i], names, want, depth + 1);
}

std::vector<std::string> wordsOf(const std::string& name) {
    std::vector<std::string> words;
    std::string w;
    for (char c : name.substr(0, name.size() - 4)) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            if (w.size() >= 4) words.push_back(w);
            w.clear();
        }
    }
    if (w.size() >= 4) words.push_back(w);
    return words;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A headless servent sharing `tree` with `extra` settings, started from `exe` in `dir`.
struct Running {
    pid_t pid = -1;
    int port = 0;
};
Running startServent(const std::string& exe, const std::string& dir, const std::string& tree,
                     const std::string& extra) {
    Running r;
    r.port = freePort();
    const std::string profile = dir + "/profile";
    std::filesystem::create_directories(profile);
    // Every link of the bench comes from 127.0.0.1: "maxlinksperip" must allow them all.
    std::ofstream(profile + "/tessorin.ini")
        << "[tessorin]\nport=" << r.port << "\nkeepupnet=0\nportmapping=0\ndatabasepath=" << tree
        << "\ndownloadpath=" << dir << "\nwebenabled=0\nmaxlinksperip=300\n"
        << extra;
    r.pid = fork();
    if (r.pid == 0) {
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            setenv(v, dir.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), "--headless", "--quiet", "--profile", profile.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return r;
}

void stopServent(Running& r) {
    kill(r.pid, SIGTERM);
    for (int i = 0; i < 500 && waitpid(r.pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    kill(r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
}

// What one offer of queries came to.
struct Offer {
    size_t sent = 0, answered = 0;
    std::vector<double> latencyMs;  // query to its first hit
};

// `links` peers each offer `perLink` queries/s for `seconds` s, words cut from `names`; the
// hits are gathered until `drain` s after the offer.
Offer offerQueries(int port, int links, double perLink, double seconds, double drain,
                   const std::vector<std::string>& names, std::mt19937_64& random) {
    Offer result;
    std::vector<Peer> peers(static_cast<size_t>(links));
    for (Peer& p : peers)
        if (!p.connect(port, now() + 5)) return result;
    std::map<std::string, double> asked;
    const double start = now();
    const double interval = 1.0 / perLink;
    double next = start;
    size_t sample = 0;
    auto gather = [&] {
        for (Peer& p : peers) {
            p.io();
            Message m;
            while (p.take(m)) {
                if (m.function != tessorin::kQueryHit) continue;
                auto it = asked.find(guidKey(m.guid));
                if (it == asked.end()) continue;
                result.latencyMs.push_back((now() - it->second) * 1000);
                asked.erase(it);
                ++result.answered;
            }
        }
    };
    while (now() < start + seconds) {
        while (now() >= next && next < start + seconds) {
            for (Peer& p : peers) {
                const std::string& name = names[(sample++ * 7919) % names.size()];
                std::vector<std::string> w = wordsOf(name);
                std::string text = w.empty() ? "mp3" : w[sample % w.size()];
                unsigned char g[16];
                newGuid(random, g);
                p.send(g, tessorin::kQuery, 1, queryPayload(text));
                asked[guidKey(g)] = next;
                ++result.sent;
            }
            next += interval;
        }
        gather();
        usleep(1000);
    }
    for (double end = now() + drain; now() < end && !asked.empty(); usleep(2000)) gather();
    for (Peer& p : peers) p.close();
    return result;
}

// Seconds until `count` Pongs sent at once on one link have been read: a Ping sent after
// them is answered only once the servent has read every one before it.
double readPongs(int port, int count, double limit, std::mt19937_64& random) {
    Peer p;
    if (!p.connect(port, now() + 5)) return -1;
    const double start = now();
    for (int i = 0; i < count; ++i) {
        unsigned char g[16];
        newGuid(random, g);
        p.send(g, tessorin::kPong, 1, std::string(14, '\0'));
    }
    unsigned char ping[16];
    newGuid(random, ping);
    p.send(ping, tessorin::kPing, 1, "");
    double took = -1;
    while (took < 0 && now() < start + limit) {
        p.io();
        Message m;
        while (p.take(m))
            if (m.function == tessorin::kPong && guidKey(m.guid) == guidKey(ping))
                took = now() - start;
        usleep(1000);
    }
    p.close();
    return took;
}

// Waits until the servent answers a Ping on a link; false at the deadline.
bool answersPings(int port, double seconds) {
    for (double end = now() + seconds; now() < end; usleep(100000)) {
        Peer p;
        if (!p.connect(port, now() + 1)) {
            p.close();
            continue;
        }
        p.close();
        return true;
    }
    return false;
}

// The flow-control rows: the servent as configured against one that delivers one message per
// link per tick (linkmsgspertick=1), both started here on the same small tree.
int flowRows(const std::string& exe, const std::string& dir, int files) {
    const std::string tree = dir + "/flowtree";
    if (!makeTree(tree, files)) return 1;
    std::vector<std::string> names;
    sampleNames(tree, names, 3000, 0);
    std::mt19937_64 random(7);
    struct Row {
        Offer one, four;
        double pongs = -1;
    } rows[2];
    const char* settings[2] = {"", "linkmsgspertick=1\n"};
    for (int i = 0; i < 2; ++i) {
        const std::string home = dir + "/flow" + std::to_string(i);
        std::filesystem::create_directories(home);
        Running r = startServent(exe, home, tree, settings[i]);
        if (!answersPings(r.port, 10)) {
            std::fprintf(stderr, "the servent did not accept a peer\n");
            stopServent(r);
            return 1;
        }
        usleep(3000000);  // the scan of the small tree ends
        rows[i].one = offerQueries(r.port, 1, 500, 10, 2, names, random);
        rows[i].four = offerQueries(r.port, 4, 500, 10, 3, names, random);
        rows[i].pongs = readPongs(r.port, 1000, 30, random);
        stopServent(r);
    }
    auto offerText = [](const Offer& o) {
        char text[160];
        std::snprintf(text, sizeof text, "%zu of %zu answered, p90 %.0f ms", o.answered, o.sent,
                      percentile(o.latencyMs, 0.9));
        return std::string(text);
    };
    std::printf("\nflow control (%d files; reference: linkmsgspertick=1 in the same run)\n", files);
    std::printf("%-44s %-34s %-40s %s\n", "figure", "goal", "measured", "reference");
    std::printf("%-44s %-34s %-40s %s\n", "1 link offering 500 queries/s for 10 s",
                "all answered, p90 <= 60 ms", offerText(rows[0].one).c_str(),
                offerText(rows[1].one).c_str());
    std::printf("%-44s %-34s %-40s %s\n", "4 links offering 2,000 queries/s in all",
                "rest dropped for age; p90 <= 60 ms", offerText(rows[0].four).c_str(),
                offerText(rows[1].four).c_str());
    std::printf("%-44s %-34s %-40.2f %.2f s\n", "1,000 Pongs from one link, seconds to read",
                "<= 1 s", rows[0].pongs, rows[1].pongs);
    return 0;
}

// A process that only wakes every 20 ms, as the tick does, and does nothing else: the floor
// of what an idle servent can cost.
pid_t startSleeper() {
    pid_t child = fork();
    if (child == 0) {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (;;) {
            next.tv_nsec += 20000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    return child;
}

// Times the process's threads were switched out (voluntary and not), from the scheduler's
// account: about one per wait that slept, so the wake-ups it makes.
double switches(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atof(line.c_str() + line.find(':') + 1);
        }
    }
    return total;
}

// One window of `seconds` over one process: percent of a core and wake-ups per second.
struct Window {
    double cpu = 0, wakes = 0;
};
template <typename During>
Window measure(pid_t pid, double seconds, During& during) {
    const double c0 = cpuSeconds(pid), w0 = switches(pid), t0 = now();
    while (now() < t0 + seconds) during();
    const double span = now() - t0;
    return {(cpuSeconds(pid) - c0) / span * 100, (switches(pid) - w0) / span};
}

// The servents and the sleeper measured in turn, `windows` rounds of one window of `seconds`
// each over every servent and then over the sleeper, on the same cores (whatever this process
// was pinned to), while `during` runs (it is called every 200 ms or so and sleeps itself):
// windows in turn share the machine's drift between them instead of handing it to one.
struct Beside {
    std::vector<std::vector<Window>> servents;
    std::vector<Window> sleeper;
};
template <typename During>
Beside measureBeside(const std::vector<pid_t>& servents, pid_t sleeper, double seconds, int windows,
                     During during) {
    Beside b;
    b.servents.resize(servents.size());
    for (int w = 0; w < windows; ++w) {
        for (size_t i = 0; i < servents.size(); ++i)
            b.servents[i].push_back(measure(servents[i], seconds, during));
        b.sleeper.push_back(measure(sleeper, seconds, during));
    }
    return b;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A driver for `peers` that sleeps in poll(2) until a peer has bytes or `next` comes, reads
// away what came, and calls `sendDue` when `next` has come: the bench's own cost on the
// cores it shares with the servent stays small.
template <typename SendDue>
void driveUntil(std::vector<Peer>& peers, double& next, double interval, double until,
                SendDue sendDue) {
    std::vector<pollfd> fds;
    for (Peer& p : peers) fds.push_back(pollfd{p.fd, POLLIN, 0});
    while (now() < until) {
        const double t = now();
        if (t >= next) {
            sendDue();
            for (Peer& p : peers) p.io();
            next += interval;
            if (next < t) next = t + interval;  // a late driver does not burst
            continue;
        }
        const int waitMs = static_cast<int>(std::min(next, until) * 1000 - t * 1000) + 1;
        if (::poll(fds.data(), fds.size(), waitMs) <= 0) continue;
        char buffer[65536];
        for (pollfd& f : fds) {
            if (f.revents == 0) continue;
            while (::recv(f.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
        }
    }
}

// `exes`: the servent measured, and optionally a second (an earlier build, say) measured in
// the same windows, each with links of its own.
int pumpRows(const std::vector<std::string>& exes, const std::string& dir, double seconds,
             int windows) {
    const std::string tree = dir + "/pumptree";
    if (!makeTree(tree, 1000)) return 1;
    std::vector<Running> running;
    std::vector<pid_t> pids;
    auto stopServents = [&] {
        for (Running& r : running) stopServent(r);
    };
    for (size_t i = 0; i < exes.size(); ++i) {
        const std::string home = dir + "/pump" + std::to_string(i);
        std::filesystem::create_directories(home);
        running.push_back(startServent(exes[i], home, tree, "maxlinks=300\n"));
        pids.push_back(running.back().pid);
        if (!answersPings(running.back().port, 10)) {
            std::fprintf(stderr, "%s did not accept a peer\n", exes[i].c_str());
            stopServents();
            return 1;
        }
    }
    usleep(1000000);  // the scan of the small tree ends
    const pid_t sleeper = startSleeper();
    std::vector<Peer> peers;  // every servent's, in turn
    auto linksUp = [&](size_t count) {
        for (const Running& r : running) {
            for (size_t n = 0; n < count; ++n) {
                peers.emplace_back();
                if (!peers.back().connect(r.port, now() + 5)) return false;
            }
        }
        return true;
    };
    auto linksDown = [&] {
        for (Peer& p : peers) p.close();
        peers.clear();
        usleep(300000);
    };
    struct Row {
        const char* label;
        const char* goal;
        double limit;  // as a ratio to the sleeper, or 0: as a percent of a core
        double percentLimit;
        std::vector<Beside> runs;
    };
    std::vector<Row> rows = {
        {"idle, 0 links", "<= 1.15x the sleeper", 1.15, 0, {}},
        {"idle, 4 links", "<= 1.15x the sleeper", 1.15, 0, {}},
        {"idle, 256 links", "<= 1.5x the sleeper", 1.5, 0, {}},
        {"32 links, 1,600 queries/s at TTL 1", "<= 1.0 % of a core", 0, 1.0, {}}};
    const size_t linkCounts[] = {0, 4, 256};
    std::mt19937_64 random(11);
    auto stopAll = [&] {
        kill(sleeper, SIGKILL);
        waitpid(sleeper, nullptr, 0);
        stopServents();
    };
    for (int run = 0; run < 3; ++run) {
        for (size_t i = 0; i < 3; ++i) {
            if (!linksUp(linkCounts[i])) {
                std::fprintf(stderr, "a peer was refused at %zu links\n", peers.size());
                stopAll();
                return 1;
            }
            usleep(300000);
            // The links' own traffic (none) is read away as it would be by a peer.
            double next = now() + 3600;
            rows[i].runs.push_back(measureBeside(pids, sleeper, seconds, windows, [&] {
                driveUntil(peers, next, 3600, now() + 0.2, [] {});
            }));
            linksDown();
        }
        // 32 links, each one query every 20 ms; the hits (none) and the rest are read away.
        if (!linksUp(32)) break;
        usleep(300000);
        double next = now();
        auto sendDue = [&] {
            for (Peer& p : peers) {
                unsigned char g[16];
                newGuid(random, g);
                p.send(g, tessorin::kQuery, 1, queryPayload("zqxjvk"));
            }
        };
        rows[3].runs.push_back(measureBeside(pids, sleeper, seconds, windows, [&] {
            driveUntil(peers, next, 0.02, now() + 0.2, sendDue);
        }));
        linksDown();
    }
    stopAll();
    std::printf(
        "\nwhat the pump costs the whole process (three runs of %d rounds of %.0f s windows, "
        "each servent's then the reference's; reference: a program that only wakes every "
        "20 ms)\n",
        windows, seconds);
    for (size_t e = 0; e < exes.size(); ++e)
        std::printf("servent %zu: %s\n", e + 1, exes[e].c_str());
    std::printf("%-36s %-22s %s\n", "figure", "goal",
                "per run: median servent / median reference, % of a core (ratio) "
                "[servent's windows min-max] wake-ups/s servent / reference");
    for (const Row& row : rows) {
        for (size_t e = 0; e < exes.size(); ++e) {
            std::string text;
            std::vector<double> ratios, percents;
            for (const Beside& b : row.runs) {
                std::vector<double> sv, ref, sw, rw;
                for (const Window& w : b.servents[e]) sv.push_back(w.cpu), sw.push_back(w.wakes);
                for (const Window& w : b.sleeper) ref.push_back(w.cpu), rw.push_back(w.wakes);
                const double ms = median(sv), mr = median(ref);
                ratios.push_back(mr > 0 ? ms / mr : 0);
                percents.push_back(ms);
                char one[200];
                std::snprintf(one, sizeof one, "%s%.3f / %.3f (%.2fx) [%.3f-%.3f] %.0f / %.0f",
                              text.empty() ? "" : "; ", ms, mr, mr > 0 ? ms / mr : 0,
                              *std::min_element(sv.begin(), sv.end()),
                              *std::max_element(sv.begin(), sv.end()), median(sw), median(rw));
                text += one;
            }
            const double figure = row.limit > 0 ? median(ratios) : median(percents);
            const bool met = row.limit > 0 ? figure <= row.limit : figure <= row.percentLimit;
            char label[64];
            std::snprintf(label, sizeof label, "%s%s", row.label,
                          exes.size() > 1 ? (e == 0 ? " [1]" : " [2]") : "");
            std::printf("%-36s %-22s %s => median %.2f%s, %s\n", label, row.goal, text.c_str(),
                        figure, row.limit > 0 ? "x" : " %", met ? "met" : "not met");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tree;
    std::string exe;
#ifdef TESSORIN_EXECUTABLE
    exe = TESSORIN_EXECUTABLE;
#endif
    int files = 1000000;
    int ttl = 1;
    double idleSeconds = 10;
    int windows = 5;
    std::string against;
    bool idleOnly = false;
    bool flowOnly = false;
    bool withPerf = false;
    bool pumpOnly = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--pump")) pumpOnly = std::atoi(argv[i + 1]) != 0;
        if (!std::strcmp(argv[i], "--perf")) withPerf = std::atoi(argv[i + 1]) != 0;
        if (!std::strcmp(argv[i], "--flow")) flowOnly = std::atoi(argv[i + 1]) != 0;
        if (!std::strcmp(argv[i], "--tree")) tree = argv[i + 1];
        if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--exe")) exe = argv[i + 1];
        if (!std::strcmp(argv[i], "--ttl")) ttl = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--idle-seconds")) idleSeconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--idle-only")) idleOnly = std::atoi(argv[i + 1]) != 0;
        if (!std::strcmp(argv[i], "--windows")) windows = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--against")) against = argv[i + 1];
    }
    char pattern[] = "/tmp/tessorin-flood-XXXXXX";
    if (mkdtemp(pattern) == nullptr || exe.empty()) {
        std::fprintf(stderr,
                     "usage: %s [--tree DIR] [--files N] [--exe PATH] [--ttl T] "
                     "[--idle-seconds S] [--idle-only 1]\n",
                     argv[0]);
        return 2;
    }
    const std::string dir = pattern;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (pumpOnly) {
        std::vector<std::string> exes = {exe};
        if (!against.empty()) exes.push_back(against);
        int status = pumpRows(exes, dir, idleSeconds, windows);
        std::filesystem::remove_all(dir);
        return status;
    }
    if (flowOnly) {
        int status = flowRows(exe, dir, std::min(files, 20000));
        std::filesystem::remove_all(dir);
        return status;
    }
    bool generated = false;
    if (tree.empty()) {
        tree = dir + "/tree";
        std::printf("generating %d files...\n", files);
        if (!makeTree(tree, files)) return 1;
        generated = true;
    }
    // The file the upload fetches: 16 MiB, sparse.
    const std::string uploadName = "floodupload probe.mp3";
    const std::string uploadPath = tree + "/" + uploadName;
    {
        int fd = ::open(uploadPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ftruncate(fd, 16 << 20) != 0) return 1;
        ::close(fd);
    }
    std::vector<std::string> names;
    sampleNames(tree, names, 3000, 0);

    const int port = freePort();
    const std::string profile = dir + "/profile";
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(dir + "/downloads");
    // Every link of the bench comes from 127.0.0.1: "maxlinksperip" must allow them all.
    std::ofstream(profile + "/tessorin.ini")
        << "[tessorin]\nport=" << port << "\nkeepupnet=0\nportmapping=0\ndatabasepath=" << tree
        << "\ndownloadpath=" << dir << "/downloads\nwebenabled=0\nmaxlinksperip=300\n";

    pid_t servent = fork();
    if (servent == 0) {
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            setenv(v, dir.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), "--headless", "--quiet", "--profile", profile.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    auto finish = [&](int status) {
        kill(servent, SIGTERM);
        for (int i = 0; i < 500 && waitpid(servent, nullptr, WNOHANG) == 0; ++i) usleep(10000);
        kill(servent, SIGKILL);
        waitpid(servent, nullptr, 0);
        ::unlink(uploadPath.c_str());
        std::filesystem::remove_all(dir);
        if (generated) std::printf("removed %s\n", dir.c_str());
        return status;
    };

    std::mt19937_64 random(42);
    // Wait for the listener and the end of the scan: the Pong's file count stops growing.
    Peer quiet;
    double deadline = now() + 10;
    bool connected = false;
    while (!connected && now() < deadline) {
        connected = quiet.connect(port, deadline);
        if (!connected) {
            quiet.close();
            usleep(50000);
        }
    }
    if (!connected) {
        std::fprintf(stderr, "the servent did not accept a peer\n");
        return finish(1);
    }
    const double scanStart = now();
    int32_t lastCount = -1;
    double stableSince = now();
    deadline = now() + 300;
    while (now() < deadline) {
        unsigned char g[16];
        newGuid(random, g);
        quiet.send(g, tessorin::kPing, 1, "");
        double asked = now();
        int32_t count = -1;
        while (count < 0 && now() < asked + 2) {
            quiet.io();
            Message m;
            while (quiet.take(m)) {
                if (m.function == tessorin::kPong && guidKey(m.guid) == guidKey(g)) {
                    tessorin::PayloadRef p = payloadOf(m.payload);
                    count = tessorin::decodePong(p).files;
                }
            }
            usleep(5000);
        }
        if (count != lastCount) {
            lastCount = count;
            stableSince = now();
        } else if (count > 0 && now() - stableSince > 3) {
            break;
        }
        usleep(500000);
    }
    std::printf("servent shares %d files (scan and start took about %.1f s)\n", lastCount,
                stableSince - scanStart);

    // Idle with no link, then with four.
    quiet.close();
    usleep(500000);
    auto idleCpu = [&](double seconds) {
        double c0 = cpuSeconds(servent), t0 = now();
        usleep(static_cast<useconds_t>(seconds * 1e6));
        return (cpuSeconds(servent) - c0) / (now() - t0) * 100;
    };
    double idle0 = idleCpu(idleSeconds);
    std::vector<Peer> flood(4);
    for (Peer& p : flood) {
        if (!p.connect(port, now() + 5)) {
            std::fprintf(stderr, "a flooding peer was refused\n");
            return finish(1);
        }
    }
    double idle4 = idleCpu(idleSeconds);
    if (idleOnly) {
        std::printf("%-58s %-28s %.3f %% / %.3f %% of a core (over %.0f s each)\n",
                    "idle servent, 0 links / 4 links", "<= 0.15 %", idle0, idle4, idleSeconds);
        for (Peer& p : flood) p.close();
        return finish(0);
    }
    for (Peer& p : flood) p.io();  // nothing expected
    if (!quiet.connect(port, now() + 5)) return finish(1);

    // The quiet link's round trip, first idle.
    std::map<std::string, double> pings;
    std::vector<double> idleRtt, floodRtt;
    auto servePings = [&](std::vector<double>& into) {
        quiet.io();
        Message m;
        while (quiet.take(m)) {
            auto it = pings.find(guidKey(m.guid));
            if (m.function == tessorin::kPong && it != pings.end()) {
                into.push_back((now() - it->second) * 1000);
                pings.erase(it);
            }
        }
    };
    double nextPing = now();
    for (double end = now() + 5; now() < end;) {
        if (now() >= nextPing) {
            unsigned char g[16];
            newGuid(random, g);
            quiet.send(g, tessorin::kPing, 1, "");
            pings[guidKey(g)] = now();
            nextPing += 0.2;
        }
        servePings(idleRtt);
        usleep(500);
    }
    pings.clear();

    // The upload: find its file index with a search, then fetch it over HTTP.
    uint32_t uploadIndex = 0;
    {
        unsigned char g[16];
        newGuid(random, g);
        quiet.send(g, tessorin::kQuery, 1, queryPayload("floodupload probe"));
        bool found = false;
        for (double end = now() + 5; !found && now() < end; usleep(2000)) {
            quiet.io();
            Message m;
            while (quiet.take(m)) {
                if (m.function != tessorin::kQueryHit || guidKey(m.guid) != guidKey(g)) continue;
                tessorin::PayloadRef p = payloadOf(m.payload);
                tessorin::QueryHitInfo hit = tessorin::decodeQueryHit(p);
                for (const auto& r : hit.results) {
                    if (r.name == uploadName) {
                        uploadIndex = r.fileIndex;
                        found = true;
                    }
                }
            }
        }
        if (!found) {
            std::fprintf(stderr, "the upload file was not found by a search\n");
            return finish(1);
        }
    }
    int upload = connectTo(port);
    std::string request =
        "GET /get/" + std::to_string(uploadIndex) + "/" + uploadName + " HTTP/1.0\r\nA: b\r\n\r\n";
    ::send(upload, request.data(), request.size(), MSG_NOSIGNAL);

    // The flood: each peer one query every 20 ms, words cut from names that exist. At TTL 1
    // the servent searches each and forwards none, so the quiet link stays quiet; at TTL 2
    // (--ttl 2) it also forwards each to every other link, the quiet one included.
    std::set<std::string> asked;
    size_t sent = 0, answered = 0;
    size_t uploadBytes = 0, headerSeen = 0;
    std::string uploadHead;
    const double floodSeconds = 10;
    const double start = now();
    double nextQuery = start;
    nextPing = start;
    double c0 = cpuSeconds(servent);
    const std::string perfData = dir + "/flood.perf";
    const pid_t recorder = withPerf ? startPerf(servent, floodSeconds - 1, perfData) : -1;
    size_t sample = 0;
    char buffer[65536];
    while (now() < start + floodSeconds) {
        const double t = now();
        if (t >= nextQuery) {
            for (Peer& p : flood) {
                const std::string& name = names[(sample++ * 7919) % names.size()];
                std::vector<std::string> w = wordsOf(name);
                std::string text = w.empty() ? "mp3" : w[sample % w.size()];
                if (w.size() > 1 && sample % 3 == 0) text += " " + w[(sample + 1) % w.size()];
                unsigned char g[16];
                newGuid(random, g);
                p.send(g, tessorin::kQuery, static_cast<uint8_t>(ttl), queryPayload(text));
                asked.insert(guidKey(g));
                ++sent;
            }
            nextQuery += 0.02;
        }
        if (t >= nextPing) {
            unsigned char g[16];
            newGuid(random, g);
            quiet.send(g, tessorin::kPing, 1, "");
            pings[guidKey(g)] = t;
            nextPing += 0.2;
        }
        for (Peer& p : flood) {
            p.io();
            Message m;
            while (p.take(m)) {
                if (m.function == tessorin::kQueryHit && asked.erase(guidKey(m.guid))) ++answered;
            }
        }
        servePings(floodRtt);
        for (;;) {
            ssize_t n = ::recv(upload, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            if (headerSeen == 0) {
                uploadHead.append(buffer, static_cast<size_t>(n));
                size_t end = uploadHead.find("\r\n\r\n");
                if (end != std::string::npos) {
                    headerSeen = end + 4;
                    uploadBytes += uploadHead.size() - headerSeen;
                }
            } else {
                uploadBytes += static_cast<size_t>(n);
            }
        }
        pollfd wait{upload, POLLIN, 0};
        poll(&wait, 1, 1);
    }
    const double elapsed = now() - start;
    const double floodCpu = (cpuSeconds(servent) - c0) / elapsed * 100;
    // Answers still on their way when the offer ended count too, for a short while.
    for (double end = now() + 1; now() < end; usleep(2000)) {
        for (Peer& p : flood) {
            p.io();
            Message m;
            while (p.take(m)) {
                if (m.function == tessorin::kQueryHit && asked.erase(guidKey(m.guid))) ++answered;
            }
        }
    }
    if (uploadBytes == 0)
        std::printf("the upload sent no body; its reply began: %s\n",
                    uploadHead.substr(0, 200).c_str());
    ::close(upload);
    for (Peer& p : flood) p.close();
    quiet.close();

    const double idleP50 = percentile(idleRtt, 0.5), floodP50 = percentile(floodRtt, 0.5);
    std::printf("\nflood queries at TTL %d\n%-58s %-28s %s\n", ttl, "figure", "goal", "measured");
    std::printf("%-58s %-28s %.3f %% / %.3f %% of a core\n", "idle servent, 0 links / 4 links",
                "<= 0.15 %", idle0, idle4);
    std::printf("%-58s %-28s %.0f answers/s of %.0f queries/s offered\n",
                "offered 200 searches/s from 4 peers for 10 s: answers", "all 200/s",
                static_cast<double>(answered) / elapsed, static_cast<double>(sent) / elapsed);
    std::printf("%-58s %-28s %.3f (%.0f bytes/s of %.0f)\n", "  upload, fraction of its ceiling",
                ">= 0.95", static_cast<double>(uploadBytes) / elapsed / kUploadCeiling,
                static_cast<double>(uploadBytes) / elapsed, kUploadCeiling);
    std::printf("%-58s %-28s %.2fx (p50 %.1f ms against %.1f ms idle; p90 %.1f / %.1f ms)\n",
                "  quiet-link Ping round trip against idle", "<= 1.2x",
                idleP50 > 0 ? floodP50 / idleP50 : 0, floodP50, idleP50, percentile(floodRtt, 0.9),
                percentile(idleRtt, 0.9));
    std::printf("%-58s %-28s %.1f %% of a core\n", "  servent CPU under the flood", "", floodCpu);
    if (recorder > 0) {
        int status = 0;
        waitpid(recorder, &status, 0);
        AllocatorShare share = allocatorShare(perfData);
        if (share.allocator < 0) {
            std::printf("  perf gave no report (is it allowed here?)\n");
        } else {
            std::printf("%-58s %-28s %.1f %% of its samples (busiest other: %s, %.1f %%)\n",
                        "  malloc/free under the flood (perf)", "<= 5 %", share.allocator,
                        share.topOther.c_str(), share.topOtherPercent);
        }
    }
    return finish(0);
}
