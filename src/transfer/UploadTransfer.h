#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "transfer/UploadList.h"

namespace tessorin {

class Clock;
class Connection;
class SharedFileDatabase;

// Serves one HTTP request of another servent (a HEAD request gets the header alone): one shared
// file (or its tail from a requested offset), the 404 reply when the request names no shared file,
// or the refusal reply when it is no file request at all. Owns its connection; sets only the status
// of its own row of the uploads list (the row tagged with this object). User-interface thread only.
class UploadTransfer {
  public:
    enum class Outcome { Running, Complete, Error };

    // The longest requested name kept (name()); the rest of a longer one is dropped.
    static constexpr size_t kNameLimit = 259;

    // The fixed replies, byte for byte.
    static constexpr const char* kNotFoundReply =
        "HTTP 404\r\nContent-Type: text/html\r\n\r\n<B>404 NOT FOUND</B>\n";
    static constexpr const char* kRefusalReply =
        "HTTP 200 OK\r\nContent-Type: text/html\r\n\r\nThis isn't a web server, it's a Tessorin "
        "server.\n";

    // The same two replies for a client that asked in HTTP/1.1 (standard status line, length
    // and end of the connection), and the reply to a range that starts past the file's end.
    static constexpr const char* kNotFoundReplyStandard =
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 21\r\n"
        "Connection: close\r\n\r\n<B>404 NOT FOUND</B>\n";
    static constexpr const char* kRefusalReplyStandard =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 49\r\n"
        "Connection: close\r\n\r\nThis isn't a web server, it's a Tessorin server.\n";

    // The replies to a file request from an address that already holds its most waiting
    // connections: the status this servent's downloads read as busy, and for HTTP/1.1 the
    // standard one with the seconds after which to ask again.
    static constexpr const char* kBusyReply = "HTTP 569 Busy\r\n\r\n";
    static constexpr const char* kBusyReplyStandard =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    // Whether a request line asks in HTTP/1.1 (its last word), so that it reads only standard
    // replies.
    static bool asksStandard(const std::string& requestLine);

    // Takes ownership of `connection` (established; the request's header lines still wait in
    // it) and decides from `requestLine` (the first line, without its line end) which file, if
    // any, is served. The database is only asked here, for the indexed file's full path. The
    // file is opened and read through `files`, which must outlive the transfer.
    UploadTransfer(Clock& clock, UploadList& rows, std::unique_ptr<Connection> connection,
                   const std::string& requestLine, const SharedFileDatabase& database,
                   platform::FileSystem& files);
    // Closes the file and the connection.
    ~UploadTransfer();
    UploadTransfer(const UploadTransfer&) = delete;
    UploadTransfer& operator=(const UploadTransfer&) = delete;

    // Advances the exchange once; returns the connection's poll result (0 and 6: ended). Of
    // the file, at most `fileBudget` bytes go in this poll, and never more than the ceiling
    // allows in one tick (a negative budget: as much as the ceiling allows).
    int32_t poll(int32_t limit, int64_t fileBudget = -1);
    // Sends up to `budget` more bytes of the file, within what the ceiling leaves of this
    // tick (which began with the last poll), while the file's data is being sent: straight
    // from the file to the socket where the system can, else read and queued. Returns the
    // bytes that went; fewer than `budget` when the socket is full, the file is done or the
    // ceiling is reached.
    int64_t sendMore(int64_t budget);
    // The most file bytes sent in one tick; 0: no ceiling. kPieceSize unless set.
    void setCeiling(int32_t bytesPerTick) { ceiling_ = bytesPerTick < 0 ? 0 : bytesPerTick; }
    // Whether the file's data is being sent (not yet all of it): what sendMore serves.
    bool sendingFile() const {
        return stage_ == Stage::FileData && !endOfFile_ && outcome_ == Outcome::Running;
    }
    // Whether the file is sent straight from the file to the socket (false once the system
    // refused it for this file, and the bytes are read and queued instead).
    bool sendsDirectly() const { return sendDirect_; }
    // Sets the status of this transfer's row; nothing when no row carries this transfer.
    void updateRow(UploadStatus status);

    // The requested file name; empty unless the request was a "GET " of a "/get/" path.
    const std::string& name() const { return name_; }
    // The shared file served; empty when the reply is not a file.
    const std::string& localPath() const { return localPath_; }
    Connection* connection() const { return connection_.get(); }
    bool servesFile() const { return replyPos_ == -1; }
    bool isFileRequest() const { return isFileRequest_; }
    // The request's header lines are still being read (its empty line has not come).
    bool readingRequest() const { return stage_ == Stage::RequestHeaders; }
    Outcome outcome() const { return outcome_; }
    int64_t fileSize() const { return fileSize_; }
    int64_t rangeStart() const { return rangeStart_; }
    int64_t position() const { return position_; }
    // The request line named the version "HTTP/1.1": the replies are standard HTTP/1.1.
    bool standardReply() const { return standard_; }
    // The request was a HEAD: the reply is the header a GET would get, without its body.
    bool headOnly() const { return headOnly_; }

    // The most file bytes sent in one tick unless a ceiling is set: 4,096, about 200 kB/s at
    // the 20 ms tick.
    static constexpr int32_t kPieceSize = 4096;

  private:
    // How far serving a file has come (the fixed replies have no stages).
    enum class Stage {
        RequestHeaders,  // the request's header lines are read up to the empty line
        ReplyHeader,     // the reply header waits for room in the send buffer
        FileData,        // the file's bytes are sent
    };

    void parseRequest(const std::string& requestLine, const SharedFileDatabase& database,
                      platform::FileSystem& files);
    void sendFixedReply();
    void readRequestHeaders();
    void readStandardRange();
    std::string standardHeader();
    void sendHeader();
    // Sends up to `allowance` bytes of the file; returns how many went.
    int64_t sendFileData(int64_t allowance);
    // The same, read into the buffer and queued, for a file the system cannot send itself.
    int64_t readAndQueue(int64_t allowance);
    void showProgress();
    // Ends the exchange: the row shows Complete or Error, and the connection closes.
    void finish(Outcome outcome);

    Clock& clock_;
    UploadList& rows_;  // the list holding this transfer's row
    platform::File file_;
    int64_t rangeStart_ = 0;
    int64_t position_ = 0;
    int32_t replyPos_ = 0;
    Stage stage_ = Stage::RequestHeaders;
    int64_t fileSize_ = 0;
    Outcome outcome_ = Outcome::Running;
    uint32_t startTick_ = 0;
    uint32_t lastProgressTick_ = 0;
    bool isFileRequest_ = false;
    bool endOfFile_ = false;
    bool standard_ = false;
    bool sendDirect_ = true;  // the system sends the file itself until it refuses
    int32_t ceiling_ = kPieceSize;
    int64_t sentThisTick_ = 0;
    bool headOnly_ = false;  // a HEAD request: the reply ends with its header
    // HTTP/1.1 only: the range asked for, inclusive; rangeEnd_ -1 for "to the end", and
    // suffix_ for "the last N bytes" (N in rangeEnd_).
    bool hasRange_ = false;
    bool suffix_ = false;
    int64_t rangeEnd_ = -1;
    // Where sending stops (exclusive): the file's size, or the end of an HTTP/1.1 range.
    int64_t endPosition_ = 0;
    std::string name_;
    std::string localPath_;
    std::unique_ptr<Connection> connection_;
    std::string line_;
    // Where a file the system cannot send is read before it is queued: one send ring's worth.
    unsigned char buffer_[8192];
};

}  // namespace tessorin
