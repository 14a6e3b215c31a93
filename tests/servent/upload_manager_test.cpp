/*
 * Drives uploads over real loopback connections and checks what their starts and ends leave behind
 * in the transfer list, the table rows, the counters and the bytes sent. The fixture starts a
 * whole servent, queues uploads with addUpload and moves them on with tick, while pumping the
 * client ends where a reply has to be read. The last test leaves the application out: it calls
 * startUpload and serviceUploads directly on a small mediator that records each notification. In
 * both setups a row is tied to its transfer by a tag, which becomes 0 once the upload has ended
 * and its row stays.
 */
#include <gtest/gtest.h>

#include "application/Application.h"
#include "net/Connection.h"
#include "servent/Events.h"
#include "servent/Settings.h"
#include "servent/Transfers.h"
#include "servent/UploadManager.h"
#include "share/SharedFileDatabase.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"
#include "support/ShareTree.h"
#include "support/TransferFixtures.h"
#include "transfer/UploadTransfer.h"

namespace tessorin {
namespace {

using test::patternBytes;
using test::pollUntil;
using test::Sandbox;

// A started servent that does not listen, sharing one small and one large file; uploads are
// handed to it over accepted loopback connections as the dispatcher hands them.
class UploadManagerTest : public ::testing::Test {
  protected:
    void startServent(const std::string& extraIni) {
        test::ServentBuilder builder(box);
        app = builder.settings("extlist=mp3\n" + extraIni)
                  .share("small.mp3", patternBytes(3000))
                  .share("large.mp3", patternBytes(3000000))
                  .clock(clock)
                  .random(random)
                  .start();
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_EQ(builder.startResult(), 0);
        // The index must be complete before a request is built, because indexOf looks file numbers
        // up in it.
        test::scanToEnd(*app->database(), 50);
    }

    // Gives the position a file got in the scan, which the request path has to carry, or -1 when
    // it is not indexed. The leading slash makes the whole file name match, so "small.mp3" would
    // not find "/xsmall.mp3".
    int32_t indexOf(const std::string& name) {
        std::vector<std::string> paths = test::indexedPaths(*app->database());
        for (size_t i = 0; i < paths.size(); ++i) {
            if (paths[i].ends_with("/" + name)) return static_cast<int32_t>(i);
        }
        return -1;
    }

    // One upload as the dispatcher creates it: the first line taken, a row at the top when the
    // request named a file, the transfer appended to the uploads.
    UploadTransfer* addUpload(const std::string& request) {
        test::AcceptedPair pair = test::makeAcceptedPair();
        EXPECT_TRUE(pair.client->write(request));
        // The reference stays usable after pair.connection is moved from, since the move hands
        // over the pointer and leaves the Connection object where it is.
        Connection& connection = *pair.connection;
        EXPECT_TRUE(pollUntil(
            [&] { return connection.receivedCount() == static_cast<int32_t>(request.size()); },
            [&] { connection.poll(-1); }));
        std::string line;
        // Only the request line is taken here; the header lines after it stay in the connection
        // for the transfer to read.
        connection.readLine(line, 512);
        auto upload = std::make_unique<UploadTransfer>(app->clock(), app->transfers().uploadList(),
                                                       std::move(pair.connection), line,
                                                       *app->database(), app->files());
        UploadTransfer* raw = app->transfers().addUpload(std::move(upload));
        if (!raw->name().empty()) {
            test::addUploadRow(*app, raw->name(), tagOf(raw), "127.0.0.1");
        }
        // Keeping the client holds its end of the connection open. Clients are stored in call
        // order, so clients[n] belongs to the n-th addUpload, counted from 0.
        clients.push_back(std::move(pair.client));
        return raw;
    }

    // The default end supplies the blank line that finishes the headers. Passing an empty end
    // leaves them unfinished, so the transfer goes on waiting for more.
    std::string request(const std::string& name, const std::string& end = "\r\n") {
        return "GET /get/" + std::to_string(indexOf(name)) + "/" + name +
               " HTTP/1.0\r\nUser-Agent: t\r\n" + end;
    }

    // The transfer's address serves as the row tag, so this finds a row only while the row still
    // carries it; the tag is 0 after the upload has ended.
    int rowOf(UploadTransfer* upload) const {
        return app->tables().uploads().table().findRowByTag(reinterpret_cast<RowTag>(upload));
    }

