#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "application/Application.h"
#include "net/Connection.h"
#include "platform/Files.h"
#include "servent/DownloadManager.h"
#include "support/FaultyFileSystem.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"
#include "support/ShareTree.h"
#include "support/TransferFixtures.h"
#include "transfer/CreatedFiles.h"
#include "transfer/DownloadTransfer.h"
#include "transfer/RateLimiter.h"

namespace tessorin {
namespace {

using test::dialLoopback;
using test::patternBytes;
using test::pollUntil;
using test::Sandbox;
using test::ScriptedHttpServer;

bool ended(int32_t result) {
    return result == Connection::PollClosed || result == Connection::PollFailed;
}

// One download against a scripted server on loopback: the transfer's row is the only row of
// the downloads list, tagged with it.
class DownloadTransferTest : public ::testing::Test {
  protected:
    DownloadTransferTest() : clock(5000), owned_(builder().create()), app(*owned_) {}

    // A servent in the sandbox, not started, with the test's clock, random picks and files.
    test::ServentBuilder builder() {
        test::ServentBuilder b(box);
        b.clock(clock).random(random).files(&files);
        return b;
    }

    void start(const std::string& requestPath, const std::string& directory = {},
               int64_t announcedSize = 0) {
        server = std::make_unique<ScriptedHttpServer>();
        transfer = std::make_unique<DownloadTransfer>(
            downloadContext(app), dialLoopback(server->port()), requestPath,
            directory.empty() ? box.downloadDir() : directory, true, announcedSize);
        test::addDownloadRow(app, "file", tagOf(transfer.get()), DownloadStatus::Connecting, {},
                             announcedSize ? std::to_string(announcedSize) : std::string());
    }

    // Polls the transfer and the server once each.
    void step() {
        if (!finished) {
            lastResult = transfer->poll(-1);
            if (ended(lastResult)) finished = true;
        }
        server->pump();
    }

    // Waits for the whole request, then answers with `reply` and closes (when asked) before the
    // transfer polls again, so that the reply and the close are both waiting for it.
    void answer(const std::string& reply, bool close = true) {
        ASSERT_TRUE(
            pollUntil([&] { return server->requestComplete() || finished; }, [&] { step(); }));
        server->send(reply);
        if (close) server->closeWhenSent();
        // Small replies go out at once; a large one needs the transfer to read meanwhile.
        ASSERT_TRUE(pollUntil([&] { return server->allSent(); },
                              [&] {
                                  server->pump();
                                  if (!server->allSent()) step();
                              }));
    }

    void runToEnd() {
        ASSERT_TRUE(pollUntil([&] { return finished; }, [&] { step(); }));
    }

    // A partial file of an earlier run of this servent: written and recorded as created by it.
    void writePartial(const std::string& name, const std::string& contents) {
        box.writeFile("downloads/" + name, contents);
        ASSERT_TRUE(test::recordAsCreated(app, box.path("downloads/" + name)));
    }

