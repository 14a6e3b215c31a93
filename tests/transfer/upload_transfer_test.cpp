/*
 * Drives single uploads over loopback connections and compares what the client receives with the
 * exact bytes expected. begin() sends a request, takes its first line off the connection and
 * builds an UploadTransfer from it; step() or direct calls of poll() then move the upload and the
 * client by turns until the upload ends and the client sees the close. The fixture's file layer
 * can be told to fail chosen system calls, which shows how the upload falls back, tries again or
 * gives up. Tests that check the shown status read it from row 0 of the upload table, which
 * begin() sets up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "application/Application.h"
#include "net/Connection.h"
#include "share/SharedFileDatabase.h"
#include "support/FaultyFileSystem.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"
#include "support/ShareTree.h"
#include "support/TransferFixtures.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {
namespace {

using test::AcceptedPair;
using test::patternBytes;
using test::pollUntil;
using test::Sandbox;

bool ended(int32_t result) {
    return result == Connection::PollClosed || result == Connection::PollFailed;
}

// Header of the servent's own reply form, where the status line is HTTP 200 OK even for a range
// and there is no space after the colon of Content-type. sizeLine is the one line that varies, a
// Content-length or a Content-range, and goes in without its line end.
std::string fileHeader(const std::string& sizeLine) {
    return "HTTP 200 OK\r\nServer: Tessorin\r\nContent-type:application/binary\r\n" + sizeLine +
           "\r\n\r\n";
}

// A shared folder with a few files, indexed, and uploads served over accepted loopback
// connections whose client side the test drives.
class UploadTransferTest : public ::testing::Test {
  protected:
    // builder() runs here, before owned_ exists, and uses box, clock, random and files; this works
    // because those four are declared above owned_. The shared files are written before the
    // database is created and scanned, so that indexOf() finds them. secret.mp3 lies beside the
    // shared folder for the request that tries to climb out of it.
    UploadTransferTest() : clock(5000), owned_(builder().create()), app(*owned_) {
        box.writeFile("shared/Song.MP3", patternBytes(1000));
        box.writeFile("shared/My Song.mp3", "my song bytes");
        box.writeFile("shared/empty.mp3", "");
        box.makeDir("shared/deep/er");
        box.writeFile("shared/deep/er/tune.mp3", patternBytes(20000, 3));
        box.writeFile("secret.mp3", "outside the shared folder");
        database = std::make_unique<SharedFileDatabase>(box.sharedDir(), "mp3", clock);
        test::scanToEnd(*database, 50);
    }

    // A servent in the sandbox, not started, with the test's clock, random picks and files.
    test::ServentBuilder builder() {
        test::ServentBuilder b(box);
        // files goes in by address, so failures a test sets later reach the servent that was built
        // before.
        b.clock(clock).random(random).files(&files);
        return b;
    }

    // The file index of a shared file, by its name.
    int32_t indexOf(const std::string& name) const {
        // Matches the end of the path with case, which keeps Song.MP3 apart from My Song.mp3. The
        // position in the list is the number a request puts after /get/. A name that is not there
        // fails the test and gives -1.
        std::vector<std::string> paths = test::indexedPaths(*database);
        for (size_t i = 0; i < paths.size(); ++i) {
            if (paths[i].size() >= name.size() &&
                paths[i].compare(paths[i].size() - name.size(), name.size(), name) == 0) {
                return static_cast<int32_t>(i);
            }
        }
        ADD_FAILURE() << "not indexed: " << name;
        return -1;
    }

    // Sends the request over a fresh accepted connection and, once all of it has arrived, takes
    // its first line as the dispatcher does; the header lines stay waiting for the transfer.
    void begin(const std::string& request) {
        pair = test::makeAcceptedPair();
        ASSERT_TRUE(pair.client->write(request));
        Connection& connection = *pair.connection;
        // The whole request has to be in the connection's buffer before the line is read, so that
        // the result does not depend on how the bytes were split on the way.
        ASSERT_TRUE(pollUntil(
            [&] { return connection.receivedCount() == static_cast<int32_t>(request.size()); },
            [&] { connection.poll(-1); }));
        std::string line;
        connection.readLine(line, 512);
        // The connection moves into the upload, while pair keeps the client end for the test. The
        // constructor gets the request line and reads from it the name and the kind of request,
        // which tests check before the first poll.
        upload = std::make_unique<UploadTransfer>(app.clock(), app.transfers().uploadList(),
                                                  std::move(pair.connection), line, *database,
                                                  app.files());
        // Clearing the list first makes the new row number 0, which status() reads; the tag ties
        // the row to this upload.
        app.transfers().uploadList().clear();
        test::addUploadRow(app, upload->name(), tagOf(upload.get()));
        finished = false;
    }

    // One poll of the upload; once it has ended its socket is closed, as destroying it would.
    void step() {
        // An ended upload is not polled again, but step() still pumps the client, since bytes and
        // the close may reach it later. The object stays alive so that its outcome and status can
        // be read.
        if (!finished) finished = ended(upload->poll(-1));
        if (finished) upload->connection()->closeSocket();
        pair.client->pump();
    }

    // Serves until the upload has ended and the client has seen the close.
    void serveToEnd() {
        // Both conditions are needed: the upload may end while its last bytes are still on the way
        // to the client, and comparing then would be too early.
        ASSERT_TRUE(
            pollUntil([&] { return finished && pair.client->remoteClosed(); }, [&] { step(); }));
    }

    std::string status() const { return app.tables().uploads().table().cellText(0, 2); }

    // The order of the members matters. Those above owned_ are used to build it, and upload comes
    // after app, database and files, which it was given, so it is destroyed before them.
    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    // The system's files until a test makes a call fail.
    test::FaultyFileSystem files;
    std::unique_ptr<Application> owned_;
    Application& app;
    std::unique_ptr<SharedFileDatabase> database;
    AcceptedPair pair;
    std::unique_ptr<UploadTransfer> upload;
    bool finished = false;
};

TEST_F(UploadTransferTest, RepliesAreExactBytes) {
    const std::string song = std::to_string(indexOf("Song.MP3"));
    const std::string mine = std::to_string(indexOf("My Song.mp3"));
    const std::string empty = std::to_string(indexOf("empty.mp3"));
    const std::string tune = std::to_string(indexOf("tune.mp3"));
    const std::string file = patternBytes(1000);
    const std::string notFound = UploadTransfer::kNotFoundReply;
    const std::string refusal = UploadTransfer::kRefusalReply;
    struct Case {
        const char* what;
        std::string request;
        std::string reply;
        const char* status;
        // The name after decoding, with any directory parts kept; empty for the requests that get
        // the refusal.
        std::string name;
    };
    // In this form an open range with a start above 0 changes the reply; closed and suffix ranges
    // give the whole file. A start of 2000 in a file of 1000 bytes gives the header
    // bytes=2000-999/1000 and no body. X-Pad: and its space take 7 characters, so 505 more make a
    // line of exactly 512, while 693 more make 700, read as 512 and 188 with no empty piece
    // between. For %zz each letter counts as 'Z' - '0' = 42, and 16 * 42 + 42 = 714 keeps its low
    // byte, 202.
    const std::vector<Case> cases = {
        {"name compared without case",
         "GET /get/" + song + "/song.mp3 HTTP/1.0\r\nUser-Agent: x\r\n\r\n",
         fileHeader("Content-length:1000") + file, "Complete", "song.mp3"},
        {"escaped blank", "GET /get/" + mine + "/My%20Song.mp3 HTTP/1.0\r\n\r\n",
         fileHeader("Content-length:13") + "my song bytes", "Complete", "My Song.mp3"},
        {"lower-case method and version", "get /get/" + song + "/Song.MP3 http/1.1\r\n\r\n",
         fileHeader("Content-length:1000") + file, "Complete", "Song.MP3"},
        {"trailing directory parts", "GET /get/" + tune + "/deep/er/tune.mp3 HTTP/1.0\r\n\r\n",
         fileHeader("Content-length:20000") + patternBytes(20000, 3), "Complete",
         "deep/er/tune.mp3"},
        {"open range", "GET /get/" + song + "/Song.MP3 HTTP/1.0\r\nRange: bytes=100-\r\n\r\n",
         fileHeader("Content-range: bytes=100-999/1000") + file.substr(100), "Complete",
         "Song.MP3"},
        {"closed range serves the whole file",
         "GET /get/" + song + "/Song.MP3 HTTP/1.0\r\nRange: bytes=100-199\r\n\r\n",
         fileHeader("Content-length:1000") + file, "Complete", "Song.MP3"},
        {"range from 0", "GET /get/" + song + "/Song.MP3 HTTP/1.0\r\nrange: BYTES=0-\r\n\r\n",
         fileHeader("Content-length:1000") + file, "Complete", "Song.MP3"},
        {"suffix range serves the whole file",
         "GET /get/" + song + "/Song.MP3 HTTP/1.0\r\nRange: bytes=-500\r\n\r\n",
         fileHeader("Content-length:1000") + file, "Complete", "Song.MP3"},
        {"range past the end",
         "GET /get/" + song + "/Song.MP3 HTTP/1.0\r\nRange: bytes=2000-\r\n\r\n",
         fileHeader("Content-range: bytes=2000-999/1000"), "Complete", "Song.MP3"},
        {"empty file", "GET /get/" + empty + "/empty.mp3 HTTP/1.0\r\n\r\n",
         fileHeader("Content-length:0"), "Complete", "empty.mp3"},
        // A longer line comes in pieces of 512 characters, each a line of its own: the empty
        // piece after a line of exactly 512 ends the request, so a later range is not read.
        {"header line of exactly 512 characters ends the request",
         "GET /get/" + song + "/Song.MP3 HTTP/1.0\r\nX-Pad: " + std::string(505, 'p') +
             "\r\nRange: bytes=900-\r\n\r\n",
         fileHeader("Content-length:1000") + file, "Complete", "Song.MP3"},
        {"range after a header line of 700 characters",
         "GET /get/" + song + "/Song.MP3 HTTP/1.0\r\nX-Pad: " + std::string(693, 'p') +
             "\r\nRange: bytes=900-\r\n\r\n",
         fileHeader("Content-range: bytes=900-999/1000") + file.substr(900), "Complete",
         "Song.MP3"},
        {"path /", "GET / HTTP/1.0\r\n\r\n", refusal, "Error", ""},
        {"not a GET", "POST /get/" + song + "/Song.MP3 HTTP/1.0\r\n\r\n", refusal, "Error", ""},
        {"no version", "GET /get/" + song + "/Song.MP3\r\n\r\n", refusal, "Error", ""},
        {"wrong name for the index", "GET /get/" + song + "/other.mp3 HTTP/1.0\r\n\r\n", notFound,
         "Error", "other.mp3"},
        {"name that only resembles", "GET /get/" + song + "/ong.MP3 HTTP/1.0\r\n\r\n", notFound,
         "Error", "ong.MP3"},
        {"no index", "GET /get//Song.MP3 HTTP/1.0\r\n\r\n", notFound, "Error", "Song.MP3"},
        {"index outside the database", "GET /get/999/Song.MP3 HTTP/1.0\r\n\r\n", notFound, "Error",
         "Song.MP3"},
        {"index of twenty digits",
         "GET /get/" + std::string(20 - song.size(), '0') + song + "/Song.MP3 HTTP/1.0\r\n\r\n",
         fileHeader("Content-length:1000") + file, "Complete", "Song.MP3"},
        {"index that overflows", "GET /get/99999999999999999999/Song.MP3 HTTP/1.0\r\n\r\n",
         notFound, "Error", "Song.MP3"},
        {"parent directory in the name",
         "GET /get/" + song + "/../shared/Song.MP3 HTTP/1.0\r\n\r\n", notFound, "Error",
         "../shared/Song.MP3"},
        {"file outside the shared folder",
         "GET /get/" + song + "/../../secret.mp3 HTTP/1.0\r\n\r\n", notFound, "Error",
         "../../secret.mp3"},
        {"percent at the very end", "GET /get/" + song + "/Song.MP3% HTTP/1.0\r\n\r\n", notFound,
         "Error", "Song.MP3%"},
        {"percent with one character", "GET /get/" + song + "/Song.MP3%4 HTTP/1.0\r\n\r\n",
         notFound, "Error", "Song.MP3%4"},
        {"percent with letters outside hex", "GET /get/" + song + "/Song.MP3%zz HTTP/1.0\r\n\r\n",
         notFound, "Error",
         std::string("Song.MP3") + static_cast<char>((16 * ('Z' - '0') + ('Z' - '0')) & 0xFF)},
        {"escaped slash and letters", "GET %2fget%2F" + song + "/%53ong.mp3 HTTP/1.0\r\n\r\n",
         fileHeader("Content-length:1000") + file, "Complete", "Song.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(c.request);
        EXPECT_EQ(upload->name(), c.name);
        serveToEnd();
        EXPECT_EQ(pair.client->received().size(), c.reply.size());
        EXPECT_TRUE(pair.client->received() == c.reply);
        // A refusal that reached the client in full still shows as Error in the table; Complete is
        // for the requests that were served.
        EXPECT_EQ(status(), c.status);
    }
}

// Header of the HTTP/1.1 form. lines goes straight before Connection, so each line in it has to
// bring its own CRLF, unlike sizeLine in fileHeader.
std::string standardHeader(const std::string& status, const std::string& lines) {
    return "HTTP/1.1 " + status + "\r\nServer: Tessorin\r\n" + lines + "Connection: close\r\n\r\n";
}

// A request in HTTP/1.1 gets a standard reply; the servent's own HTTP/1.0 requests keep the
// replies above byte for byte.
TEST_F(UploadTransferTest, Http11RequestsGetStandardReplies) {
    const std::string song = std::to_string(indexOf("Song.MP3"));
    const std::string empty = std::to_string(indexOf("empty.mp3"));
    const std::string file = patternBytes(1000);
    // Stops after the Host line without the blank line, so that a case can add a Range header
    // before ending the request.
    const std::string get = "GET /get/" + song + "/Song.MP3 HTTP/1.1\r\nHost: x\r\n";
    const std::string whole = "Content-Type: application/binary\r\nAccept-Ranges: bytes\r\n";
    auto partial = [&](int first, int last) {
        return standardHeader("206 Partial Content",
                              whole + "Content-Range: bytes " + std::to_string(first) + "-" +
                                  std::to_string(last) + "/1000\r\nContent-Length: " +
                                  std::to_string(last - first + 1) + "\r\n") +
               file.substr(first, last - first + 1);
    };
    const std::string unsatisfiable =
        "HTTP/1.1 416 Range Not Satisfiable\r\nServer: Tessorin\r\nContent-Range: bytes "
        "*/1000\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string reply;
    };
    // For the 1000 byte file, an end beyond the file is cut to 999, so 990-5000 gives 10 bytes; a
    // suffix of 300 starts at 1000 - 300 = 700; one of 3000 is cut to the whole file but still
    // answered as 206. A start of 1000 or more, or a suffix of 0, leaves no byte to send and gives
    // 416. Ranges that are reversed, several or in other units are ignored and give 200.
    const std::vector<Case> cases = {
        {"whole file", get + "\r\n",
         standardHeader("200 OK", whole + "Content-Length: 1000\r\n") + file},
        {"open range", get + "Range: bytes=100-\r\n\r\n", partial(100, 999)},
        {"closed range", get + "range:bytes=100-199\r\n\r\n", partial(100, 199)},
        {"range ending past the end", get + "Range: bytes=990-5000\r\n\r\n", partial(990, 999)},
        {"suffix range", get + "Range: bytes=-300\r\n\r\n", partial(700, 999)},
        {"suffix longer than the file", get + "Range: bytes=-3000\r\n\r\n", partial(0, 999)},
        {"last byte", get + "Range: bytes=999-999\r\n\r\n", partial(999, 999)},
        {"range starting at the end", get + "Range: bytes=1000-\r\n\r\n", unsatisfiable},
        {"range starting past the end", get + "Range: bytes=2000-2100\r\n\r\n", unsatisfiable},
        {"empty suffix", get + "Range: bytes=-0\r\n\r\n", unsatisfiable},
        {"several ranges serve the whole file", get + "Range: bytes=0-1,5-9\r\n\r\n",
         standardHeader("200 OK", whole + "Content-Length: 1000\r\n") + file},
        {"reversed range serves the whole file", get + "Range: bytes=9-5\r\n\r\n",
         standardHeader("200 OK", whole + "Content-Length: 1000\r\n") + file},
        {"other units serve the whole file", get + "Range: items=1-2\r\n\r\n",
         standardHeader("200 OK", whole + "Content-Length: 1000\r\n") + file},
        {"empty file", "GET /get/" + empty + "/empty.mp3 HTTP/1.1\r\nHost: x\r\n\r\n",
         standardHeader("200 OK", whole + "Content-Length: 0\r\n")},
        {"not found", "GET /get/" + song + "/other.mp3 HTTP/1.1\r\nHost: x\r\n\r\n",
         UploadTransfer::kNotFoundReplyStandard},
        {"no file request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
         UploadTransfer::kRefusalReplyStandard},
        // Only the exact version counts; anything else keeps the servent's own forms.
        {"HTTP/1.0 with a closed range keeps the own form",
         "GET /get/" + song + "/Song.MP3 HTTP/1.0\r\nRange: bytes=100-199\r\n\r\n",
         fileHeader("Content-length:1000") + file},
        {"HTTP/1.11 keeps the own form",
         "GET /get/" + song + "/Song.MP3 HTTP/1.11\r\nRange: bytes=100-\r\n\r\n",
         fileHeader("Content-range: bytes=100-999/1000") + file.substr(100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(c.request);
        serveToEnd();
        EXPECT_EQ(pair.client->received().size(), c.reply.size());
        EXPECT_TRUE(pair.client->received() == c.reply);
    }
    // The fixed bodies are as long as their headers say.
    for (const char* reply :
         {UploadTransfer::kNotFoundReplyStandard, UploadTransfer::kRefusalReplyStandard}) {
        std::string text = reply;
        // The 4 skips the blank line that ends the header, and the 16 below skips the text
        // Content-Length: with its space, which leaves the digits up to the next CR.
        size_t body = text.find("\r\n\r\n") + 4;
        size_t at = text.find("Content-Length: ") + 16;
        EXPECT_EQ(std::to_string(text.size() - body), text.substr(at, text.find('\r', at) - at));
    }
}

// A HEAD request gets exactly the header its GET would get, in the same form, and no body.
TEST_F(UploadTransferTest, HeadRequestsGetTheHeaderAlone) {
    const std::string song = std::to_string(indexOf("Song.MP3"));
    auto headerOf = [](const std::string& reply) {
        return reply.substr(0, reply.find("\r\n\r\n") + 4);
    };
    const std::vector<std::string> requests = {
        "/get/" + song + "/Song.MP3 HTTP/1.1\r\nHost: x",
        "/get/" + song + "/Song.MP3 HTTP/1.1\r\nRange: bytes=100-199",
        "/get/" + song + "/Song.MP3 HTTP/1.1\r\nRange: bytes=5000-",
        "/get/" + song + "/Song.MP3 HTTP/1.0\r\nRange: bytes=100-",
        "/get/" + song + "/Song.MP3 HTTP/1.0",
        "/get/" + song + "/other.mp3 HTTP/1.1",
        "/get/" + song + "/other.mp3 HTTP/1.0",
        "/ HTTP/1.1",
        "/ HTTP/1.0",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        begin("GET " + request + "\r\n\r\n");
        serveToEnd();
        // Both results are copied now, because the next begin() replaces the pair and the upload
        // they come from.
        const std::string get = pair.client->received();
        const bool served = upload->servesFile();
        begin("HEAD " + request + "\r\n\r\n");
        EXPECT_TRUE(upload->headOnly());
        serveToEnd();
        EXPECT_EQ(pair.client->received(), headerOf(get));
        // A HEAD for a file counts as served just like its GET, although no byte of the file goes
        // out.
        EXPECT_EQ(upload->servesFile(), served);
        if (served) {
            EXPECT_EQ(status(), "Complete");
        }
    }
}

// Request lines of every length up to 2000 bytes: each gets a fixed reply or the file, and the
// connection is closed afterwards.
TEST_F(UploadTransferTest, RequestLinesOfAnyLengthGetADefinedReply) {
    const std::string song = std::to_string(indexOf("Song.MP3"));
    const std::string notFound = UploadTransfer::kNotFoundReply;
    const std::string refusal = UploadTransfer::kRefusalReply;
    for (size_t length : {1u, 3u, 4u, 5u, 9u, 100u, 511u, 512u, 513u, 1018u, 1023u, 1500u, 2000u}) {
        SCOPED_TRACE(length);
        // The percent signs make a name that is no shared file, and cutting the text also gives
        // broken starts: 1 leaves G, 4 leaves GET and its blank, 9 leaves GET /get/ with no index.
        // From 512 on the cut below makes the lines equal.
        std::string line = "GET /get/" + song + "/" + std::string(2000, '%');
        line.resize(length);
        std::string requestLine = line.substr(0, 512);  // the dispatcher reads at most 512
        pair = test::makeAcceptedPair();
        // Built without begin(), so that a line cut at 512 still gets its version at the end. No
        // table row is added, so status() is not used here.
        upload = std::make_unique<UploadTransfer>(
            app.clock(), app.transfers().uploadList(), std::move(pair.connection),
            requestLine + " HTTP/1.0", *database, app.files());
        ASSERT_TRUE(pair.client->write("\r\n\r\n"));
        finished = false;
        serveToEnd();
        const std::string& got = pair.client->received();
        EXPECT_TRUE(got == notFound || got == refusal) << got.substr(0, 40);
    }
}

// The file bytes each poll sends, under each ceiling and budget, sent straight from the file
// or read and queued: 4,096 a tick unless told otherwise, the header and the first piece in
// the same poll.
TEST_F(UploadTransferTest, EachPollSendsWhatTheCeilingAndBudgetAllow) {
    using Call = test::FaultyFileSystem::Call;
    struct Case {
        const char* what;
        std::optional<int32_t> ceiling;  // none: the transfer's own
        int64_t budget;                  // per poll; -1: the ceiling's
        std::vector<int64_t> positions;  // after each poll
    };
    // With 4096 a poll, 20000 bytes take four full pieces up to 16384 and a last one of 3616. The
    // smaller of ceiling and budget decides, and a ceiling of 0 leaves the budget, or the socket
    // if there is none. Two of the lists stop before the end and let serveToEnd() send the rest.
    const std::vector<Case> cases = {
        {"default: 4096 a tick", std::nullopt, -1, {4096, 8192, 12288, 16384, 20000}},
        {"a ceiling of 1000", 1000, -1, {1000, 2000, 3000}},
        {"lifted: all the socket takes", 0, -1, {20000}},
        {"a budget below the ceiling", std::nullopt, 1500, {1500, 3000}},
        {"lifted, with a budget", 0, 7000, {7000, 14000, 20000}},
    };
    for (bool direct : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (direct ? ", sent directly" : ", read and queued"));
            files.clear();
            // Refusing the first SendTo and those after it makes the upload read the file and
            // queue the bytes instead.
            if (!direct) files.fail(Call::SendTo, EINVAL, "tune.mp3", 1, -1);
            begin("GET /get/" + std::to_string(indexOf("tune.mp3")) + "/tune.mp3 HTTP/1.0\r\n\r\n");
            if (c.ceiling) upload->setCeiling(*c.ceiling);
            for (int64_t expected : c.positions) {
                upload->poll(-1, c.budget);
                // False after the first poll already: the request has been read to its end and the
                // first piece sent in that one call.
                EXPECT_FALSE(upload->readingRequest());
                EXPECT_EQ(upload->position(), expected);
                pair.client->pump();
            }
            EXPECT_EQ(upload->sendsDirectly(), direct);
            serveToEnd();
            EXPECT_TRUE(pair.client->received() ==
                        fileHeader("Content-length:20000") + patternBytes(20000, 3));
            upload.reset();
        }
    }
}