    // Members are destroyed in reverse order, so the clients go first, then the servent, and only
    // then the random source, clock and sandbox it was built on.
    Sandbox box;
    ManualClock clock;
    ScriptedRandom random;
    std::unique_ptr<Application> app;
    std::vector<std::unique_ptr<test::LoopbackClient>> clients;
};

TEST_F(UploadManagerTest, EndedUploadsLeaveTheirRowsAsAutoClearSays) {
    for (bool autoClear : {false, true}) {
        SCOPED_TRACE(autoClear);
        // The second round needs a new servent to read the other setting, and an empty client list
        // so that clients[0] is again the upload of small.mp3.
        app.reset();
        clients.clear();
        startServent(autoClear ? "autoclearul=1\n" : "");
        addUpload(request("small.mp3"));  // served whole
        // The index is a valid one but the name does not belong to it, so the request is refused.
        // It still names a file and therefore gets a row.
        addUpload("GET /get/" + std::to_string(indexOf("small.mp3")) +
                  "/nope.mp3 HTTP/1.0\r\n\r\n");  // 404
        addUpload("GET / HTTP/1.0\r\n\r\n");      // no file named: no row
        ASSERT_EQ(app->tables().uploads().table().rowCount(), 2);
        // Both ends run on this thread, so each round must step the servent and also drain the
        // clients; otherwise one side could wait on the other.
        ASSERT_TRUE(pollUntil([&] { return app->transfers().uploads().empty(); },
                              [&] {
                                  app->tick();
                                  for (auto& client : clients) client->pump();
                              }));
        if (autoClear) {
            EXPECT_EQ(app->tables().uploads().table().rowCount(), 0);
        } else {
            ASSERT_EQ(app->tables().uploads().table().rowCount(), 2);
            // New rows go in at the top, so the later request, nope.mp3, is row 0 and small.mp3 is
            // row 1.
            EXPECT_EQ(app->tables().uploads().table().cellText(0, 0), "nope.mp3");
            EXPECT_EQ(app->tables().uploads().table().cellText(0, 2), "Error");
            EXPECT_EQ(app->tables().uploads().table().cellText(1, 0), "small.mp3");
            EXPECT_EQ(app->tables().uploads().table().cellText(1, 2), "Complete");
            EXPECT_EQ(app->tables().uploads().table().rowTag(0), 0);
            EXPECT_EQ(app->tables().uploads().table().rowTag(1), 0);
        }
        // Matching the end of the reply shows that the length is the last header and that nothing
        // follows the 3000 bytes.
        EXPECT_TRUE(
            clients[0]->received().ends_with("Content-length:3000\r\n\r\n" + patternBytes(3000)));
        EXPECT_EQ(app->fields().connectionCounts.text(),
                  "0 tessorinNet\r\n0 uploads\r\n0 downloads\r\n");
    }
}

TEST_F(UploadManagerTest, TwoUploadsEndingInOneStepAreBothRemovedInOrder) {
    startServent("");
    // Requests whose header lines never end keep their transfers waiting until the client goes.
    UploadTransfer* first = addUpload(request("small.mp3", ""));
    UploadTransfer* keptA = addUpload(request("large.mp3", ""));
    UploadTransfer* second = addUpload(request("small.mp3", ""));
    UploadTransfer* keptB = addUpload(request("large.mp3", ""));
    // This step shows that unfinished headers do not end an upload: all four must still be listed
    // before any client closes.
    app->tick();
    ASSERT_EQ(app->transfers().uploads().size(), 4u);

    clients[0]->closeNow();
    clients[2]->closeNow();
    // Wait until both closes are visible on the servent's side, then settle them in one step.
    ASSERT_TRUE(pollUntil(
        [&] {
            return first->connection()->state() == Connection::Closed &&
                   second->connection()->state() == Connection::Closed;
        },
        [&] {
            // The connections are polled directly because app->tick() could settle one upload
            // before the other's close has arrived, and the two would no longer end in the same
            // step.
            first->connection()->poll(-1);
            second->connection()->poll(-1);
        }));
    // The rows are looked up before the step, which sets their tags to 0. With each row added at
    // the top, the four uploads sit in rows 3, 2, 1 and 0, so first is in row 3 and second in row
    // 1. Auto clear is off, so these positions hold afterwards.
    int rowFirst = rowOf(first), rowSecond = rowOf(second);
    app->tick();
    // Entries 0 and 2 of four go in one pass; the survivors must move up to 0 and 1 without being
    // skipped or swapped.
    ASSERT_EQ(app->transfers().uploads().size(), 2u);
    EXPECT_EQ(app->transfers().uploads().at(0), keptA);
    EXPECT_EQ(app->transfers().uploads().at(1), keptB);
    EXPECT_EQ(app->tables().uploads().table().rowTag(rowFirst), 0);
    EXPECT_EQ(app->tables().uploads().table().rowTag(rowSecond), 0);
    EXPECT_EQ(app->tables().uploads().table().cellText(rowFirst, 2), "Error");
    EXPECT_EQ(app->tables().uploads().table().cellText(rowSecond, 2), "Error");
    EXPECT_GE(rowOf(keptA), 0);
    EXPECT_GE(rowOf(keptB), 0);
    EXPECT_EQ(app->fields().connectionCounts.text(),
              "0 tessorinNet\r\n2 uploads\r\n0 downloads\r\n");
}

TEST_F(UploadManagerTest, KilledUploadEndsWithErrorAtTheNextStep) {
    startServent("autoclearul=1\n");
    // The 3,000,000-byte file and a client that is never pumped keep this upload running past the
    // first step, so there is something left to kill.
    UploadTransfer* upload = addUpload(request("large.mp3"));
    app->tick();
    ASSERT_EQ(app->transfers().uploads().size(), 1u);
    // Closing the connection does not take the transfer off the list; the next tick notices the
    // close and removes it. The pointer must not be used after that tick.
    upload->connection()->close(true);  // what "Kill selected" does
    app->tick();
    EXPECT_TRUE(app->transfers().uploads().empty());
    // With auto clear on, an upload that was cut short loses its row just as a completed one does.
    EXPECT_EQ(app->tables().uploads().table().rowCount(), 0);
}

// The upload service alone, over a mediator of the test's own: every start and end it reports is
// recorded call by call, where a whole servent shows only the last text of its counters.
class UploadsOnly : public UploadMediator {
  public:
    explicit UploadsOnly(const std::string& sharedDir)
        : database_(sharedDir, "mp3", clock_, &files_) {}

