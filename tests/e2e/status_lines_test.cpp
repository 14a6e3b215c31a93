// The headless executable's status lines on standard error: one event a line with its local
// time, the errors with their cause, --quiet keeping only the errors, and the exit code that
// tells whether the settings reached their file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/HostileClients.h"
#include "support/NetLoopback.h"
#include "support/Sandbox.h"
#include "support/ServentProcess.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"

namespace tessorin {
namespace {

using test::Sandbox;
using test::ServentProcess;

constexpr int kWaitMs = 10000;

// The condition is tested before the deadline, so it runs at least once even with a timeout of
// zero. The wait can overrun by one sleep plus the time the condition itself takes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A final newline adds no extra entry: "a\nb\n" gives two lines. An empty line in the middle is
// kept, and would then fail the format check below.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A socket listening on 127.0.0.1:port, so that the servent finds its port taken.
int occupy(int port) {
    // SOCK_CLOEXEC keeps the socket out of any program started by exec, so only this process holds
    // the port.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // On success the caller owns the descriptor and must close it; on failure it is closed here
    // and -1 is returned.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The rows of kStatusCases fill these fields by position, so a new field or a changed order must
// be carried through every row.
struct StatusCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters and digits,
    // without spaces.
    const char* name;
    bool occupyPort;                     // something else listens on the servent's port
    bool settingsBlocked;                // a directory stands where the settings file goes
    std::vector<std::string> arguments;  // command line
    bool serveOneFile;                   // a GET of the shared file during the run
    std::vector<std::string> present;    // each must be in some line
    std::vector<std::string> absent;     // none may be in any line
    int exitCode;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StatusCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class StatusLines : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLines, TellWhatHappenedFromStartToEnd) {
    const StatusCase& c = GetParam();
    Sandbox box;
    test::ui::ScopedEnv homeEnv("HOME", box.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", box.path(".config"));
    const int port = test::freeLoopbackPort();
    box.writeFile("shared/tune.mp3", test::patternBytes(5000, 3));
    const std::string ini =
        test::quietIni(port, "databasepath=" + box.sharedDir() +
                                 "\ndownloadpath=" + box.downloadDir() + "\nwebenabled=0\n");
    // The directory holds a file, so it can be neither overwritten as a file nor removed as an
    // empty directory. The prepared settings, port included, are not written in this case, so its
    // row must not ask for a GET on that port.
    if (c.settingsBlocked) {
        box.makeDir("tessorin.ini");
        box.writeFile("tessorin.ini/keep", "x");
    } else {
        box.writeFile("tessorin.ini", ini);
    }
    // The port has to be taken before the servent starts, or the servent could bind it first.
    int blocker = c.occupyPort ? occupy(port) : -1;
    if (c.occupyPort) {
        ASSERT_GE(blocker, 0);
    }

    ServentProcess servent(box.root());
    ASSERT_TRUE(servent.start(c.arguments));
    if (c.serveOneFile) {
        ASSERT_TRUE(test::waitForListening(port, kWaitMs));
        // Listening alone does not show that the shared file has its index yet; the GET asks for
        // index 0, so it waits for the scan to end.
        ASSERT_TRUE(waitUntil(
            [&] { return servent.errorLog().find("scan finished") != std::string::npos; }));
        int fd = test::net::connectLoopback(static_cast<uint16_t>(port));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            test::net::sendAll(fd, "GET /get/0/tune.mp3 HTTP/1.0\r\nUser-Agent: test\r\n\r\n"));
        bool closed = false;
        test::net::receiveUntilClosed(fd, closed);
        EXPECT_TRUE(closed);
        test::net::closeFd(fd);
        // The client can see the connection close before the log line is written, and a SIGTERM
        // sent in between could change what is logged.
        ASSERT_TRUE(waitUntil(
            [&] { return servent.errorLog().find("upload ended") != std::string::npos; }));
    } else {
        // The start line, or the error that stands for it when quiet, is there.
        ASSERT_TRUE(waitUntil([&] { return !servent.errorLog().empty(); }));
        // The first line only proves that logging has begun. The pause gives the remaining startup
        // lines time to appear, both those expected and those that --quiet must suppress.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), c.exitCode);
    // Released only after the exit, so the port stays taken for the servent's whole run.
    if (blocker >= 0) close(blocker);

    const std::string log = servent.errorLog();
    // Date, time, one space, then a character that is not blank: an indented continuation line or
    // one without a stamp fails. An empty log would pass this loop, and it is the `present` texts
    // that rule it out.
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S.*$)");
    for (const std::string& line : linesOf(log)) {
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
    for (const std::string& text : c.present)
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    for (const std::string& text : c.absent)
        EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
}

// The quiet case also occupies the port: with no error to report, the log could stay empty and the
// wait for a first line would time out. A busy port still ends with 0, while settings that cannot
// be written end with 1. The 5000 bytes in the first case are the size of the shared file the test
// writes.
const StatusCase kStatusCases[] = {
    {"RunServingAFile",
     false,
     false,
     {},
     true,
     {"start: tessorin 0.56, settings ", "listening on 0.0.0.0:", "scan finished: 1 files",
      "upload started: \"tune.mp3\" to 127.0.0.1",
      "upload ended: \"tune.mp3\" to 127.0.0.1, 5000 bytes, complete", "shutdown: asked to end",
      "net file written: ", "settings written: "},
     {"error"},
     0},
    {"BusyPort",
     true,
     false,
     {},
     false,
     {"error: cannot listen on 0.0.0.0:", "Address already in use",
      "running on for searches and downloads", "start: tessorin", "not listening on port",
      "shutdown: asked to end"},
     {},
     0},
    {"QuietKeepsOnlyErrors",
     true,
     false,
     {"--quiet"},
     false,
     {"error: cannot listen on 0.0.0.0:"},
     {"start:", "shutdown:", "settings written", "scan finished"},
     0},
    {"SettingsCannotBeWritten",
     false,
     true,
     {},
     false,
     {"error: settings file ", "tessorin.ini cannot be written: Is a directory",
      "tessorin.ini not written: "},
     {"settings written: "},
     1},
};

INSTANTIATE_TEST_SUITE_P(Headless, StatusLines, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A download that cannot write its file says why in its failure line, in the system's words:
// here the download folder's path leads through a file, whoever runs the test.
TEST(StatusLines, ACantWriteTellsTheSystemsReason) {
    Sandbox box;
    test::ui::ScopedEnv homeEnv("HOME", box.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", box.path(".config"));
    ASSERT_EQ(::rmdir(box.downloadDir().c_str()), 0);
    box.writeFile("downloads", "not a folder");
    test::ScriptedHttpServer holder;
    box.writeFile("tessorin.ini", "[tessorin]\nport=0\nkeepupnet=0\nwebenabled=0\ndownloadpath=" +
                                      box.downloadDir() + "\n");
    box.writeFile("tessorin.net",
                  "127.0.0.1:1\n\nsong.mp3\n127.0.0.1:" + std::to_string(holder.port()) +
                      ":0:00112233445566778899AABBCCDDEEFF\n");
    ServentProcess servent(box.root());
    ASSERT_TRUE(servent.start({"--headless"}));
    ASSERT_TRUE(waitUntil([&] {
        return servent.errorLog().find("download failed: ") != std::string::npos;
    })) << servent.errorLog();
    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0);
    const std::string log = servent.errorLog();
    EXPECT_NE(log.find(std::string(": Can't Write (") + std::strerror(ENOTDIR) + "), 0 bytes"),
              std::string::npos)
        << log;
    // The attempt's rate in the unit of every list and panel.
    EXPECT_NE(log.find("0 bytes at 0.0 kB/s\n"), std::string::npos) << log;
}

// One address that links and leaves again and again fills no disk: its lines stop at
// "loglinesperip" per interval and are told as one count, while another address is still
// heard.
TEST(StatusLinesFlood, RepeatedLinesFromOneAddressAreCounted) {
    Sandbox box;
    test::ui::ScopedEnv homeEnv("HOME", box.root());
    test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", box.path(".config"));
    const int port = test::freeLoopbackPort();
    box.writeFile("tessorin.ini", test::quietIni(port, "webenabled=0\n"));
    ServentProcess servent(box.root());
    ASSERT_TRUE(servent.start({}));
    ASSERT_TRUE(test::waitForListening(port, kWaitMs));
    constexpr int kJoins = 150;
    int joined = 0;
    for (int i = 0; i < kJoins; ++i) {
        int fd = test::hostile::joinFrom("127.0.9.1", port, 2000);
        if (fd < 0) continue;
        ++joined;
        test::hostile::resetClose(fd);
    }
    EXPECT_GE(joined, kJoins / 2);
    int other = test::hostile::joinFrom("127.0.9.2", port, 2000);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return servent.errorLog().find("link up: 127.0.9.2") != std::string::npos; }));
    test::hostile::resetClose(other);
    servent.signal(SIGTERM);
    EXPECT_EQ(servent.waitForExit(kWaitMs), 0);