// The reply's bytes are the same whether the system sends the file itself, refuses from the
// start, or refuses half way (a file system without it), for whole files, the ranges a resume
// asks for and the ranges of HTTP/1.1, at the default ceiling and lifted.
TEST_F(UploadTransferTest, FileBytesAreTheSameSentDirectlyOrReadAndQueued) {
    using Call = test::FaultyFileSystem::Call;
    const std::string tune = std::to_string(indexOf("tune.mp3"));
    const std::string file = patternBytes(20000, 3);
    const std::string get = "GET /get/" + tune + "/tune.mp3 ";
    struct Case {
        const char* what;
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"whole file", get + "HTTP/1.0\r\n\r\n", fileHeader("Content-length:20000") + file},
        {"resume from 7000", get + "HTTP/1.0\r\nRange: bytes=7000-\r\n\r\n",
         fileHeader("Content-range: bytes=7000-19999/20000") + file.substr(7000)},
        {"resume at the last byte", get + "HTTP/1.0\r\nRange: bytes=19999-\r\n\r\n",
         fileHeader("Content-range: bytes=19999-19999/20000") + file.substr(19999)},
        {"HTTP/1.1 closed range", get + "HTTP/1.1\r\nRange: bytes=5000-13191\r\n\r\n",
         standardHeader("206 Partial Content",
                        "Content-Type: application/binary\r\nAccept-Ranges: bytes\r\n"
                        "Content-Range: bytes 5000-13191/20000\r\nContent-Length: 8192\r\n") +
             file.substr(5000, 8192)},
        {"HTTP/1.1 suffix", get + "HTTP/1.1\r\nRange: bytes=-9000\r\n\r\n",
         standardHeader("206 Partial Content",
                        "Content-Type: application/binary\r\nAccept-Ranges: bytes\r\n"
                        "Content-Range: bytes 11000-19999/20000\r\nContent-Length: 9000\r\n") +
             file.substr(11000)},
    };
    struct Path {
        const char* what;
        int refusedFrom;  // the first sendfile refused; 0: none
        bool directAtEnd;
    };
    const Path paths[] = {{"sent directly", 0, true},
                          {"refused from the start", 1, false},
                          {"refused half way", 2, false}};
    for (int32_t ceiling : {UploadTransfer::kPieceSize, 0}) {
        for (const Path& path : paths) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", " + path.what + ", ceiling " +
                             std::to_string(ceiling));
                files.clear();
                if (path.refusedFrom > 0)
                    files.fail(Call::SendTo, ENOSYS, "tune.mp3", path.refusedFrom, -1);
                begin(c.request);
                upload->setCeiling(ceiling);
                // A small budget per poll, so that "half way" comes before the end.
                int polls = 0;
                // Like serveToEnd(), but the first two polls get 1000 bytes each. In the half way
                // runs the first sendfile moves up to 1000 bytes and the second is refused, so the
                // upload has to go on from there by reading, without losing or repeating a byte.
                ASSERT_TRUE(pollUntil([&] { return finished && pair.client->remoteClosed(); },
                                      [&] {
                                          if (!finished)
                                              finished =
                                                  ended(upload->poll(-1, polls++ < 2 ? 1000 : -1));
                                          if (finished) upload->connection()->closeSocket();
                                          pair.client->pump();
                                      }));
                EXPECT_EQ(status(), "Complete");
                EXPECT_EQ(pair.client->received().size(), c.reply.size());
                EXPECT_TRUE(pair.client->received() == c.reply);
                // The size of the body. A second sendfile comes only when the first did not send
                // everything, so a reply of one byte does not meet the half way refusal; bodies
                // over 2000 bytes outlast the two small polls and are sure to.
                if (c.reply.size() - c.reply.find("\r\n\r\n") - 4 > 2000) {
                    EXPECT_EQ(upload->sendsDirectly(), path.directAtEnd);
                }
                upload.reset();
            }
        }
    }
}