    Transfers& transfers() override { return transfers_; }
    ServentEvents& events() const override { return events_; }
    Clock& clock() const override { return clock_; }
    Settings& settings() override { return settings_; }  // never opened: the defaults
    SharedFileDatabase* database() const override { return &database_; }
    platform::FileSystem& files() const override { return files_; }
    // Every call is kept, even when the count passed is None, so a repeated or missing
    // notification shows up as a different list.
    void transfersChanged(TransferCount count) override { changes.push_back(count); }

    struct Told : ServentEvents {
        void uploadStarted(const std::string& name, const std::string&) override {
            started.push_back(name);
        }
        void uploadEnded(const std::string& name, const std::string&, bool complete,
                         int64_t bytes) override {
            // Folds name, outcome and byte count into one string, such as "a.mp3 complete 3000",
            // so a whole ending compares at once.
            ended.push_back(name + (complete ? " complete " : " cut ") + std::to_string(bytes));
        }
        std::vector<std::string> started, ended;
    };

    // The clock and file system are declared before the database because its constructor is given
    // both. They are mutable because the const accessors above return non-const references to
    // them.
    mutable ManualClock clock_;
    mutable platform::SystemFileSystem files_;
    mutable SharedFileDatabase database_;
    mutable Told events_;
    Transfers transfers_;
    Settings settings_;
    std::vector<TransferCount> changes;
};

// A GET is counted once when it starts and changes the counts once more when it ends; a HEAD
// is answered but neither counted nor shown nor reported, and still changes the counts twice.
TEST(UploadStep, EachStartAndEndIsToldOnceAndAHeadIsNeitherCountedNorShown) {
    Sandbox box;
    box.writeFile("shared/a.mp3", patternBytes(3000));
    UploadsOnly servent(box.sharedDir());
    test::scanToEnd(servent.database_, 50);
    // With exactly one file shared, a.mp3 has index 0, which the request paths below rely on.
    ASSERT_EQ(servent.database_.fileCount(), 1);

    struct Case {
        const char* request;
        // The value expected in the first transfersChanged call, made when the upload starts.
        TransferCount counted;
        int rows;
        std::vector<std::string> started, ended;
    };
    const Case cases[] = {
        {"GET /get/0/a.mp3 HTTP/1.0\r\n\r\n",
         TransferCount::Upload,
         1,
         {"a.mp3"},
         {"a.mp3 complete 3000"}},
        {"HEAD /get/0/a.mp3 HTTP/1.0\r\n\r\n", TransferCount::None, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // One servent serves both cases, so the records are emptied first. The row left by the GET
        // has to go too, or the HEAD would find one row where it expects none.
        servent.changes.clear();
        servent.events_.started.clear();
        servent.events_.ended.clear();
        servent.transfers_.uploadList().clear();
        test::AcceptedPair pair = test::makeAcceptedPair();
        const std::string request = c.request;
        ASSERT_TRUE(pair.client->write(request));
        Connection& connection = *pair.connection;
        ASSERT_TRUE(pollUntil(
            [&] { return connection.receivedCount() == static_cast<int32_t>(request.size()); },
            [&] { connection.poll(-1); }));
        std::string line;
        connection.readLine(line, 512);
        startUpload(servent, std::move(pair.connection), line);
        // Checked before any servicing, so the start notification must come from startUpload
        // itself.
        EXPECT_EQ(servent.changes, std::vector<TransferCount>{c.counted});
        EXPECT_EQ(servent.transfers_.uploadList().size(), c.rows);
        EXPECT_EQ(servent.events_.started, c.started);

        ASSERT_TRUE(pollUntil([&] { return servent.transfers_.uploads().empty(); },
                              [&] {
                                  serviceUploads(servent);
                                  pair.client->pump();
                              }));
        // The end is reported as None in both cases: the GET gives Upload then None, the HEAD None
        // twice.
        EXPECT_EQ(servent.changes, (std::vector<TransferCount>{c.counted, TransferCount::None}));
        EXPECT_EQ(servent.events_.ended, c.ended);
        // The row stays (auto clear is off) and no longer names a transfer.
        ASSERT_EQ(servent.transfers_.uploadList().size(), c.rows);
        if (c.rows > 0) {
            EXPECT_EQ(servent.transfers_.uploadList().at(0).tag, 0u);
        }
    }
}

}  // namespace
}  // namespace tessorin
