#include "transfer/DownloadTransfer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "net/Connection.h"
#include "platform/Clock.h"
#include "transfer/CreatedFiles.h"
#include "transfer/HttpText.h"
#include "transfer/PartMap.h"

namespace tessorin {

namespace {

constexpr int32_t kMaxLine = 512;
// The most bytes taken from the socket, and written to the file, by one call.
constexpr int32_t kPiece = 65536;
// The receive buffer asked for a download that reads more than one ring a tick.
constexpr int kLargeReceiveBuffer = 4 << 20;

// Takes the exclusive lock that a download holds on its local file for as long as the file is
// open, so that two downloads of the same name (the same result queued twice, or two servents
// offering one name) never write into one file. False only when another open file holds it;
// a file system without locks does not stop the download.
bool lockForWriting(platform::File& file) {
    return file.lock(false).error != EWOULDBLOCK;
}

// What a candidate name of the download directory holds.
enum class Place {
    Free,     // nothing: the name can be created
    Ours,     // a file this servent created for a download; opened (file) for appending
    Foreign,  // anything else: another name must be taken
    Busy,     // a file of ours that another download is writing now
    Broken,   // the directory cannot be looked at (missing, not a directory, no permission)
};

// Looks at `path` without following a symbolic link and without ever blocking (a FIFO there is
// never opened). For a file of ours, `file` is open for appending and locked, `size` its size;
// `error` says why a place is Busy or Broken.
Place examine(platform::FileSystem& files, CreatedFiles& created, const std::string& path,
              platform::File& file, int64_t& size, int& error) {
    platform::FileStatus status;
    platform::IoResult found = files.statusAt(-1, path.c_str(), false, status);
    if (!found.ok()) {
        error = found.error;
        return found.error == ENOENT ? Place::Free : Place::Broken;
    }
    if (status.type != platform::FileType::Regular) return Place::Foreign;
    platform::File opened;
    if (opened.open(files, path, platform::OpenMode::AppendExisting) != 0) return Place::Foreign;
    if (!opened.status(status).ok() || status.type != platform::FileType::Regular ||
        !created.owns(path, status.identity)) {
        return Place::Foreign;
    }
    if (!lockForWriting(opened)) {
        error = EWOULDBLOCK;
        return Place::Busy;
    }
    file = std::move(opened);
    size = status.size;
    return Place::Ours;
}

// Creates `path`, which must not exist, and records it as this servent's. 0, or the errno of
// the failure: EEXIST when something appeared there meanwhile.
int createRecorded(platform::FileSystem& files, CreatedFiles& created, const std::string& path,
                   platform::File& file) {
    platform::File fresh;
    if (int error = fresh.open(files, path, platform::OpenMode::AppendNew); error != 0)
        return error;
    platform::FileStatus status;
    if (!lockForWriting(fresh) || !fresh.status(status).ok()) {
        fresh.close();
        files.remove(path.c_str());
        return EIO;
    }
    // A record that cannot be saved keeps the file ours for this run; after a restart it counts
    // as another's and the download takes a new name, which is safe.
    created.add(path, status.identity);
    file = std::move(fresh);
    return 0;
}

std::string decimal(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

}  // namespace

DownloadTransfer::DownloadTransfer(const DownloadContext& context,
                                   std::unique_ptr<Connection> connection,
                                   const std::string& requestPath,
                                   const std::string& downloadDirectory, bool resume,
                                   int64_t announcedSize)
    : clock_(context.clock),
      rows_(context.rows),
      createdFiles_(context.createdFiles),
      maxOtherNames_(std::max<int32_t>(0, context.maxOtherNames)),
      files_(context.files),
      partMap_(context.partMap),
      connection_(std::move(connection)),
      announcedSize_(std::max<int64_t>(0, announcedSize)) {
    startTick_ = clock_.tickCount();
    line_.reserve(kMaxLine + 1);

    setLocalName(requestPath, downloadDirectory);
    if (name_.empty() || localPath_.size() > kMaxPathLength)
        failToWrite(name_.empty() ? EINVAL : ENAMETOOLONG);
    else if (choosePlace())
        continueInOrder(resume);
    request_ = downloadRequest(requestPath, resumeOffset_);
    resumeOffset_ = 0;
}

DownloadTransfer::DownloadTransfer(const DownloadContext& context,
                                   std::unique_ptr<Connection> pushed, SwarmSource source,
                                   const SourceSwarm::Settings& settings,
                                   const std::string& requestPath,
                                   const std::string& downloadDirectory, int64_t announcedSize)
    : clock_(context.clock),
      rows_(context.rows),
      createdFiles_(context.createdFiles),
      maxOtherNames_(std::max<int32_t>(0, context.maxOtherNames)),
      files_(context.files),
      partMap_(context.partMap),
      connection_(std::move(pushed)),
      announcedSize_(std::max<int64_t>(0, announcedSize)) {
    startTick_ = clock_.tickCount();
    line_.reserve(kMaxLine + 1);
    setLocalName(requestPath, downloadDirectory);
    if (name_.empty() || localPath_.size() > kMaxPathLength) {
        failToWrite(name_.empty() ? EINVAL : ENAMETOOLONG);
    } else if (choosePlace()) {
        if (heldInParts()) {
            // Only the stretches the map does not hold are asked for, this connection's first.
            pushedSource_ = source.rowSource;
            totalSize_ = announcedSize_;
            startSwarm({std::move(source)}, settings, context.resolver);
            if (swarm_) swarm_->adopt(0, std::move(connection_));
            return;
        }
        continueInOrder(true);
    }
    request_ = downloadRequest(requestPath, resumeOffset_);
    resumeOffset_ = 0;
}

void DownloadTransfer::setLocalName(const std::string& requestPath,
                                    const std::string& downloadDirectory) {
    // The local name is what follows the last separator of the request path, so the other
    // servent never chooses a directory part, nor a hidden or start-up file.
    name_ = safeLocalName(requestPath);
    bool needsSeparator = downloadDirectory.empty() || downloadDirectory.back() != '/';
    directoryPrefix_ = downloadDirectory + (needsSeparator ? "/" : "");
    localPath_ = directoryPrefix_ + name_;
}

void DownloadTransfer::continueInOrder(bool resume) {
    keepFirstStretch();
    if (!failed_ && file_.isOpen() && resume && partialSize_ > 0) {
        // A non-empty file of ours is continued; an empty one is written from its start.
        resumeOffset_ = partialSize_;
        rangeRequested_ = partialSize_;
    }
}

bool DownloadTransfer::heldInParts() {
    if (!partMap_ || announcedSize_ <= 0 || !file_.isOpen()) return false;
    platform::FileStatus status;
    return file_.status(status).ok() &&
           partMap_->held(localPath_, status.identity, announcedSize_).has_value();
}

DownloadTransfer::DownloadTransfer(const DownloadContext& context, std::vector<SwarmSource> sources,
                                   const SourceSwarm::Settings& settings,
                                   const std::string& requestPath,
                                   const std::string& downloadDirectory, int64_t announcedSize)
    : clock_(context.clock),
      rows_(context.rows),
      createdFiles_(context.createdFiles),
      maxOtherNames_(std::max<int32_t>(0, context.maxOtherNames)),
      files_(context.files),
      partMap_(context.partMap),
      announcedSize_(std::max<int64_t>(0, announcedSize)) {
    startTick_ = clock_.tickCount();
    totalSize_ = announcedSize_;
    setLocalName(requestPath, downloadDirectory);
    if (name_.empty() || localPath_.size() > kMaxPathLength || !choosePlace()) {
        fail(Failure::CannotWrite, DownloadStatus::CannotWrite);
        return;
    }
    startSwarm(std::move(sources), settings, context.resolver);
}

void DownloadTransfer::startSwarm(std::vector<SwarmSource> sources,
                                  const SourceSwarm::Settings& settings, HostResolver* resolver) {
    // The file is made now: parts land anywhere in it from the first byte that arrives.
    if (!file_.isOpen() && createRecorded(files_, createdFiles_, localPath_, file_) != 0) {
        fail(Failure::CannotWrite, DownloadStatus::CannotWrite);
        return;
    }
    platform::FileStatus status;
    platform::File writer;
    platform::FileStatus writerStatus;
    if (!file_.status(status).ok() ||
        writer.open(files_, localPath_, platform::OpenMode::ReadWriteExisting) != 0 ||
        !writer.status(writerStatus).ok() || !(writerStatus.identity == status.identity)) {
        fail(Failure::CannotWrite, DownloadStatus::CannotWrite);
        return;
    }
    // What the file holds: the stretches its map records, else as much of it as its length,
    // which a download from one source wrote in order. Never more than the announced size.
    std::vector<ByteRange> held;
    if (partMap_) {
        if (auto mapped = partMap_->held(localPath_, status.identity, announcedSize_))
            held = std::move(*mapped);
        else if (status.size > 0)
            held.push_back({0, std::min(status.size, announcedSize_)});
    }
    if (status.size > announcedSize_ && !file_.truncate(announcedSize_).ok()) {
        fail(Failure::CannotWrite, DownloadStatus::CannotWrite);
        return;
    }
    rateBase_ = 0;
    swarm_ = std::make_unique<SourceSwarm>(clock_, resolver, partMap_, std::move(sources),
                                           announcedSize_, settings);
    if (!swarm_->begin(localPath_, std::move(writer), status.identity, held))
        fail(Failure::CannotWrite, DownloadStatus::CannotWrite);
}

void DownloadTransfer::keepFirstStretch() {
    if (!partMap_ || !file_.isOpen()) return;
    platform::FileStatus status;
    if (!file_.status(status).ok()) return;
    std::optional<std::vector<ByteRange>> held = partMap_->held(localPath_, status.identity, -1);
    if (!held) return;
    const int64_t first = !held->empty() && held->front().begin == 0 ? held->front().end : 0;
    if (!file_.truncate(first).ok()) {
        fail(Failure::CannotWrite, DownloadStatus::CannotWrite);
        return;
    }
    partialSize_ = first;
    partMap_->forget(localPath_);
}

int32_t DownloadTransfer::pollSwarm(int64_t bodyBudget) {
    if (failed_) {
        showStatus(finalStatus());
        return 0;
    }
    const bool going = swarm_->poll(bodyBudget);
    const uint32_t now = clock_.tickCount();
    receivedBytes_ = swarm_->heldBytes();
    int row = rows_.findByTag(tagOf(this));
    if (row >= 0 && (now - lastProgressTick_ > 1000 || !going)) {
        lastProgressTick_ = now;
        std::vector<PartSource> shown;
        const std::vector<SwarmSourceView> views = swarm_->sources();
        for (const SwarmSourceView& view : views)
            shown.push_back({view.label, view.running, view.disagreed, view.bytesPerSecond});
        rows_.setPartSources(row, std::move(shown));
        // The row names a source in use: when its own stops, the first that still runs.
        const size_t named = rows_.at(row).source;
        const bool namedRuns = std::any_of(views.begin(), views.end(), [&](const auto& view) {
            return view.rowSource == named && view.running;
        });
        if (!namedRuns) {
            for (const SwarmSourceView& view : views) {
                if (view.running) {
                    rows_.useSource(row, view.rowSource);
                    break;
                }
            }
        }
        if (going) {
            rows_.setProgress(row, measureProgress(receivedBytes_, totalSize_, swarm_->movedBytes(),
                                                   now - startTick_));
        }
    }
    if (going) return Connection::PollConnectedIdle;
    if (swarm_->cannotWrite()) failure_ = Failure::CannotWrite;
    if (row >= 0 && !swarm_->complete() && !swarm_->cannotWrite() && !stopped_ && !abandoned_)
        askForPushFrom(row);
    finalShown_ = true;
    showStatus(finalStatus());
    return Connection::PollClosed;
}

void DownloadTransfer::askForPushFrom(int row) {
    // As a download from one source does with a source it could not reach: the holder may be
    // behind a firewall and can still connect to this servent. The first source never reached,
    // in the order the parts were asked in (the one the item named first), else one of the row's
    // sources that was never dialled (an address this servent cannot reach).
    if (pushedSource_) {
        // A holder that connected back is asked again while each of its connections brings a
        // part: the next gap comes by the next Push. One that brought none is not asked again.
        if (swarm_->finishedParts() == 0) return;
        rows_.useSource(row, *pushedSource_);
        pushWanted_ = true;
        return;
    }
    const std::vector<SwarmSourceView> views = swarm_->sources();
    std::optional<size_t> chosen;
    for (const SwarmSourceView& view : views) {
        if (!view.reached) {
            chosen = view.rowSource;
            break;
        }
    }
    const DownloadSources& known = rows_.at(row).sources;
    for (size_t i = 0; !chosen && i < known.size(); ++i) {
        const bool dialled = std::any_of(views.begin(), views.end(),
                                         [&](const auto& view) { return view.rowSource == i; });
        if (!dialled && known[i].location.valid) chosen = i;
    }
    if (!chosen) return;
    rows_.useSource(row, *chosen);
    pushWanted_ = true;
}

int DownloadTransfer::maxOtherNames() const {
    return maxOtherNames_;
}

bool DownloadTransfer::choosePlace() {
    const int limit = maxOtherNames();
    // Every name another's file: the system's word for it is "File exists".
    int error = EEXIST;
    for (int n = 0; n <= limit; ++n) {
        std::string path = directoryPrefix_ + numberedName(name_, n);
        if (path.size() > kMaxPathLength) {
            error = ENAMETOOLONG;
            break;
        }
        platform::File file;
        int64_t size = 0;
        Place place = examine(files_, createdFiles_, path, file, size, error);
        if (place == Place::Foreign) continue;
        if (place == Place::Busy || place == Place::Broken) break;
        localPath_ = path;
        if (place == Place::Ours) {
            file_ = std::move(file);
            partialSize_ = size;
        }
        return true;
    }
    failToWrite(error);
    return false;
}

DownloadTransfer::~DownloadTransfer() {
    closeFile();
}

void DownloadTransfer::closeFile() {
    file_.close();
}

void DownloadTransfer::updateRow(const std::string* size, DownloadStatus status) {
    int row = rows_.findByTag(tagOf(this));
    if (row < 0) return;
    // The size the hit announced stays in the row: it is what the next attempt must reach.
    if (size && announcedSize_ == 0) rows_.setSize(row, *size);
    rows_.setStatus(row, status);
}

void DownloadTransfer::fail(Failure kind, std::optional<DownloadStatus> status) {
    failure_ = kind;
    failed_ = true;
    if (status) showStatus(*status);
}

void DownloadTransfer::failToWrite(int error) {
    writeError_ = error;
    if (int row = rows_.findByTag(tagOf(this)); row >= 0) rows_.setWriteError(row, error);
    fail(Failure::CannotWrite, DownloadStatus::CannotWrite);
}

void DownloadTransfer::abandon() {
    abandoned_ = true;
    fail(Failure::None, std::nullopt);
}

void DownloadTransfer::stop() {
    stopped_ = true;
    if (swarm_) swarm_->abort();
    if (connection_) connection_->close(true);
}

bool DownloadTransfer::closedBeforeAnyByte() const {
    return !swarm_ && connection_ && connection_->established() &&
           connection_->receivedTotal() == 0 && !abandoned_ && !stopped_ &&
           failure_ == Failure::None;
}

DownloadStatus DownloadTransfer::finalStatus() const {
    switch (failure_) {
        case Failure::NotFound:
            return DownloadStatus::NotFound;
        case Failure::Busy:
            return DownloadStatus::Busy;
        case Failure::CannotWrite:
            return DownloadStatus::CannotWrite;
        case Failure::None:
            break;
    }
    if (swarm_)
        return swarm_->complete() && !abandoned_ ? DownloadStatus::Complete
               : pushWanted_                     ? DownloadStatus::Requesting
                                                 : DownloadStatus::Error;
    if (!connection_ || !connection_->established()) return DownloadStatus::Requesting;
    // A transfer that never reached the body has not got the file, whatever was announced.
    // Nor has one that holds fewer bytes than the hit announced, whatever the source claimed.
    bool incomplete = abandoned_ || stage_ < Stage::Body ||
                      (totalSize_ != 0 && receivedBytes_ < totalSize_) || shortOfAnnouncedSize();
    return incomplete ? DownloadStatus::Error : DownloadStatus::Complete;
}

int32_t DownloadTransfer::poll(int32_t limit, int64_t bodyBudget) {
    receivedThisTick_ = 0;
    if (swarm_) return pollSwarm(bodyBudget);
    if (!connection_) {
        showStatus(finalStatus());
        return 0;
    }
    int32_t result = connection_->poll(limit);
    if (failed_) {
        showStatus(finalStatus());
        return 0;
    }

    if (stage_ == Stage::SendRequest &&
        connection_->sendSpace() >= static_cast<int32_t>(request_.size())) {
        connection_->queueText(request_);
        stage_ = Stage::StatusLine;
    }

    if (stage_ == Stage::StatusLine && connection_->countLines() >= 1) {
        continuing_ = connection_->readLine(line_, kMaxLine) != 0;
        if (isSuccessStatusLine(line_)) {
            stage_ = Stage::Headers;
        } else {
            const bool busy =
                line_.find("569") != std::string::npos || line_.find(" 503") != std::string::npos;
            fail(busy ? Failure::Busy : Failure::NotFound, DownloadStatus::ErrorResponse);
        }
    }

    if (stage_ == Stage::Headers && !failed_) readHeaders();

    if (stage_ == Stage::Body && file_.isOpen() && !failed_) {
        receivedThisTick_ += receiveBody(bodyBudget < 0 ? INT64_MAX : bodyBudget, false);
        if (!failed_) showProgress();
    }

    if ((result == Connection::PollClosed || result == Connection::PollFailed) && !finalShown_) {
        showStatus(finalStatus());
        finalShown_ = true;
    }
    return result;
}

void DownloadTransfer::readHeaders() {
    while (stage_ == Stage::Headers && !failed_ && connection_->countLines() > 0) {
        // The empty line that ends the headers is followed by the file, whose first byte may
        // be a CR: after a bare LF it is not taken as the second half of a line end.
        bool endOfHeaders = !continuing_ && connection_->nextLineIsEmpty();
        bool cut = (endOfHeaders ? connection_->readLineBeforeData(line_, kMaxLine)
                                 : connection_->readLine(line_, kMaxLine)) != 0;
        bool continuation = continuing_;
        continuing_ = cut;
        // The rest of a line longer than 512 characters is neither a header nor the end of them.
        if (continuation) continue;

        if (line_.empty()) {
            startBody();
            return;
        }
        static constexpr std::string_view kLength = "Content-length:";
        static constexpr std::string_view kRange = "Content-range: bytes=";
        if (startsWithIgnoringAsciiCase(line_, kLength)) {
            size_t pos = line_.find_first_not_of(' ', kLength.size());
            resumeOffset_ = 0;
            // A negative length announces nothing usable: the body runs until the close.
            totalSize_ = std::max<int64_t>(
                0, readSignedNumber(line_, pos == std::string::npos ? line_.size() : pos));
            sizeHeader_ = SizeHeader::Length;
        } else if (startsWithIgnoringAsciiCase(line_, kRange)) {
            size_t pos = line_.find_first_not_of(' ', kRange.size());
            if (pos == std::string::npos) pos = line_.size();
            int64_t first = readSignedNumber(line_, pos);
            resumeOffset_ = std::max<int64_t>(0, first);
            rangeBackwards_ = false;
            // The dash looked for is the one after the first offset's digits.
            size_t digitsEnd = pos;
            readDigits(line_, digitsEnd);
            size_t dash = line_.find('-', digitsEnd);
            size_t last = dash == std::string::npos ? dash : line_.find_first_not_of(' ', dash + 1);
            // "bytes=N-" without a last offset is the rest of the file, of unknown size.
            if (dash == std::string::npos || last == std::string::npos ||
                !(std::isdigit(static_cast<unsigned char>(line_[last])) || line_[last] == '-' ||
                  line_[last] == '+')) {
                totalSize_ = 0;
            } else {
                int64_t last = readSignedNumber(line_, dash + 1);
                totalSize_ = std::max<int64_t>(0, last + 1);
                // "N-(N-1)" is the empty range of a file that is already whole.
                rangeBackwards_ = first < 0 || last + 1 < first;
            }
            rateBase_ = resumeOffset_;
            receivedBytes_ = resumeOffset_;
            sizeHeader_ = SizeHeader::Range;
        }
    }
}

bool DownloadTransfer::replyContinuesTheFile() const {
    if (rangeRequested_ > 0) {
        // A reply to a range request: either the range asked for, or the whole file with its
        // length (which starts the file again). A bare success, a range starting anywhere but
        // at the end of the partial file, or one ending before it starts, would cost the file
        // what it had or add bytes that were not asked for.
        // With a size from the hit, a whole file of another length, or shorter than what is
        // held, is not the file: the partial stays as it is.
        if (sizeHeader_ == SizeHeader::Length) {
            return announcedSize_ == 0 ||
                   (totalSize_ == announcedSize_ && totalSize_ >= rangeRequested_);
        }
        return sizeHeader_ == SizeHeader::Range && resumeOffset_ == rangeRequested_ &&
               !rangeBackwards_;
    }
    // Without a range asked for there is no partial file to continue.
    return resumeOffset_ == 0 && !(sizeHeader_ == SizeHeader::Range && rangeBackwards_);
}

void DownloadTransfer::startBody() {
    if (!replyContinuesTheFile()) {
        // The file stays as it was and the download can be resumed from it later.
        receivedBytes_ = rangeRequested_;
        rateBase_ = receivedBytes_;
        fail(Failure::None, DownloadStatus::Error);
        return;
    }
    if (resumeOffset_ == 0) {
        // The reply starts at byte 0, even after a range header that a later length header
        // cancelled: nothing of the partial file counts any more.
        receivedBytes_ = 0;
        rateBase_ = 0;
        if (file_.isOpen()) {
            if (platform::IoResult cut = file_.truncate(0); !cut.ok()) {
                failToWrite(cut.error);
                return;
            }
        }
    }

    // A name that was free when the transfer was made is created now; if something took it
    // meanwhile, the next free name (or a file of ours that nobody is writing) is used.
    for (int attempt = 0; !file_.isOpen() && attempt < 4; ++attempt) {
        int error = createRecorded(files_, createdFiles_, localPath_, file_);
        if (error == 0) break;
        if (error != EEXIST || !choosePlace()) {
            if (!failed_) failToWrite(error);
            return;
        }
        if (file_.isOpen()) {
            if (platform::IoResult cut = file_.truncate(0); !cut.ok()) {
                failToWrite(cut.error);
                return;
            }
        }
    }
    if (!file_.isOpen()) {
        // Something took every free name again and again while the body began.
        failToWrite(EEXIST);
        return;
    }
    stage_ = Stage::Body;
    // A download that may read more than one ring a tick finds that much waiting only when
    // the system holds it between ticks.
    if (ceiling_ == 0 || ceiling_ > Connection::kBufferSize)
        connection_->setReceiveBufferSize(kLargeReceiveBuffer);
    const std::string size = decimal(totalSize_);
    updateRow(&size, DownloadStatus::Downloading);
    startTick_ = clock_.tickCount();
}

int64_t DownloadTransfer::receiveMore(int64_t budget) {
    if (swarm_) {
        if (failed_ || budget <= 0) return 0;
        int64_t allowance = budget;
        if (ceiling_ > 0) allowance = std::min<int64_t>(allowance, ceiling_ - receivedThisTick_);
        const int64_t moved = allowance > 0 ? swarm_->receiveMore(allowance) : 0;
        receivedThisTick_ += moved;
        receivedBytes_ = swarm_->heldBytes();
        return moved;
    }
    if (stage_ != Stage::Body || !file_.isOpen() || failed_ || budget <= 0) return 0;
    int64_t allowance = budget;
    if (ceiling_ > 0) allowance = std::min<int64_t>(allowance, ceiling_ - receivedThisTick_);
    if (allowance <= 0) return 0;
    const int64_t moved = receiveBody(allowance, true);
    receivedThisTick_ += moved;
    if (!failed_) showProgress();
    return moved;
}

void DownloadTransfer::showProgress() {
    uint32_t now = clock_.tickCount();
    if (now - lastProgressTick_ <= 1000) return;
    lastProgressTick_ = now;
    int row = rows_.findByTag(tagOf(this));
    if (row >= 0)
        rows_.setProgress(row, measureProgress(receivedBytes_, totalSize_,
                                               receivedBytes_ - rateBase_, now - startTick_));
}

int64_t DownloadTransfer::receiveBody(int64_t budget, bool fromSocket) {
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(kPiece);
    int64_t moved = 0;
    bool drained = false;
    while (stage_ == Stage::Body) {
        if (totalSize_ != 0 && receivedBytes_ >= totalSize_) {
            const std::string size = decimal(receivedBytes_);
            connection_->close(false);
            if (shortOfAnnouncedSize()) {
                // The source claimed less than the hit announced: what came stays, to be
                // resumed from.
                updateRow(&size, DownloadStatus::Error);
                fail(Failure::None, std::nullopt);
                break;
            }
            updateRow(&size, DownloadStatus::Complete);
            stage_ = Stage::Done;
            break;
        }
        if (drained || moved >= budget) break;
        int64_t want = std::min<int64_t>(budget - moved, kPiece);
        // Bytes past the announced size are not part of the file.
        if (totalSize_ != 0) want = std::min<int64_t>(want, totalSize_ - receivedBytes_);
        if (!fromSocket) want = std::min<int64_t>(want, connection_->receivedCount());
        if (want <= 0) break;
        const int32_t got =
            fromSocket ? connection_->receiveInto(buffer_.get(), static_cast<int32_t>(want))
                       : connection_->readBytes(buffer_.get(), static_cast<int32_t>(want));
        if (got <= 0) break;
        // A write that fails (a full disk) keeps what was written before it: the file can be
        // resumed from there.
        if (platform::IoResult written = file_.write(buffer_.get(), static_cast<size_t>(got));
            !written.ok()) {
            failToWrite(written.error);
            break;
        }
        receivedBytes_ += got;
        moved += got;
        // The socket had no more for now: only whether the file is whole is left to see.
        if (got < want) drained = true;
    }
    return moved;
}

}  // namespace tessorin