TEST_F(UploadTransferTest, ProgressIsShownAtMostOncePerSecond) {
    begin("GET /get/" + std::to_string(indexOf("tune.mp3")) +
          "/tune.mp3 HTTP/1.0\r\nRange: bytes=4000-\r\n\r\n");
    upload->poll(-1);
    EXPECT_EQ(status(),
              "Connecting");  // the poll that starts sending is not a second after creation
    pair.client->pump();
    // The poll after this sits exactly on the limit, and the one after the next millisecond just
    // past it, which pins the comparison as more than 1000 ms.
    clock.advanceMs(1000);
    upload->poll(-1);
    EXPECT_EQ(status(), "Connecting");  // exactly one second is not more than one
    clock.advanceMs(1);
    pair.client->pump();
    upload->poll(-1);
    // Three pieces after the range start: 12288 bytes in 1001 ms; position 16288 of 20000.
    EXPECT_EQ(upload->position(), 16288);
    // 16288 * 100 / 20000 is 81.4, shown as 81, and counts the bytes before the range. The rate
    // counts just the bytes sent here: 12288 in 1.001 s are 12276 a second, with 1000 bytes to the
    // kB.
    EXPECT_EQ(status(), "81% (12.3 kB/s)");
    serveToEnd();
    EXPECT_EQ(status(), "Complete");
}

