#include "transfer/DownloadTransfer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/Application.h"
#include "net/Connection.h"
#include "transfer/HttpText.h"

namespace tessorin {

namespace {

constexpr int32_t kMaxLine = 512;
constexpr int32_t kPiece = 1024;

// Takes the exclusive lock that a download holds on its local file for as long as the file is
// open, so that two downloads of the same name (the same result queued twice, or two servents
// offering one name) never write into one file. False only when another open file holds it;
// a file system without locks does not stop the download.
bool lockForWriting(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Opens an existing partial file for appending without ever blocking (a FIFO in its place is
// refused). Returns the descriptor, -1 when there is no such file, -2 when something is there
// that cannot be appended to (a directory, a FIFO, no write permission, another download
// writing it).
int openPartial(const std::string& path, int64_t& size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? -1 : -2;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !lockForWriting(fd)) {
        ::close(fd);
        return -2;
    }
    size = static_cast<int64_t>(info.st_size);
    return fd;
}

// Creates the file anew (an existing one is emptied); -1 when that is not possible, when what
// stands there is not a regular file, or when another download is writing it (its bytes are
// left alone: the file is emptied only once the lock is held).
int createFresh(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !lockForWriting(fd) ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const unsigned char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// The request path as it goes on the request line. The serving side decodes every '%' escape
// of the path, so a '%' of the name itself is sent as "%25" (a name such as "100% Pure.mp3"
// would otherwise come back as another name and never be found); control characters, which
// would end or break the request line, go escaped too. Everything else is sent as it is.
std::string escapedRequestPath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        auto u = static_cast<unsigned char>(c);
        if (c == '%' || u < 0x20 || u == 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string decimal(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

}  // namespace

DownloadTransfer::DownloadTransfer(Application& app, std::unique_ptr<Connection> connection,
                                   const std::string& requestPath,
                                   const std::string& downloadDirectory, bool resume)
    : app_(app), connection_(std::move(connection)) {
    startTick_ = app_.clock.tickCount();
    line_.reserve(kMaxLine + 1);

    // The local name is what follows the last separator of the request path, so the other
    // servent never chooses a directory part.
    size_t cut = requestPath.find_last_of("/\\");
    std::string name = cut == std::string::npos ? requestPath : requestPath.substr(cut + 1);
    bool needsSeparator = downloadDirectory.empty() || downloadDirectory.back() != '/';
    localPath_ = downloadDirectory + (needsSeparator ? "/" : "") + name;

    bool usableName = !name.empty() && name != "." && name != "..";
    if (!usableName || localPath_.size() > kMaxPathLength) {
        fail(kCannotWrite, "Can't Write");
    } else if (resume) {
        int64_t size = 0;
        int fd = openPartial(localPath_, size);
        if (fd == -2) {
            fail(kCannotWrite, "Can't Write");
        } else if (fd >= 0) {
            if (size == 0) {
                ::close(fd);  // an empty file is not resumed
            } else {
                file_ = fd;
                resumeOffset_ = size;
                partialSize_ = size;
            }
        }
    }

    request_ = "GET " + escapedRequestPath(requestPath) + " HTTP/1.0\r\nUser-Agent: Tessorin\r\n";
    if (resumeOffset_ != 0) {
        request_ += "Range: bytes=" + decimal(resumeOffset_) + "-\r\n";
        resumeOffset_ = 0;
    }
    request_ += "\r\n";
}

DownloadTransfer::~DownloadTransfer() {
    closeFile();
    if (connection_) connection_->closeSocket();
}

void DownloadTransfer::closeFile() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
}

void DownloadTransfer::updateRow(const char* size, const char* status) {
    int row = app_.downloadList.findRowByTag(tagOf(this));
    if (row < 0) return;
    if (size) app_.downloadList.setCellText(row, 1, size);
    if (status) app_.downloadList.setCellText(row, 2, status);
}

void DownloadTransfer::fail(int32_t kind, const char* status) {
    replyKind_ = kind;
    failed_ = true;
    updateRow(nullptr, status);
}

const char* DownloadTransfer::finalStatus() const {
    // A transfer that never reached the body has not got the file, whatever was announced.
    bool incomplete = stage_ < 3 || (totalSize_ != 0 && receivedBytes_ < totalSize_);
    const char* status = incomplete ? "Error" : "Complete";
    if (!connection_ || !connection_->established()) status = "Requesting";
    if (replyKind_ == kNotFound) status = "Not Found";
    if (replyKind_ == kBusy) status = "Busy";
    if (replyKind_ == kCannotWrite) status = "Can't Write";
    return status;
}

int32_t DownloadTransfer::poll(int32_t limit) {
    if (!connection_) {
        updateRow(nullptr, finalStatus());
        return 0;
    }
    int32_t result = connection_->poll(limit);
    if (failed_) {
        updateRow(nullptr, finalStatus());
        return 0;
    }

    if (stage_ == 0 && connection_->sendSpace() >= static_cast<int32_t>(request_.size())) {
        connection_->queueText(request_);
        stage_ = 1;
    }

    if (stage_ == 1 && connection_->countLines() >= 1) {
        continuing_ = connection_->readLine(line_, kMaxLine) != 0;
        if (line_.find("200") != std::string::npos) {
            stage_ = 2;
        } else {
            fail(line_.find("569") != std::string::npos ? kBusy : kNotFound, "Error Resp");
        }
    }

    if (stage_ == 2 && !failed_) readHeaders();

    if (stage_ == 3 && file_ >= 0 && !failed_) {
        receiveBody();
        if (!failed_) {
            uint32_t now = app_.clock.tickCount();
            if (now - lastProgressTick_ > 1000) {
                lastProgressTick_ = now;
                std::string text = progressText(receivedBytes_, totalSize_,
                                                receivedBytes_ - rateBase_, now - startTick_);
                updateRow(nullptr, text.c_str());
            }
        }
    }

    if ((result == Connection::PollClosed || result == Connection::PollFailed) && !finalShown_) {
        updateRow(nullptr, finalStatus());
        finalShown_ = true;
    }
    return result;
}

void DownloadTransfer::readHeaders() {
    while (stage_ == 2 && !failed_ && connection_->countLines() > 0) {
        bool cut = connection_->readLine(line_, kMaxLine) != 0;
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
        } else if (startsWithIgnoringAsciiCase(line_, kRange)) {
            size_t pos = line_.find_first_not_of(' ', kRange.size());
            if (pos == std::string::npos) pos = line_.size();
            resumeOffset_ = std::max<int64_t>(0, readSignedNumber(line_, pos));
            // The dash looked for is the one after the first offset's digits.
            size_t digitsEnd = pos;
            readDigits(line_, digitsEnd);
            size_t dash = line_.find('-', digitsEnd);
            totalSize_ = dash == std::string::npos
                             ? 0
                             : std::max<int64_t>(0, readSignedNumber(line_, dash + 1) + 1);
            rateBase_ = resumeOffset_;
            receivedBytes_ = resumeOffset_;
        }
    }
}

void DownloadTransfer::startBody() {
    if (resumeOffset_ == 0) {
        // The reply starts again at byte 0, even after a range header that a later length
        // header cancelled: nothing of the partial file counts any more.
        closeFile();
        receivedBytes_ = 0;
        rateBase_ = 0;
    }

    if (resumeOffset_ > 0) {
        // The body continues the file at resumeOffset_: only bytes the file already holds can
        // be skipped. A reply starting past them would leave a gap of missing data.
        if (file_ < 0 || resumeOffset_ > partialSize_) {
            receivedBytes_ = file_ >= 0 ? partialSize_ : 0;
            rateBase_ = receivedBytes_;
            fail(kNoReason, "Error");
            return;
        }
        if (resumeOffset_ < partialSize_ &&
            ::ftruncate(file_, static_cast<off_t>(resumeOffset_)) != 0) {
            fail(kCannotWrite, "Can't Write");
            return;
        }
    }

    if (file_ < 0) {
        file_ = createFresh(localPath_);
        if (file_ < 0) {
            fail(kCannotWrite, "Can't Write");
            return;
        }
    }
    stage_ = 3;
    updateRow(decimal(totalSize_).c_str(), "Downloading");
    startTick_ = app_.clock.tickCount();
}

void DownloadTransfer::receiveBody() {
    unsigned char piece[kPiece];
    while (stage_ == 3) {
        if (totalSize_ != 0 && receivedBytes_ >= totalSize_) {
            updateRow(decimal(receivedBytes_).c_str(), "Complete");
            connection_->close(false);
            stage_ = 4;
            break;
        }
        int32_t waiting = connection_->receivedCount();
        if (waiting <= 0) break;
        int64_t want = std::min<int64_t>(waiting, kPiece);
        // Bytes past the announced size are not part of the file.
        if (totalSize_ != 0) want = std::min<int64_t>(want, totalSize_ - receivedBytes_);
        int32_t got = connection_->readBytes(piece, static_cast<int32_t>(want));
        if (got <= 0) break;
        if (!writeAll(file_, piece, static_cast<size_t>(got))) {
            fail(kCannotWrite, "Can't Write");
            break;
        }
        receivedBytes_ += got;
    }
}

}  // namespace tessorin