    int flooded = 0;
    for (const std::string& line : linesOf(servent.errorLog()))
        if (line.find("127.0.9.1") != std::string::npos && line.find("link ") != std::string::npos)
            ++flooded;
    EXPECT_LE(flooded, 10) << servent.errorLog();
    std::smatch counted;
    const std::string log = servent.errorLog();
    ASSERT_TRUE(std::regex_search(
        log, counted,
        std::regex(
            R"(log: (\d+) lines from 1 addresses not shown in \d+ s \(most from 127\.0\.9\.1: \d+\))")))
        << log;
    EXPECT_GE(std::stoi(counted[1]), 2 * joined - 10 - 2);
}

}  // namespace
}  // namespace tessorin

namespace tessorin {
namespace {

// Under the service manager standard error is the journal (JOURNAL_STREAM names its device
// and inode): every line is led by its syslog priority and no stamp of its own, and the first
// web password goes to a file only the user can read, never into the log. Elsewhere (a
// JOURNAL_STREAM that names another file) the lines stay stamped; --quiet also keeps the
// password out of the log.
TEST(JournalForm, LinesCarryTheirPriorityAndThePasswordStaysOutOfTheLog) {
    struct Case {
        const char* what;
        bool matchingStream;
        std::vector<std::string> arguments;
        bool journal;       // the lines are in the journal's form
        bool passwordFile;  // the first password went to the file
    };
    const Case cases[] = {
        {"standard error is the journal", true, {}, true, true},
        {"the stream names another file", false, {}, false, false},
        {"quiet, not the journal", false, {"--quiet"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        test::ui::ScopedEnv homeEnv("HOME", box.root());
        test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", box.path(".config"));
        const int port = test::freeLoopbackPort();
        const int webPort = test::freeLoopbackPort();
        box.writeFile("tessorin.ini",
                      test::quietIni(port, "webenabled=1\nwebport=" + std::to_string(webPort) +
                                               "\ndatabasepath=" + box.sharedDir() + "\n"));
        // The port is taken, for an error line among the others.
        int blocker = occupy(port);
        ASSERT_GE(blocker, 0);
        ServentProcess servent(box.root());
        box.writeFile("stderr.log", "");
        struct stat log {};
        ASSERT_EQ(stat(servent.errorLogPath().c_str(), &log), 0);
        const std::string stream =
            c.matchingStream ? std::to_string(log.st_dev) + ":" + std::to_string(log.st_ino)
                             : std::to_string(log.st_dev) + ":1";
        test::ui::ScopedEnv journalEnv("JOURNAL_STREAM", stream);
        ASSERT_TRUE(servent.start(c.arguments));
        ASSERT_TRUE(waitUntil(
            [&] { return servent.errorLog().find("web password") != std::string::npos; }));
        servent.signal(SIGTERM);
        EXPECT_EQ(servent.waitForExit(kWaitMs), 0);
        close(blocker);

        const std::string text = servent.errorLog();
        const std::regex journal(R"(^<([346])>(\S.*)$)");
        const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S.*$)");
        std::smatch parts;
        for (const std::string& line : linesOf(text)) {
            if (!c.journal) {
                EXPECT_TRUE(std::regex_match(line, stamped)) << line;
                continue;
            }
            ASSERT_TRUE(std::regex_match(line, parts, journal)) << line;
            const bool isError = parts[2].str().rfind("error: ", 0) == 0;
            EXPECT_EQ(parts[1] == "3", isError) << line;
            EXPECT_FALSE(std::regex_search(parts[2].str(), std::regex(R"(^\d{4}-\d\d-\d\d )")))
                << line;
        }
        if (c.journal) {
            EXPECT_NE(text.find("<3>error: cannot listen on 0.0.0.0:"), std::string::npos) << text;
            EXPECT_NE(text.find("<6>start: tessorin"), std::string::npos) << text;
        }
        const std::string file = box.path("first-web-password.txt");
        EXPECT_EQ(box.exists("first-web-password.txt"), c.passwordFile);
        if (c.passwordFile) {
            struct stat info {};
            ASSERT_EQ(stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            const std::string password = box.readFile("first-web-password.txt");
            ASSERT_EQ(password.size(), 21u);  // 20 letters and digits and a line end
            EXPECT_EQ(text.find(password.substr(0, 20)), std::string::npos) << text;
            EXPECT_NE(text.find("web password made at first start: in " + file), std::string::npos)
                << text;
        } else {
            EXPECT_NE(text.find("web password (shown only this once"), std::string::npos) << text;
        }
    }
}

// --web-password reads the new password from standard input and keeps only its hash.
TEST(WebPasswordOption, StoresTheHashOfTheFirstLineOrNothing) {
    struct Case {
        const char* what;
        std::string input;
        int exitCode;
        bool stored;
        const char* said;
    };
    const Case cases[] = {
        {"a password", "a new secret\n", 0, true, "web password stored (as a hash) in "},
        {"a password with CR LF", "a new secret\r\n", 0, true, "web password stored"},
        {"nothing", "", 1, false, "no password on standard input; nothing changed"},
        {"an empty line", "\n", 1, false, "no password on standard input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        test::ui::ScopedEnv homeEnv("HOME", box.root());
        test::ui::ScopedEnv configEnv("XDG_CONFIG_HOME", box.path(".config"));
        // The password made at first start, kept in a file, goes once another is set.
        box.writeFile("first-web-password.txt", "old password\n");
        ServentProcess servent(box.root());
        ASSERT_TRUE(servent.start({"--profile", box.root(), "--web-password"}, c.input));
        EXPECT_EQ(servent.waitForExit(kWaitMs), c.exitCode);
        EXPECT_EQ(box.exists("webpassword"), c.stored);
        EXPECT_EQ(box.exists("first-web-password.txt"), !c.stored);
        const std::string log = servent.errorLog();
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("a new secret"), std::string::npos) << "the password was printed";
        if (c.stored) {
            const std::string hash = box.readFile("webpassword");
            EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
            EXPECT_EQ(hash.find("a new secret"), std::string::npos);
        }
        // Nothing else was started: no settings file was written.
        EXPECT_FALSE(box.exists("tessorin.ini"));
    }
}

}  // namespace
}  // namespace tessorin