TEST_F(UploadTransferTest, ClientClosingHalfWayEndsWithError) {
    // The usual 20000 bytes would be gone after the five steps below, as 5 * 4096 is 20480; with
    // 2000000 the upload is still sending when the client closes.
    box.writeFile("shared/deep/er/tune.mp3", patternBytes(2000000));
    database->rescan(box.sharedDir());
    test::scanToEnd(*database, 50);
    begin("GET /get/" + std::to_string(indexOf("tune.mp3")) + "/tune.mp3 HTTP/1.0\r\n\r\n");
    for (int i = 0; i < 5; ++i) step();
    pair.client->closeNow();
    // step() is not used any more, as it pumps the client, which is closed by now.
    ASSERT_TRUE(pollUntil([&] { return finished; },
                          [&] {
                              if (!finished) finished = ended(upload->poll(-1));
                          }));
    EXPECT_EQ(status(), "Error");
    EXPECT_EQ(upload->outcome(), UploadTransfer::Outcome::Error);
}

TEST_F(UploadTransferTest, FilesChangedAfterTheScanAreNotServed) {
    // The index is looked up while the file is still there, and the database is not scanned again,
    // so the request names an entry whose file has gone or changed its kind.
    const std::string request =
        "GET /get/" + std::to_string(indexOf("Song.MP3")) + "/Song.MP3 HTTP/1.0\r\n\r\n";
    const std::string notFound = UploadTransfer::kNotFoundReply;
    ::unlink(box.path("shared/Song.MP3").c_str());
    begin(request);
    serveToEnd();
    EXPECT_EQ(pair.client->received(), notFound);

    // A FIFO in the place of the file is never opened for reading: the request gets its
    // answer at once instead of hanging on a writer that never comes.
    ASSERT_EQ(::mkfifo(box.path("shared/Song.MP3").c_str(), 0600), 0);
    begin(request);
    serveToEnd();
    EXPECT_EQ(pair.client->received(), notFound);
    EXPECT_FALSE(upload->servesFile());

    ::unlink(box.path("shared/Song.MP3").c_str());
    ::mkdir(box.path("shared/Song.MP3").c_str(), 0700);
    // Now a directory has the name. The system lets a directory be opened for reading, so a
    // successful open alone would not show that there is a file to serve.
    begin(request);
    serveToEnd();
    EXPECT_EQ(pair.client->received(), notFound);
}