    std::string status() const { return app.tables().downloads().table().cellText(0, 2); }
    std::string sizeText() const { return app.transfers().downloadList().at(0).sizeText; }
    std::string localFile(const std::string& name = "song.mp3") const {
        return box.readFile("downloads/" + name);
    }

    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    // The system's files until a test makes a call fail.
    test::FaultyFileSystem files;
    std::unique_ptr<Application> owned_;
    Application& app;
    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<DownloadTransfer> transfer;
    int32_t lastResult = -1;
    bool finished = false;
};

constexpr const char* kFreshRequest =
    "GET /get/12/song.mp3 HTTP/1.0\r\nUser-Agent: Tessorin\r\n\r\n";
constexpr const char* kResumeRequest =
    "GET /get/12/song.mp3 HTTP/1.0\r\nUser-Agent: Tessorin\r\nRange: bytes=4096-\r\n\r\n";

std::string okHeader(const std::string& headerLines) {
    return "HTTP 200 OK\r\n" + headerLines + "\r\n";
}

struct ReplyCase {
    const char* name;
    std::optional<std::string> partial;  // the file already in the download directory
    const char* expectedRequest;
    std::string reply;
    const char* expectedStatus;
    const char* expectedSize;                 // Size column at the end
    std::optional<std::string> expectedFile;  // nullopt: no file is created
};

std::vector<ReplyCase> replyCases() {
    const std::string body10000 = patternBytes(10000);
    return {
        {"fresh download with a length", std::nullopt, kFreshRequest,
         okHeader("Server: x\r\nContent-length:10\r\n") + patternBytes(10), "Complete", "10",
         patternBytes(10)},
        {"length header with blanks after the colon", std::nullopt, kFreshRequest,
         okHeader("content-LENGTH:   6\r\n") + "abcdef", "Complete", "6", std::string("abcdef")},
        {"length reply to a range request empties the partial file", patternBytes(4096),
         kResumeRequest, okHeader("Content-length:300\r\n") + patternBytes(300, 50), "Complete",
         "300", patternBytes(300, 50)},
        {"range reply appends to the partial file", patternBytes(4096), kResumeRequest,
         okHeader("Content-range: bytes=4096-9999/10000\r\n") + body10000.substr(4096), "Complete",
         "10000", body10000},
        {"range reply starting at 0 leaves the partial file untouched", patternBytes(4096),
         kResumeRequest, okHeader("Content-range: bytes=0-1999/2000\r\n") + patternBytes(2000, 9),
         "Error", "", patternBytes(4096)},
        {"range reply starting inside the partial file leaves it untouched", patternBytes(4096),
         kResumeRequest,
         okHeader("Content-range: bytes=1000-9999/10000\r\n") + body10000.substr(1000), "Error", "",
         patternBytes(4096)},
        {"range reply without its end starting elsewhere leaves the partial file untouched",
         patternBytes(4096), kResumeRequest,
         okHeader("Content-range: bytes=10-\r\n") + patternBytes(50), "Error", "",
         patternBytes(4096)},
        {"range ending before its start leaves the partial file untouched", patternBytes(4096),
         kResumeRequest, okHeader("Content-range: bytes=4096-20/5000\r\n") + patternBytes(50),
         "Error", "", patternBytes(4096)},
        {"bare success to a range request leaves the partial file untouched", patternBytes(4096),
         kResumeRequest, "HTTP 200 OK\r\n\r\n", "Error", "", patternBytes(4096)},
        {"bare success with a body to a range request leaves the partial file untouched",
         patternBytes(4096), kResumeRequest, okHeader("Server: x\r\n") + patternBytes(100), "Error",
         "", patternBytes(4096)},
        {"a refusal whose status line holds 200 leaves the partial file untouched",
         patternBytes(4096), kResumeRequest,
         "HTTP 404 Not Found 200\r\nContent-length:4\r\n\r\nNOPE", "Not Found", "",
         patternBytes(4096)},
        {"a refusal whose version is 200 is no success", std::nullopt, kFreshRequest,
         "HTTP/200 404\r\nContent-length:4\r\n\r\nNOPE", "Not Found", "", std::nullopt},
        {"the empty range of a whole file completes with it unchanged", patternBytes(4096),
         kResumeRequest, okHeader("Content-range: bytes=4096-4095/4096\r\n"), "Complete", "4096",
         patternBytes(4096)},
        {"a range reply with the standard partial status appends", patternBytes(4096),
         kResumeRequest,
         "HTTP/1.1 206 Partial Content\r\nContent-range: bytes=4096-9999/10000\r\n\r\n" +
             body10000.substr(4096),
         "Complete", "10000", body10000},
        {"range reply without its end continuing the partial file runs to the close",
         patternBytes(4096), kResumeRequest,
         okHeader("Content-range: bytes=4096-\r\n") + body10000.substr(4096), "Complete", "0",
         body10000},
        {"range reply starting past the partial file leaves it untouched", patternBytes(4096),
         kResumeRequest,
         okHeader("Content-range: bytes=5000-9999/10000\r\n") + body10000.substr(5000), "Error", "",
         patternBytes(4096)},
        {"range reply to a request without range is refused", std::nullopt, kFreshRequest,
         okHeader("Content-range: bytes=5000-9999/10000\r\n") + body10000.substr(5000), "Error", "",
         std::nullopt},
        {"a length after a range cancels the resumption", patternBytes(4096), kResumeRequest,
         okHeader("Content-range: bytes=4096-9999/10000\r\nContent-length:10000\r\n") + body10000,
         "Complete", "10000", body10000},
        {"no size header completes at the close", std::nullopt, kFreshRequest,
         okHeader("") + patternBytes(3000), "Complete", "0", patternBytes(3000)},
        {"negative length counts as no size", std::nullopt, kFreshRequest,
         okHeader("Content-length:-5\r\n") + patternBytes(3000), "Complete", "0",
         patternBytes(3000)},
        {"body longer than announced is cut at the size", std::nullopt, kFreshRequest,
         okHeader("Content-length:100\r\n") + patternBytes(700), "Complete", "100",
         patternBytes(100)},
        {"body shorter than announced keeps what arrived", std::nullopt, kFreshRequest,
         okHeader("Content-length:5000\r\n") + patternBytes(1234), "Error", "5000",
         patternBytes(1234)},
        {"headers ended by bare LFs keep a file that begins with CR", std::nullopt, kFreshRequest,
         "HTTP 200 OK\nContent-length:4\n\n\rabc", "Complete", "4", std::string("\rabc")},
        {"headers ended by CR LF keep a file that begins with LF CR", std::nullopt, kFreshRequest,
         okHeader("Content-length:4\r\n") + "\n\rab", "Complete", "4", std::string("\n\rab")},
        {"HTTP/1.1 200 OK is accepted", std::nullopt, kFreshRequest,
         "HTTP/1.1 200 OK\r\nContent-length:4\r\n\r\nwxyz", "Complete", "4", std::string("wxyz")},
        {"404 ends as not found", std::nullopt, kFreshRequest,
         "HTTP 404\r\n\r\n<B>404 NOT FOUND</B>\n", "Not Found", "", std::nullopt},
        {"569 ends as busy", std::nullopt, kFreshRequest, "HTTP 569 Server busy\r\n\r\n", "Busy",
         "", std::nullopt},
        {"an empty partial file is not resumed", std::string(), kFreshRequest,
         okHeader("Content-length:3\r\n") + "abc", "Complete", "3", std::string("abc")},
        {"a header line of exactly 512 characters is one line", std::nullopt, kFreshRequest,
         okHeader("X-Pad: " + std::string(505, 'p') + "\r\nContent-length:5\r\n") + "12345",
         "Complete", "5", std::string("12345")},
        {"a header line of 1500 characters is one line", std::nullopt, kFreshRequest,
         okHeader("X-Pad: " + std::string(1493, 'p') + "\r\nContent-length:5\r\n") + "12345",
         "Complete", "5", std::string("12345")},
        {"a closed connection before the status line is no success", std::nullopt, kFreshRequest,
         "", "Error", "", std::nullopt},
        {"a closed connection inside the headers is no success", std::nullopt, kFreshRequest,
         "HTTP 200 OK\r\nContent-length:10\r\n", "Error", "", std::nullopt},
    };
}

TEST_F(DownloadTransferTest, RepliesEndWithTheirStatusAndFile) {
    for (const ReplyCase& c : replyCases()) {
        SCOPED_TRACE(c.name);
        ::unlink(box.path("downloads/song.mp3").c_str());
        if (c.partial) writePartial("song.mp3", *c.partial);
        finished = false;
        app.transfers().downloadList().clear();
        start("/get/12/song.mp3");
        answer(c.reply);
        runToEnd();
        EXPECT_EQ(server->received(), c.expectedRequest);
        EXPECT_EQ(status(), c.expectedStatus);
        EXPECT_EQ(sizeText(), c.expectedSize);
        if (c.expectedFile) {
            ASSERT_TRUE(box.exists("downloads/song.mp3"));
            std::string file = localFile();
            EXPECT_EQ(file.size(), c.expectedFile->size());
            EXPECT_TRUE(file == *c.expectedFile);
        } else {
            EXPECT_FALSE(box.exists("downloads/song.mp3"));
        }
        transfer.reset();
    }
}

// A hit announced 1,024 bytes: only all of them make the download "Complete", whatever length
// the source claims; what is held is never given up for a shorter or other whole file.
TEST_F(DownloadTransferTest, TheAnnouncedSizeIsWhatCompletes) {
    const std::string whole = patternBytes(1024);
    const char* resume500 =
        "GET /get/12/song.mp3 HTTP/1.0\r\nUser-Agent: Tessorin\r\nRange: bytes=500-\r\n\r\n";
    const std::vector<ReplyCase> cases = {
        {"a length shorter than announced", std::nullopt, kFreshRequest,
         okHeader("Content-length: 500\r\n") + whole, "Error", "1024", whole.substr(0, 500)},
        {"no length and a close before any byte", std::nullopt, kFreshRequest, okHeader(""),
         "Error", "1024", std::string()},
        {"no length and a close after 300 bytes", std::nullopt, kFreshRequest,
         okHeader("") + whole.substr(0, 300), "Error", "1024", whole.substr(0, 300)},
        {"a shorter whole file to a resume keeps the partial", whole.substr(0, 500), resume500,
         okHeader("Content-length: 300\r\n") + patternBytes(300, 7), "Error", "1024",
         whole.substr(0, 500)},
        {"a longer whole file to a resume keeps the partial", whole.substr(0, 500), resume500,
         okHeader("Content-length: 2000\r\n") + patternBytes(2000, 7), "Error", "1024",
         whole.substr(0, 500)},
        {"a range to a smaller total appends and stays resumable", whole.substr(0, 500), resume500,
         okHeader("Content-range: bytes=500-799/800\r\n") + whole.substr(500, 300), "Error", "1024",
         whole.substr(0, 800)},
        {"the whole file at its size to a resume starts again", patternBytes(500, 3), resume500,
         okHeader("Content-length: 1024\r\n") + whole, "Complete", "1024", whole},
        {"the rest of the file completes it", whole.substr(0, 500), resume500,
         okHeader("Content-range: bytes=500-1023/1024\r\n") + whole.substr(500), "Complete", "1024",
         whole},
        {"no length and every byte completes at the close", std::nullopt, kFreshRequest,
         okHeader("") + whole, "Complete", "1024", whole},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(box.path("downloads/song.mp3").c_str());
        if (c.partial) writePartial("song.mp3", *c.partial);
        finished = false;
        app.transfers().downloadList().clear();
        start("/get/12/song.mp3", {}, 1024);
        answer(c.reply);
        runToEnd();
        EXPECT_EQ(server->received(), c.expectedRequest);
        EXPECT_EQ(status(), c.expectedStatus);
        EXPECT_EQ(sizeText(), c.expectedSize);
        ASSERT_TRUE(box.exists("downloads/song.mp3"));
        EXPECT_TRUE(localFile() == *c.expectedFile) << localFile().size() << " bytes";
        transfer.reset();
    }
}

TEST_F(DownloadTransferTest, UnreachableServentEndsAsRequesting) {
    auto connection = std::make_unique<Connection>();
    connection->openOutgoing("127.0.0.1", test::refusedLoopbackPort(), nullptr);
    transfer = std::make_unique<DownloadTransfer>(downloadContext(app), std::move(connection),
                                                  "/get/1/a.mp3", box.downloadDir(), true);
    test::addDownloadRow(app, "a.mp3", tagOf(transfer.get()));
    ASSERT_TRUE(pollUntil([&] { return finished; }, [&] { finished = ended(transfer->poll(-1)); }));
    EXPECT_EQ(status(), "Requesting");
    EXPECT_FALSE(box.exists("downloads/a.mp3"));
}

TEST_F(DownloadTransferTest, AbortBeforeTheReplyIsNeverRequesting) {
    start("/get/12/song.mp3");
    transfer->connection()->close(true);  // what "Abort selected" does
    runToEnd();
    EXPECT_EQ(status(), "Error");
}

TEST_F(DownloadTransferTest, AbortInsideTheBodyEndsAsError) {
    start("/get/12/song.mp3");
    answer(okHeader("Content-length:10000\r\n") + patternBytes(2000), false);
    ASSERT_TRUE(pollUntil([&] { return transfer->receivedBytes() == 2000; }, [&] { step(); }));
    transfer->connection()->close(true);
    runToEnd();
    EXPECT_EQ(status(), "Error");
    EXPECT_EQ(localFile(), patternBytes(2000));
}

TEST_F(DownloadTransferTest, LocalPathTakesOnlyTheLastNameOfTheRequest) {
    struct Case {
        const char* requestPath;
        const char* directory;
        const char* expected;
    };
    const Case cases[] = {
        {"/get/12/song.mp3", "/data/dl/", "/data/dl/song.mp3"},
        {"/get/12/song.mp3", "/data/dl", "/data/dl/song.mp3"},
        {"/get/7/a\\b/c.mp3", "/data/dl", "/data/dl/c.mp3"},
        {"/get/7/../../etc/passwd", "/data/dl", "/data/dl/passwd"},
        {"/get/7/x\\..\\..\\evil.mp3", "/data/dl", "/data/dl/evil.mp3"},
        {"plain.mp3", "/data/dl", "/data/dl/plain.mp3"},
    };
    for (const Case& c : cases) {
        DownloadTransfer t(downloadContext(app), std::make_unique<Connection>(), c.requestPath,
                           c.directory, true);
        EXPECT_EQ(t.localPath(), c.expected) << c.requestPath;
        EXPECT_EQ(t.request(), std::string("GET ") + c.requestPath +
                                   " HTTP/1.0\r\nUser-Agent: Tessorin\r\n\r\n");
    }
}

TEST_F(DownloadTransferTest, RequestPathWithBackslashesWritesTheLastName) {
    start("/get/7/a\\b/c.mp3");
    answer(okHeader("Content-length:3\r\n") + "abc");
    runToEnd();
    EXPECT_EQ(status(), "Complete");
    EXPECT_EQ(localFile("c.mp3"), "abc");
    EXPECT_FALSE(box.exists("downloads/a\\b"));
}

// Places where the file cannot be written: the final status says so, no Push follows, and what
// stands in the way is left alone.
TEST_F(DownloadTransferTest, UnwritablePlacesEndAsCantWrite) {
    box.writeFile("not-a-directory", "x");
    box.makeDir("downloads/song.mp3.d");
    ::mkfifo(box.path("downloads/pipe.mp3").c_str(), 0600);
    // Written by another download that is still running.
    writePartial("held.mp3", "held");
    int holder = ::open(box.path("downloads/held.mp3").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    struct Case {
        const char* name;
        std::string requestPath;
        std::string directory;
    };
    const std::vector<Case> cases = {
        {"download directory missing", "/get/1/song.mp3", box.path("missing")},
        {"download directory is a file", "/get/1/song.mp3", box.path("not-a-directory")},
        {"partial file is being written by another download", "/get/1/held.mp3", box.downloadDir()},
        {"name is a parent directory", "/get/1/..", box.downloadDir()},
        {"name is empty", "/get/1/", box.downloadDir()},
        {"path longer than 511 characters", "/get/1/" + std::string(600, 'n'), box.downloadDir()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finished = false;
        app.transfers().downloadList().clear();
        start(c.requestPath, c.directory);
        // A failure found at creation ends the transfer at once; else the reply is read first.
        pollUntil([&] { return server->requestComplete() || finished; }, [&] { step(); });
        if (!finished) answer(okHeader("Content-length:3\r\n") + "abc");
        runToEnd();
        EXPECT_EQ(status(), "Can't Write");
        EXPECT_EQ(transfer->failure(), DownloadTransfer::Failure::CannotWrite);
        transfer.reset();
    }
    ::close(holder);
    EXPECT_EQ(box.readFile("downloads/held.mp3"), "held");
}

// What stands in the download directory without this servent having made it for a download
// (the user's own files, start-up files, links, directories, FIFOs, a file that replaced one of
// ours) is never appended to, cut or replaced, whatever name a hit gives and whatever the reply
// says: the download takes the next free name "name (n).ext", or resumes the numbered file of
// ours that an earlier attempt wrote.
TEST_F(DownloadTransferTest, FilesOfAnotherOriginAreNeverWritten) {
    struct Case {
        const char* what;
        std::string requestPath;
        std::function<void()> prepare;
        std::string reply;
        const char* expectedRange;  // the Range line asked for, or "" for none
        std::string writtenName;
        std::string expectedWritten;
    };
    const std::string body = patternBytes(600);
    const std::string length = okHeader("Content-length:600\r\n") + body;
    const std::vector<Case> cases = {
        {"the user's file with a hit's name", "/get/1/notes.txt",
         [&] { box.writeFile("downloads/notes.txt", "my notes"); }, length, "", "notes (1).txt",
         body},
        {"a range reply cannot append to the user's file", "/get/1/notes.txt",
         [&] { box.writeFile("downloads/notes.txt", "my notes"); },
         okHeader("Content-range: bytes=8-607/608\r\n") + body, "", "notes (1).txt", ""},
        {"a start-up file name is written as a visible name", "/get/1/.profile",
         [&] { box.writeFile("downloads/.profile", "PATH=/bin"); }, length, "", "_profile", body},
        {"control characters never reach a file name",
         "/get/1/a\x01"
         "b\x7f.mp3",
         [] {}, length, "", "a_b_.mp3", body},
        {"a symbolic link is not followed", "/get/1/song.mp3",
         [&] {
             box.writeFile("elsewhere.txt", "target");
             ASSERT_EQ(::symlink(box.path("elsewhere.txt").c_str(),
                                 box.path("downloads/song.mp3").c_str()),
                       0);
         },
         length, "", "song (1).mp3", body},
        {"a directory of the name", "/get/1/dir.mp3", [&] { box.makeDir("downloads/dir.mp3"); },
         length, "", "dir (1).mp3", body},
        {"a FIFO of the name is never opened", "/get/1/pipe.mp3",
         [&] { ASSERT_EQ(::mkfifo(box.path("downloads/pipe.mp3").c_str(), 0600), 0); }, length, "",
         "pipe (1).mp3", body},
        {"several taken names", "/get/1/song.mp3",
         [&] {
             box.writeFile("downloads/song.mp3", "a");
             box.writeFile("downloads/song (1).mp3", "b");
         },
         length, "", "song (2).mp3", body},
        {"a name without an extension", "/get/1/README",
         [&] { box.writeFile("downloads/README", "read me"); }, length, "", "README (1)", body},
        {"the numbered file of an earlier attempt is resumed", "/get/1/notes.txt",
         [&] {
             box.writeFile("downloads/notes.txt", "my notes");
             writePartial("notes (1).txt", body.substr(0, 100));
         },
         okHeader("Content-range: bytes=100-599/600\r\n") + body.substr(100), "Range: bytes=100-",
         "notes (1).txt", body},
        {"a file that replaced one of ours is another's", "/get/1/song.mp3",
         [&] {
             // As an editor saves: a new file renamed over the old one.
             writePartial("song.mp3", "ours");
             box.writeFile("saved.tmp", "the user's own");
             ASSERT_EQ(
                 ::rename(box.path("saved.tmp").c_str(), box.path("downloads/song.mp3").c_str()),
                 0);
         },
         length, "", "song (1).mp3", body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(box.downloadDir());
        box.makeDir("downloads");
        c.prepare();
        std::map<std::string, std::string> before;
        for (const std::string& name : test::listingOrder(box.downloadDir())) {
            struct stat info {};
            if (name != c.writtenName &&
                ::lstat(box.path("downloads/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                before[name] = box.readFile("downloads/" + name);
        }
        finished = false;
        app.transfers().downloadList().clear();
        start(c.requestPath);
        answer(c.reply);
        runToEnd();
        if (*c.expectedRange) {
            EXPECT_NE(server->received().find(c.expectedRange), std::string::npos);
        } else {
            EXPECT_EQ(server->received().find("Range:"), std::string::npos);
        }
        EXPECT_EQ(transfer->localPath(), box.path("downloads/" + c.writtenName));
        if (c.expectedWritten.empty()) {
            EXPECT_EQ(status(), "Error");
            EXPECT_FALSE(box.exists("downloads/" + c.writtenName));
        } else {
            EXPECT_EQ(status(), "Complete");
            EXPECT_TRUE(box.readFile("downloads/" + c.writtenName) == c.expectedWritten);
        }
        transfer.reset();
        for (const auto& [name, contents] : before) {
            EXPECT_EQ(box.readFile("downloads/" + name), contents) << name;
        }
    }
    EXPECT_EQ(box.readFile("elsewhere.txt"), "target");
}

// The record of created files is on disk as soon as the file exists, so that a servent killed in
// the middle of a download still knows the partial file at its next start; a new download of a
// name whose file this servent made resumes it, and nothing else is ever recorded.
TEST_F(DownloadTransferTest, TheRecordOfCreatedFilesIsKeptAsSoonAsTheFileExists) {
    box.writeFile("downloads/song.mp3", "the user's own");
    start("/get/12/song.mp3");
    answer(okHeader("Content-length:5000\r\n") + patternBytes(2000), false);
    ASSERT_TRUE(pollUntil([&] { return transfer->receivedBytes() == 2000; }, [&] { step(); }));
    {
        // What the next run reads, even if this one never ends properly.
        CreatedFiles nextRun(app.files(), app.createdFilesPath());
        EXPECT_TRUE(nextRun.recordExisted());
        EXPECT_EQ(nextRun.size(), 1u);
        int fd = ::open(box.path("downloads/song (1).mp3").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        platform::FileIdentity identity;
        ASSERT_TRUE(platform::identifyFile(fd, identity));
        ::close(fd);
        EXPECT_TRUE(nextRun.owns(box.path("downloads/song (1).mp3"), identity));
        EXPECT_FALSE(nextRun.owns(box.path("downloads/song.mp3"), identity));
    }
    server->closeWhenSent();
    runToEnd();
    EXPECT_EQ(status(), "Error");
    transfer.reset();

    // The next attempt, in a new run, asks for the rest of the numbered file.
    std::unique_ptr<Application> ownedAgain = builder().create();
    Application& again = *ownedAgain;
    server = std::make_unique<ScriptedHttpServer>();
    transfer =
        std::make_unique<DownloadTransfer>(downloadContext(again), dialLoopback(server->port()),
                                           "/get/12/song.mp3", box.downloadDir(), true);
    EXPECT_NE(transfer->request().find("Range: bytes=2000-\r\n"), std::string::npos);
    EXPECT_EQ(transfer->localPath(), box.path("downloads/song (1).mp3"));
    transfer.reset();
    EXPECT_EQ(box.readFile("downloads/song.mp3"), "the user's own");
}

// A write that fails (here: the file size limit, as a full disk would) is reported, and the
// bytes written before it stay in the file for a later resume.
TEST_F(DownloadTransferTest, FailedWriteEndsAsCantWriteKeepingTheBytes) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < 4096)
        GTEST_SKIP() << "file size limit already low";
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    start("/get/12/song.mp3");
    answer(okHeader("Content-length:8000\r\n") + patternBytes(8000));
    rlimit limited = old;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    runToEnd();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(status(), "Can't Write");
    EXPECT_EQ(localFile(), patternBytes(4096));
}

// What the system says while the file is created and written: a full disk ends the download
// "Can't Write" with every byte written before it kept, so that a later attempt resumes right
// there; a record of created files that cannot be saved does not stop the download.
// What one tick writes of the body: one receive buffer through poll alone (as the design
// has it), else what receiveMore is given, within the ceiling; the file is the same.
TEST_F(DownloadTransferTest, EachTickWritesWhatTheBudgetAndCeilingAllow) {
    struct Case {
        const char* what;
        bool more;             // receiveMore after the poll
        int32_t ceiling;       // per tick; 0: none
        int64_t budget;        // given to receiveMore per tick
        int64_t most;          // the most one tick may write
        bool beyondOneBuffer;  // some tick wrote more than one receive buffer
    };
    const Case cases[] = {
        {"poll alone: one receive buffer", false, 0, 0, Connection::kBufferSize, false},
        {"no ceiling, no limit", true, 0, RateLimiter::kUnlimited, INT64_MAX, true},
        {"a ceiling of one buffer", true, Connection::kBufferSize, RateLimiter::kUnlimited,
         Connection::kBufferSize, false},
        {"a budget of 20000", true, 0, 20000, 20000, true},
    };
    const std::string body = patternBytes(400000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(box.path("downloads/song.mp3").c_str());
        finished = false;
        start("/get/12/song.mp3");
        transfer->setCeiling(c.ceiling);
        ASSERT_TRUE(pollUntil([&] { return server->requestComplete(); }, [&] { step(); }));
        server->send(okHeader("Content-length:400000\r\n") + body);
        int64_t most = 0;
        ASSERT_TRUE(pollUntil([&] { return finished; },
                              [&] {
                                  // Let the server fill the socket before the tick.
                                  for (int i = 0; i < 8; ++i) server->pump();
                                  const int64_t before = transfer->receivedBytes();
                                  lastResult = transfer->poll(-1, c.more ? 0 : -1);
                                  if (c.more) transfer->receiveMore(c.budget);
                                  most = std::max(most, transfer->receivedBytes() - before);
                                  if (ended(lastResult)) finished = true;
                              }));
        EXPECT_EQ(status(), "Complete");
        EXPECT_LE(most, c.most);
        EXPECT_EQ(most > Connection::kBufferSize, c.beyondOneBuffer);
        EXPECT_TRUE(localFile() == body);
        transfer.reset();
    }
}

TEST_F(DownloadTransferTest, AFullDiskEndsAsCantWriteKeepingWhatWasWritten) {
    using Call = test::FaultyFileSystem::Call;
    struct Case {
        const char* what;
        Call call;
        const char* pathPart;
        int first;          // the first call of that kind to fail
        size_t writeLimit;  // bytes one write takes at most (0: as many as it is given)
        const char* status;
        std::optional<int64_t> kept;  // bytes in the file at the end; nullopt: no file
    };
    const std::vector<Case> cases = {
        {"the file cannot be created", Call::Open, "song.mp3", 1, 0, "Can't Write", std::nullopt},
        {"the third write call finds the disk full", Call::Write, "song.mp3", 3, 1024,
         "Can't Write", 2048},
        {"writes that take part of what they are given, then the disk is full", Call::Write,
         "song.mp3", 4, 700, "Can't Write", 2100},
        {"the first piece finds the disk full", Call::Write, "song.mp3", 1, 0, "Can't Write", 0},
        {"the record of created files cannot be saved", Call::Write, "tessorin.created", 1, 0,
         "Complete", 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FaultyFileSystem faulty;
        std::unique_ptr<Application> owned = builder().files(&faulty).create();
        Application& servent = *owned;
        ::unlink(box.path("downloads/song.mp3").c_str());
        faulty.fail(c.call, ENOSPC, c.pathPart, c.first, -1);
        if (c.writeLimit > 0) faulty.limitWrites(c.writeLimit, "song.mp3");
        server = std::make_unique<ScriptedHttpServer>();
        transfer = std::make_unique<DownloadTransfer>(downloadContext(servent),
                                                      dialLoopback(server->port()),
                                                      "/get/12/song.mp3", box.downloadDir(), true);
        servent.transfers().downloadList().clear();
        test::addDownloadRow(servent, "file", tagOf(transfer.get()));
        finished = false;
        answer(okHeader("Content-length:8000\r\n") + patternBytes(8000));
        runToEnd();
        EXPECT_EQ(servent.tables().downloads().table().cellText(0, 2), c.status);
        EXPECT_GT(faulty.failures(c.call), 0);
        // The reason is the failing call's, on the transfer and on its row.
        const int reason = std::string(c.status) == "Can't Write" ? ENOSPC : 0;
        EXPECT_EQ(transfer->writeError(), reason);
        EXPECT_EQ(servent.transfers().downloadList().at(0).writeError, reason);
        if (!c.kept) {
            EXPECT_FALSE(box.exists("downloads/song.mp3"));
            transfer.reset();
            continue;
        }
        EXPECT_EQ(localFile(), patternBytes(*c.kept));
        transfer.reset();
        if (*c.kept == 0 || *c.kept == 8000) continue;
        // The next attempt asks for the rest, from the last byte that reached the disk.
        transfer = std::make_unique<DownloadTransfer>(downloadContext(servent),
                                                      dialLoopback(server->port()),
                                                      "/get/12/song.mp3", box.downloadDir(), true);
        EXPECT_NE(transfer->request().find("Range: bytes=" + std::to_string(*c.kept) + "-\r\n"),
                  std::string::npos);
        transfer.reset();
    }
}

// Interrupted calls (EINTR) and writes that take only part of what they are given are made
// again until the whole piece is down: the file is the body byte for byte.
TEST_F(DownloadTransferTest, InterruptedAndShortWritesAreRetriedToTheLastByte) {
    using Call = test::FaultyFileSystem::Call;
    const std::string body = patternBytes(50000);
    // Every other call is interrupted before it does anything.
    for (Call call : {Call::Write, Call::Lock, Call::Open, Call::Status})
        files.fail(call, EINTR, "song.mp3", 1, -1, 2);
    files.limitWrites(333, "song.mp3");
    start("/get/12/song.mp3");
    answer(okHeader("Content-length:50000\r\n") + body);
    runToEnd();
    EXPECT_EQ(status(), "Complete");
    EXPECT_EQ(localFile(), body);
    EXPECT_GT(files.failures(Call::Write), 100);
    EXPECT_GT(files.failures(Call::Lock), 0);
}

// Two downloads of one name at the same time (the same result queued twice, or two servents
// offering the same name): the one that has the file writes it, the other ends as "Can't
// Write" without touching it, and once the first has ended the name can be written again.
TEST_F(DownloadTransferTest, TwoDownloadsNeverWriteOneFile) {
    struct Case {
        const char* what;
        std::optional<std::string> partial;
        std::string firstReply;
        std::string expectedFile;
    };
    const std::string whole = patternBytes(5000);
    const std::vector<Case> cases = {
        {"both fresh: the first to reach its body has the file", std::nullopt,
         okHeader("Content-length:5000\r\n") + whole, whole},
        {"a resumed file is held from the start", whole.substr(0, 1000),
         okHeader("Content-range: bytes=1000-4999/5000\r\n") + whole.substr(1000), whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(box.path("downloads/song.mp3").c_str());
        if (c.partial) writePartial("song.mp3", *c.partial);
        app.transfers().downloadList().clear();
        ScriptedHttpServer firstServer, secondServer;
        DownloadTransfer first(downloadContext(app), dialLoopback(firstServer.port()),
                               "/get/1/song.mp3", box.downloadDir(), true);
        DownloadTransfer second(downloadContext(app), dialLoopback(secondServer.port()),
                                "/get/2/song.mp3", box.downloadDir(), true);
        test::addDownloadRow(app, "song.mp3", tagOf(&first));
        test::addDownloadRow(app, "song.mp3", tagOf(&second));
        bool firstEnded = false, secondEnded = false;
        auto step = [&] {
            if (!firstEnded) firstEnded = ended(first.poll(-1));
            if (!secondEnded) secondEnded = ended(second.poll(-1));
            firstServer.pump();
            secondServer.pump();
        };
        // The first reaches its body, then the second gets a reply for the same name.
        ASSERT_TRUE(pollUntil([&] { return firstServer.requestComplete(); }, step));
        firstServer.send(c.firstReply.substr(0, c.firstReply.size() - 3000));
        ASSERT_TRUE(pollUntil([&] { return first.receivingBody(); }, step));
        if (!secondEnded) {
            ASSERT_TRUE(pollUntil([&] { return secondServer.requestComplete(); }, step));
            secondServer.send(okHeader("Content-length:5000\r\n") + patternBytes(5000, 77));
            secondServer.closeWhenSent();
        }
        ASSERT_TRUE(pollUntil([&] { return secondEnded; }, step));
        EXPECT_EQ(app.tables().downloads().table().cellText(0, 2), "Can't Write");
        // The other download holds the file's lock.
        EXPECT_EQ(second.writeError(), EWOULDBLOCK);

        firstServer.send(c.firstReply.substr(c.firstReply.size() - 3000));
        firstServer.closeWhenSent();
        ASSERT_TRUE(pollUntil([&] { return firstEnded; }, step));
        EXPECT_EQ(app.tables().downloads().table().cellText(1, 2), "Complete");
        EXPECT_TRUE(localFile() == c.expectedFile);
    }
    // Nothing holds the file any more: a new download of the name may write it.
    app.transfers().downloadList().clear();
    finished = false;
    start("/get/12/song.mp3");
    answer(okHeader("Content-length:3\r\n") + "abc");
    runToEnd();
    EXPECT_EQ(status(), "Complete");
    EXPECT_EQ(localFile(), "abc");
}

TEST_F(DownloadTransferTest, ProgressShowsPercentAndRateAtMostOncePerSecond) {
    writePartial("song.mp3", patternBytes(4096));
    start("/get/12/song.mp3");
    answer(okHeader("Content-range: bytes=4096-13999/14000\r\n") + patternBytes(1000, 4096), false);
    ASSERT_TRUE(pollUntil([&] { return transfer->receivedBytes() == 5096; }, [&] { step(); }));
    // The poll that ended the headers wrote the first progress text; no time had passed yet.
    EXPECT_EQ(status(), "36% (0.0 kB/s)");
    EXPECT_EQ(sizeText(), "14000");

    server->send(patternBytes(2500, 5096));
    ASSERT_TRUE(pollUntil([&] { return transfer->receivedBytes() == 7596; }, [&] { step(); }));
    EXPECT_EQ(status(), "36% (0.0 kB/s)");  // within the second: unchanged
    clock.advanceMs(1001);
    step();
    // 3500 bytes of this transfer in 1001 ms; the resumed 4096 bytes do not count for the rate.
    EXPECT_EQ(status(), "54% (3.5 kB/s)");
    // The record holds the numbers the text is written from.
    const TransferProgress& progress = app.transfers().downloadList().at(0).progress;
    EXPECT_EQ(progress.doneBytes, 7596);
    EXPECT_EQ(progress.totalBytes, 14000);
    EXPECT_EQ(progress.percent, 54);
    EXPECT_EQ(progress.bytesPerSecond, 3497);
    EXPECT_EQ(progress.secondsLeft, 2);  // 6404 bytes left at 3497 bytes a second
    clock.advanceMs(500);
    step();
    EXPECT_EQ(status(), "54% (3.5 kB/s)");
}

TEST_F(DownloadTransferTest, ProgressWithoutASizeShowsTheRateAlone) {
    start("/get/12/song.mp3");
    answer(okHeader("") + patternBytes(12345), false);
    ASSERT_TRUE(pollUntil([&] { return transfer->receivedBytes() == 12345; }, [&] { step(); }));
    clock.advanceMs(2000);
    step();
    EXPECT_EQ(status(), "6.2 kB/s");
    EXPECT_EQ(app.transfers().downloadList().at(0).progress.percent, std::nullopt);
    EXPECT_EQ(app.transfers().downloadList().at(0).progress.secondsLeft, std::nullopt);
    EXPECT_EQ(sizeText(), "0");
    server->closeWhenSent();
    runToEnd();
    EXPECT_EQ(status(), "Complete");
    EXPECT_EQ(sizeText(), "0");
}

TEST_F(DownloadTransferTest, ReplyThatNeverSendsAStatusLineKeepsWaiting) {
    start("/get/12/song.mp3");
    answer("HTTP 200 OK without any line end", false);
    for (int i = 0; i < 50; ++i) step();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(server->requestComplete());
    EXPECT_TRUE(transfer->awaitingReply());
    EXPECT_EQ(status(), "Connecting");
}

TEST_F(DownloadTransferTest, TenThousandHeaderLinesAreReadWithoutBlocking) {
    start("/get/12/song.mp3");
    std::string headers;
    for (int i = 0; i < 10000; ++i) headers += "X-Filler-" + std::to_string(i) + ": y\r\n";
    answer(okHeader(headers + "Content-length:4\r\n") + "data");
    runToEnd();
    EXPECT_EQ(status(), "Complete");
    EXPECT_EQ(localFile(), "data");
}

TEST_F(DownloadTransferTest, WithoutARowNothingIsWritten) {
    start("/get/12/song.mp3");
    app.transfers().downloadList().setTag(0, kRowEnded);
    answer(okHeader("Content-length:4\r\n") + "data");
    runToEnd();
    EXPECT_EQ(status(), "Connecting");
    EXPECT_EQ(localFile(), "data");
}

// A partial file beyond 2 GiB is resumed with its true decimal offset and total.
TEST_F(DownloadTransferTest, PartialFilesOverTwoGigabytesResume) {
    const int64_t partial = 3000000000;
    ASSERT_TRUE(test::makeSizedFile(box.path("downloads/song.mp3"), partial));
    ASSERT_TRUE(test::recordAsCreated(app, box.path("downloads/song.mp3")));
    start("/get/12/song.mp3");
    answer(okHeader("Content-range: bytes=3000000000-3000000099/3000000100\r\n") +
           patternBytes(100));
    runToEnd();
    EXPECT_NE(server->received().find("Range: bytes=3000000000-\r\n"), std::string::npos);
    EXPECT_EQ(status(), "Complete");
    EXPECT_EQ(sizeText(), "3000000100");
    struct stat info {};
    ASSERT_EQ(::stat(box.path("downloads/song.mp3").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 3000000100);
    int fd = ::open(box.path("downloads/song.mp3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char tail[100];
    EXPECT_EQ(::pread(fd, tail, sizeof tail, partial), 100);
    ::close(fd);
    EXPECT_EQ(std::string(tail, sizeof tail), patternBytes(100));
}

}  // namespace
}  // namespace tessorin
