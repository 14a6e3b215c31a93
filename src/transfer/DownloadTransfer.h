#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "transfer/DownloadList.h"
#include "transfer/SourceSwarm.h"

namespace tessorin {

class Clock;
class CreatedFiles;
class DownloadList;
class HostResolver;
class PartMap;

// What a download uses of its servent; the four objects must outlive the transfer.
struct DownloadContext {
    Clock& clock;
    DownloadList& rows;           // the downloads list: the transfer writes only its own row
    CreatedFiles& createdFiles;   // the files downloads may write into
    int32_t maxOtherNames;        // numbered names tried when the name belongs to another file
    platform::FileSystem& files;  // where the local file is looked at, created and written
    // Which stretches of files fetched in parts are held; none: no download from several
    // sources, and partial files are taken as their length says.
    PartMap* partMap = nullptr;
    HostResolver* resolver = nullptr;  // for the connections of a download in parts
};
class Connection;

// One HTTP/1.0 download of one file into the download directory, resuming a partial file that
// is already there. The transfer owns its connection from creation on and sets only the size
// and the status of its own row of the downloads list (the row tagged with this object).
// Created, polled and destroyed on the user-interface thread only.
class DownloadTransfer {
  public:
    // Reasons for a failure; they choose the final status.
    enum class Failure { None, NotFound, Busy, CannotWrite };

    // Takes ownership of `connection` (outgoing and not yet polled, or already established by a
    // pushed servent). `requestPath` is "/get/<index>/<name>"; the local file is the part after
    // its last '/' or '\' inside `downloadDirectory`. With `resume` a non-empty partial file is
    // continued with a Range request. `announcedSize` is the size the search hit gave (0: none):
    // when given, the download is "Complete" only with that many bytes, whatever length the
    // source claims, and a whole-file reply to a resume must have that length. Nothing is sent
    // before the first poll.
    DownloadTransfer(const DownloadContext& context, std::unique_ptr<Connection> connection,
                     const std::string& requestPath, const std::string& downloadDirectory,
                     bool resume, int64_t announcedSize = 0);
    // A download of the file of `announcedSize` bytes (not 0) in parts from several sources at
    // once (see SourceSwarm); the local file is chosen from `requestPath` as above, and what it
    // holds (the part map's stretches, else its length) is not fetched again. Nothing is sent
    // before the first poll; connection() is null.
    DownloadTransfer(const DownloadContext& context, std::vector<SwarmSource> sources,
                     const SourceSwarm::Settings& settings, const std::string& requestPath,
                     const std::string& downloadDirectory, int64_t announcedSize);
    // A download over `pushed`, the connection a holder made back after a Push (`source`: that
    // holder, as the row names it). A file a download in parts left (one the part map holds)
    // goes on in parts from what the map says is held: only its gaps are asked for, the first
    // over this connection, each checked against the bytes before it; the next gap waits for
    // the next Push, asked for while each connection brings a part. Any other file is continued
    // as the first constructor does with `resume`.
    DownloadTransfer(const DownloadContext& context, std::unique_ptr<Connection> pushed,
                     SwarmSource source, const SourceSwarm::Settings& settings,
                     const std::string& requestPath, const std::string& downloadDirectory,
                     int64_t announcedSize);
    // Closes the file and the connection.
    ~DownloadTransfer();
    DownloadTransfer(const DownloadTransfer&) = delete;
    DownloadTransfer& operator=(const DownloadTransfer&) = delete;

    // Advances the exchange once. Returns the connection's poll result, or 0 once the transfer
    // has failed; 0 and 6 mean the transfer has ended and may be destroyed. Of the body, the
    // poll writes at most `bodyBudget` bytes (negative: what the connection's receive buffer
    // holds, one buffer a tick).
    int32_t poll(int32_t limit, int64_t bodyBudget = -1);
    // Receives and writes up to `budget` more bytes of the body, within what the ceiling
    // leaves of this tick (which began with the last poll): the waiting ones, then straight
    // from the socket into the transfer's buffer and on into the file. Returns the bytes
    // written; fewer than `budget` when the socket has no more now, the file is whole or the
    // ceiling is reached.
    int64_t receiveMore(int64_t budget);
    // The most body bytes written in one tick by receiveMore; 0: no ceiling (the default).
    void setCeiling(int32_t bytesPerTick) { ceiling_ = bytesPerTick < 0 ? 0 : bytesPerTick; }

    // The status the row is left with when the transfer ends: Complete, Error, Requesting,
    // NotFound, Busy or CannotWrite.
    DownloadStatus finalStatus() const;
    // Ends the transfer at its next poll with "Error", as when the connection closes early:
    // the bytes that arrived stay in the file, so a later attempt resumes from there. For a
    // source that has stopped sending.
    void abandon();
    // The user's Abort: the connection closes now and the transfer ends at its next poll; the
    // download does not go on with another source.
    void stop();
    bool stopped() const { return stopped_; }
    // The download fetches parts from several sources; null for a download from one.
    const SourceSwarm* swarm() const { return swarm_.get(); }