TEST_F(UploadTransferTest, ServesOnlyTheAnnouncedLength) {
    const std::string request =
        "GET /get/" + std::to_string(indexOf("Song.MP3")) + "/Song.MP3 HTTP/1.0\r\n\r\n";
    // Nothing has been polled yet when the file grows, so the length must have been fixed when the
    // upload was constructed.
    begin(request);
    // The file grows after the request found it 1000 bytes long.
    box.writeFile("shared/Song.MP3", patternBytes(1000) + std::string(5000, 'x'));
    serveToEnd();
    EXPECT_EQ(pair.client->received(), fileHeader("Content-length:1000") + patternBytes(1000));
    EXPECT_EQ(status(), "Complete");
}

// What the system says while a shared file is read: an interrupted call (EINTR) is made again
// and the reply is the file byte for byte; a read or seek that fails ends the upload "Error"
// with no byte sent that is not the file's.
TEST_F(UploadTransferTest, FailedReadsEndWithErrorAndInterruptedOnesAreMadeAgain) {
    using Call = test::FaultyFileSystem::Call;
    struct Case {
        const char* what;
        Call call;
        int error;
        // The number of the first call that fails, counted from 1; period is the distance to the
        // next one, so 1 and 2 hit calls 1, 3, 5.
        int first;
        int period;
        const char* range;  // the Range header sent, if any
        const char* status;
        int64_t sentFrom;  // the reply carries the file from here ...
        int64_t sentTo;    // ... to here
    };
    // With 4096 bytes a call, two good calls before the failing third leave 8192 bytes with the
    // client. When the seek fails the client still gets the range header, but no byte of the file,
    // so sentFrom and sentTo are both 7000.
    const std::vector<Case> cases = {
        {"every other sendfile is interrupted", Call::SendTo, EINTR, 1, 2, "", "Complete", 0,
         20000},
        {"the third sendfile fails", Call::SendTo, EIO, 3, 1, "", "Error", 0, 8192},
        {"every other read is interrupted", Call::Read, EINTR, 1, 2, "", "Complete", 0, 20000},
        {"open, status and seek interrupted", Call::Seek, EINTR, 1, 2, "Range: bytes=7000-\r\n",
         "Complete", 7000, 20000},
        {"the third read fails", Call::Read, EIO, 3, 1, "", "Error", 0, 8192},
        {"the seek to the range fails", Call::Seek, EIO, 1, 1, "Range: bytes=7000-\r\n", "Error",
         7000, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files.clear();
        // EINTR keeps coming back (-1), so each repeated call must get through between two
        // interruptions; a real error is set once, and that must be enough to end the upload.
        files.fail(c.call, c.error, "tune.mp3", c.first, c.error == EINTR ? -1 : 1, c.period);
        // Reads serve a file the system does not send itself.
        if (c.call == Call::Read) files.fail(Call::SendTo, EINVAL, "tune.mp3", 1, -1);
        if (c.call == Call::Seek && c.error == EINTR) {
            files.fail(Call::Open, EINTR, "tune.mp3");
            files.fail(Call::Status, EINTR, "tune.mp3");
        }
        // Compared after the run to prove that the failure was really met; without it a case would
        // also pass if the call were not made.
        int failedBefore = files.failures(c.call);
        begin("GET /get/" + std::to_string(indexOf("tune.mp3")) + "/tune.mp3 HTTP/1.0\r\n" +
              c.range + "\r\n");
        serveToEnd();
        EXPECT_EQ(status(), c.status);
        EXPECT_GT(files.failures(c.call), failedBefore);
        std::string header = c.sentFrom == 0 ? fileHeader("Content-length:20000")
                                             : fileHeader("Content-range: bytes=7000-19999/20000");
        const std::string expected =
            header + patternBytes(20000, 3).substr(static_cast<size_t>(c.sentFrom),
                                                   static_cast<size_t>(c.sentTo - c.sentFrom));
        EXPECT_EQ(pair.client->received().size(), expected.size());
        EXPECT_TRUE(pair.client->received() == expected);
        upload.reset();
    }
}

TEST_F(UploadTransferTest, FileCutShortWhileServedEndsWithError) {
    begin("GET /get/" + std::to_string(indexOf("tune.mp3")) + "/tune.mp3 HTTP/1.0\r\n\r\n");
    upload->poll(-1);
    ASSERT_EQ(upload->position(), 4096);
    // The cut at 5000 lies past the 4096 bytes already sent, so 904 more can follow before the
    // file runs out ahead of its announced 20000.
    ASSERT_EQ(::truncate(box.path("shared/deep/er/tune.mp3").c_str(), 5000), 0);
    serveToEnd();
    EXPECT_EQ(status(), "Error");
    EXPECT_EQ(pair.client->received(), fileHeader("Content-length:20000") + patternBytes(5000, 3));
}

TEST_F(UploadTransferTest, FixedReplyWaitsForRoomAndIgnoresTheHeaders) {
    // The 404 reply is queued without reading the request's headers, even when they never end.
    begin("GET /get/999/x.mp3 HTTP/1.0\r\nUser-Agent: y\r\nno end of the request yet");
    serveToEnd();
    EXPECT_EQ(pair.client->received(), UploadTransfer::kNotFoundReply);
    // True for the form of the request, though index 999 has no file to serve.
    EXPECT_TRUE(upload->isFileRequest());
}

// Files from 2 GiB up to 4 GiB - 1 are served with their true decimal sizes and offsets.
TEST_F(UploadTransferTest, FilesOverTwoGigabytesKeepTheirDecimalSizes) {
    // 3221225472 is above 2147483647, the largest signed 32-bit number, and below 4294967296, so a
    // size kept as int32_t would show as a negative number.
    const int64_t size = 3221225472;  // 3 GiB, sparse
    ASSERT_TRUE(test::makeSizedFile(box.path("shared/big.mp3"), size));
    database->rescan(box.sharedDir());
    test::scanToEnd(*database, 50);
    const std::string request =
        "GET /get/" + std::to_string(indexOf("big.mp3")) + "/big.mp3 HTTP/1.0\r\n";

    // Asks for the last 3221225472 - 3221225000 = 472 bytes, which read as zeros because the file
    // is sparse.
    begin(request + "Range: bytes=3221225000-\r\n\r\n");
    serveToEnd();
    EXPECT_EQ(pair.client->received(),
              fileHeader("Content-range: bytes=3221225000-3221225471/3221225472") +
                  std::string(472, '\0'));
    EXPECT_EQ(status(), "Complete");

    begin(request + "\r\n");
    const std::string header = fileHeader("Content-length:3221225472");
    // Stops at the header, since the whole file at 4096 bytes a poll would take 786432 polls. The
    // first piece comes with the header, so more may have arrived and just the front is compared.
    ASSERT_TRUE(pollUntil([&] { return pair.client->received().size() >= header.size(); },
                          [&] { step(); }));
    EXPECT_EQ(pair.client->received().substr(0, header.size()), header);
}

}  // namespace
}  // namespace tessorin