    Connection* connection() const { return connection_.get(); }
    const std::string& request() const { return request_; }
    const std::string& localPath() const { return localPath_; }
    // The request went out and the reply's body has not begun: the status line or its
    // headers are awaited.
    bool awaitingReply() const { return stage_ == Stage::StatusLine || stage_ == Stage::Headers; }
    // The reply's body is being written into the local file.
    bool receivingBody() const { return stage_ == Stage::Body; }
    int64_t totalSize() const { return totalSize_; }
    int64_t receivedBytes() const { return receivedBytes_; }
    bool failed() const { return failed_; }
    // The source accepted the connection and closed it without sending a byte (a holder
    // that had no room for one more): worth asking again later.
    bool closedBeforeAnyByte() const;
    Failure failure() const { return failure_; }
    // Why the file could not be written, as the failing call said (an errno: ENOSPC for a
    // full disk, EACCES, ENOTDIR, EEXIST when every name is another's file, EWOULDBLOCK when
    // another download writes it); 0 unless the failure is CannotWrite.
    int writeError() const { return writeError_; }
    // Bytes received by this attempt (without a resumed part) and when its body began.
    int64_t attemptBytes() const { return receivedBytes_ - rateBase_; }
    uint32_t attemptStartTick() const { return startTick_; }

    // The longest local path kept; a longer one cannot be written.
    static constexpr size_t kMaxPathLength = 511;

  private:
    enum class SizeHeader { None, Length, Range };
    // How far the exchange has come; each poll moves it forward, never back.
    enum class Stage {
        SendRequest,  // the request waits for room in the connection's send buffer
        StatusLine,   // the request is queued; the reply's status line is awaited
        Headers,      // a success status line came; its headers are read
        Body,         // the headers ended and the file is being written
        Done,         // every announced byte arrived; the connection is being closed
    };

    // Sets this transfer's row: its size when given, and its status; nothing when no row
    // carries this transfer.
    void updateRow(const std::string* size, DownloadStatus status);
    void showStatus(DownloadStatus status) { updateRow(nullptr, status); }
    // Fails the transfer; the row shows `status` until the final status replaces it (none:
    // the row is left as it is).
    void fail(Failure kind, std::optional<DownloadStatus> status);
    // Fails the transfer as "Can't Write" for `error`, which the row keeps beside its status.
    void failToWrite(int error);
    int writeError_ = 0;
    bool abandoned_ = false;
    bool stopped_ = false;
    int maxOtherNames() const;
    // Picks the local file: the name or the first of its numbered forms that is either a file
    // this servent created (opened, locked, partialSize_ set) or free (created when the body
    // begins). False, with the transfer failed as "Can't Write", when none is usable.
    bool choosePlace();
    // Whether the reply's size headers fit the request: see startBody.
    bool replyContinuesTheFile() const;
    // Fewer bytes than the hit announced are held.
    bool shortOfAnnouncedSize() const {
        return announcedSize_ > 0 && receivedBytes_ < announcedSize_;
    }
    void readHeaders();
    // The empty line after the headers: settles the file and starts the body.
    void startBody();
    // Writes up to `budget` body bytes, taken from the socket itself with `fromSocket`, else
    // only those waiting in the connection; returns how many.
    int64_t receiveBody(int64_t budget, bool fromSocket);
    void showProgress();
    void closeFile();
    // A file of ours that a download in parts left: keeps only what it holds from its first
    // byte on, so that a download from one source goes on from its end.
    void keepFirstStretch();
    void setLocalName(const std::string& requestPath, const std::string& downloadDirectory);
    // The place chosen, a download from one source: the file of ours is continued from its
    // end (`resume`), else written from its start.
    void continueInOrder(bool resume);
    // The place chosen is a file of ours that the part map holds for the announced size.
    bool heldInParts();
    // The place chosen: the download goes on in parts from what the file holds.
    void startSwarm(std::vector<SwarmSource> sources, const SourceSwarm::Settings& settings,
                    HostResolver* resolver);
    int32_t pollSwarm(int64_t bodyBudget);
    // A download in parts whose every source failed: names on `row` the source to ask for a
    // Push, when one was never reached, and ends as "Requesting" so that the Push is sent.
    void askForPushFrom(int row);
    bool pushWanted_ = false;
    // The row's source that connected back, for a download in parts over a pushed connection.
    std::optional<size_t> pushedSource_;

    Clock& clock_;
    DownloadList& rows_;  // the list holding this transfer's row
    CreatedFiles& createdFiles_;
    int32_t maxOtherNames_;
    platform::FileSystem& files_;
    PartMap* partMap_;
    std::unique_ptr<SourceSwarm> swarm_;
    platform::File file_;
    std::unique_ptr<Connection> connection_;
    std::string request_;
    std::string localPath_;
    uint32_t startTick_ = 0;
    int64_t totalSize_ = 0;
    int64_t announcedSize_ = 0;  // the hit's size; 0 when it gave none
    int64_t receivedBytes_ = 0;
    Stage stage_ = Stage::SendRequest;
    int64_t resumeOffset_ = 0;
    bool failed_ = false;
    bool finalShown_ = false;
    Failure failure_ = Failure::None;
    int64_t rateBase_ = 0;
    uint32_t lastProgressTick_ = 0;
    // Size of the file of ours kept open for appending.
    int64_t partialSize_ = 0;
    // The offset a Range header asked for (the partial file's size); 0 when none was sent.
    int64_t rangeRequested_ = 0;
    // The last size header of the reply, and whether its range ended before it started.
    SizeHeader sizeHeader_ = SizeHeader::None;
    bool rangeBackwards_ = false;
    std::string name_;
    std::string directoryPrefix_;
    // The last line read was cut at 512 characters: the next piece is its continuation.
    bool continuing_ = false;
    std::string line_;
    // Where the body passes on its way to the file: made once, when the body begins.
    std::unique_ptr<unsigned char[]> buffer_;
    int32_t ceiling_ = 0;
    int64_t receivedThisTick_ = 0;
};

}  // namespace tessorin
