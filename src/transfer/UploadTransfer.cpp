#include "transfer/UploadTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/Connection.h"
#include "platform/Clock.h"
#include "share/SharedFileDatabase.h"
#include "transfer/HttpText.h"
#include "transfer/RateLimiter.h"

namespace tessorin {

namespace {

constexpr int32_t kMaxLine = 512;
// The send buffer asked for an upload without a ceiling: what one tick may hand the system.
constexpr int kLargeSendBuffer = 4 << 20;
constexpr size_t kMaxRequestText = 1018;

// The value of one character of a '%' escape: 'A' to 'F' (either case) count 10 to 15, every
// other character its code minus that of '0'.
int escapeValue(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return static_cast<int>(u) - '0';
}

// Replaces each '%' and the two characters after it by one byte. A '%' without two characters
// after it is kept as it is. The result ends at the first NUL byte an escape produced.
std::string decodeEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int value = (16 * escapeValue(text[i + 1]) + escapeValue(text[i + 2])) & 0xFF;
            i += 2;
            if (value == 0) break;
            out.push_back(static_cast<char>(value));
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Last place where "HTTP" begins, ignoring case; npos when nowhere.
size_t findLastHttp(const std::string& text) {
    if (text.size() < 4) return std::string::npos;
    for (size_t i = text.size() - 4 + 1; i-- > 0;) {
        if (startsWithIgnoringAsciiCase(std::string_view(text).substr(i), "HTTP")) return i;
    }
    return std::string::npos;
}

// The requested name names the indexed file when the path ends with it (ignoring case) right
// after a '/': the file's own name, optionally with trailing parts of its directory.
bool pathMatchesName(const std::string& path, const std::string& name) {
    if (path.size() <= name.size()) return false;
    return endsWithIgnoringAsciiCase(path, name) && path[path.size() - name.size() - 1] == '/';
}

// Opens a shared file for reading without ever blocking: a FIFO or device put in the place of
// a shared file is refused, and so is anything but the file the scan saw there (its device and
// inode), reached through a final link only when the scan found a link there. The file's
// size, or -1 (and nothing open).
int64_t openShared(platform::FileSystem& files, const std::string& path, const SharedFileSeen& seen,
                   platform::File& file) {
    platform::File opened;
    const platform::OpenMode mode =
        seen.throughLink ? platform::OpenMode::Read : platform::OpenMode::ReadNoLink;
    if (opened.open(files, path, mode) != 0) return -1;
    platform::FileStatus status;
    if (!opened.status(status).ok() || status.type != platform::FileType::Regular) return -1;
    if (status.device != seen.device || status.identity.inode != seen.inode) return -1;
    file = std::move(opened);
    return status.size;
}

}  // namespace

UploadTransfer::UploadTransfer(Clock& clock, UploadList& rows,
                               std::unique_ptr<Connection> connection,
                               const std::string& requestLine, const SharedFileDatabase& database,
                               platform::FileSystem& files)
    : clock_(clock), rows_(rows), connection_(std::move(connection)) {
    startTick_ = clock_.tickCount();
    lastProgressTick_ = startTick_;
    line_.reserve(kMaxLine + 1);
    parseRequest(requestLine, database, files);
}

UploadTransfer::~UploadTransfer() = default;

bool UploadTransfer::asksStandard(const std::string& requestLine) {
    std::string_view text(requestLine);
    size_t version = findLastHttp(requestLine);
    return version != std::string::npos && version > 0 && text[version - 1] == ' ' &&
           text.substr(version) == "HTTP/1.1";
}

void UploadTransfer::parseRequest(const std::string& requestLine,
                                  const SharedFileDatabase& database, platform::FileSystem& files) {
    // A HEAD request is answered as its GET would be, up to the end of the header.
    headOnly_ = startsWithIgnoringAsciiCase(requestLine, "HEAD ");
    if (!headOnly_ && !startsWithIgnoringAsciiCase(requestLine, "GET ")) return;  // refusal
    std::string text = requestLine.substr(headOnly_ ? 5 : 4, kMaxRequestText);

    // Cut off the protocol version with the blank in front of it.
    size_t version = findLastHttp(text);
    // Standard clients ask in HTTP/1.1 and read only standard replies; the servent's own
    // downloaders ask in HTTP/1.0 and read the replies this servent has always sent.
    standard_ = version != std::string::npos && version > 0 && text[version - 1] == ' ' &&
                text.compare(version, std::string::npos, "HTTP/1.1") == 0;
    text = (version == std::string::npos || version == 0) ? std::string()
                                                          : text.substr(0, version - 1);

    std::string path = decodeEscapes(text);
    if (!startsWithIgnoringAsciiCase(path, "/get/")) return;  // refusal reply

    size_t pos = 5;
    int digits = 0;
    int64_t index = readDigits(path, pos, &digits);
    if (pos < path.size() && path[pos] == '/') ++pos;
    name_ = path.substr(pos, kNameLimit);
    isFileRequest_ = true;

    if (digits == 0 || index > INT32_MAX) return;  // 404 reply
    std::string fullPath;
    if (database.fileAt(static_cast<int32_t>(index), fullPath) != 0) return;
    if (!pathMatchesName(fullPath, name_)) return;
    SharedFileSeen seen;
    if (!database.seenAt(static_cast<int32_t>(index), seen)) return;
    int64_t size = openShared(files, fullPath, seen, file_);
    if (size < 0) {
        // Changed or swapped since the scan: not served, and the shares are scanned again.
        database.requestRescan();
        return;
    }
    fileSize_ = size;
    localPath_ = fullPath;
    replyPos_ = -1;
}

void UploadTransfer::updateRow(UploadStatus status) {
    int row = rows_.findByTag(tagOf(this));
    if (row >= 0) rows_.setStatus(row, status);
}

void UploadTransfer::finish(Outcome outcome) {
    outcome_ = outcome;
    endOfFile_ = true;
    updateRow(outcome == Outcome::Complete ? UploadStatus::Complete : UploadStatus::Error);
    connection_->close(false);
}

int32_t UploadTransfer::poll(int32_t limit, int64_t fileBudget) {
    sentThisTick_ = 0;
    int32_t result = connection_ ? connection_->poll(limit) : Connection::PollFailed;
    if (result == Connection::PollFailed || result == Connection::PollClosed) {
        if (outcome_ == Outcome::Running) {
            outcome_ = Outcome::Error;
            updateRow(UploadStatus::Error);
        }
        return result;
    }
    if (replyPos_ != -1) {
        sendFixedReply();
        return result;
    }
    if (stage_ == Stage::RequestHeaders) readRequestHeaders();
    if (stage_ == Stage::ReplyHeader) sendHeader();
    if (stage_ == Stage::FileData && !endOfFile_)
        sendMore(fileBudget < 0 ? RateLimiter::kUnlimited : fileBudget);
    return result;
}

int64_t UploadTransfer::sendMore(int64_t budget) {
    if (!sendingFile() || budget <= 0) return 0;
    int64_t allowance = budget;
    if (ceiling_ > 0) allowance = std::min<int64_t>(allowance, ceiling_ - sentThisTick_);
    if (allowance <= 0) return 0;
    int64_t moved = sendFileData(allowance);
    sentThisTick_ += moved;
    return moved;
}

void UploadTransfer::sendFixedReply() {
    const char* reply = standard_
                            ? (isFileRequest_ ? kNotFoundReplyStandard : kRefusalReplyStandard)
                            : (isFileRequest_ ? kNotFoundReply : kRefusalReply);
    auto length = static_cast<int32_t>(std::strlen(reply));
    if (headOnly_) length = static_cast<int32_t>(std::strstr(reply, "\r\n\r\n") - reply) + 4;
    if (replyPos_ >= length) return;
    int32_t n = std::min(length - replyPos_, connection_->sendSpace());
    if (n <= 0) return;
    connection_->queueBytes(reply + replyPos_, n);
    replyPos_ += n;
    if (replyPos_ >= length) connection_->close(false);
}

void UploadTransfer::readRequestHeaders() {
    static constexpr std::string_view kRange = "Range: bytes=";
    while (stage_ == Stage::RequestHeaders && connection_->countLines() > 0) {
        // A line longer than 512 characters comes in pieces, each read as a line of its own.
        connection_->readLine(line_, kMaxLine);
        if (line_.empty()) {
            stage_ = Stage::ReplyHeader;
            break;
        }
        if (standard_) {
            readStandardRange();
            continue;
        }
        if (!startsWithIgnoringAsciiCase(line_, kRange)) continue;
        // Only the open form bytes=N- is honoured; any other form serves the whole file.
        size_t pos = kRange.size();
        while (pos < line_.size() && (line_[pos] < '0' || line_[pos] > '9')) ++pos;
        int64_t start = readDigits(line_, pos);
        if (pos >= line_.size() || line_[pos] != '-' || pos + 1 != line_.size()) start = 0;
        rangeStart_ = start;
        position_ = rangeStart_;
    }
}

// A "Range:" header of HTTP/1.1 with one range: bytes=a-b, bytes=a- or bytes=-n. Any other
// form (several ranges, other units, no numbers) is ignored and the whole file is served.
void UploadTransfer::readStandardRange() {
    static constexpr std::string_view kName = "range:";
    if (!startsWithIgnoringAsciiCase(line_, kName)) return;
    size_t pos = kName.size();
    while (pos < line_.size() && (line_[pos] == ' ' || line_[pos] == '\t')) ++pos;
    if (!startsWithIgnoringAsciiCase(std::string_view(line_).substr(pos), "bytes=")) return;
    pos += 6;
    auto isDigit = [this](size_t at) {
        return at < line_.size() && line_[at] >= '0' && line_[at] <= '9';
    };
    int64_t first = -1, last = -1;
    int digits = 0;
    if (isDigit(pos)) {
        first = readDigits(line_, pos, &digits);
        if (digits > 18) return;
    }
    if (pos >= line_.size() || line_[pos] != '-') return;
    ++pos;
    if (isDigit(pos)) {
        last = readDigits(line_, pos, &digits);
        if (digits > 18) return;
    }
    while (pos < line_.size() && (line_[pos] == ' ' || line_[pos] == '\t')) ++pos;
    if (pos != line_.size()) return;  // several ranges or trailing text
    if (first < 0 && last < 0) return;
    if (first >= 0 && last >= 0 && last < first) return;  // not a valid range: ignored
    hasRange_ = true;
    suffix_ = first < 0;
    rangeStart_ = suffix_ ? 0 : first;
    rangeEnd_ = last;
}

// The reply header for an HTTP/1.1 request; settles rangeStart_, position_ and endPosition_.
// Empty when the range cannot be satisfied, after the 416 reply was chosen.
std::string UploadTransfer::standardHeader() {
    char text[512];
    endPosition_ = fileSize_;
    if (hasRange_) {
        int64_t first = rangeStart_;
        int64_t last = rangeEnd_ < 0 ? fileSize_ - 1 : std::min(rangeEnd_, fileSize_ - 1);
        if (suffix_) {
            first = rangeEnd_ >= fileSize_ ? 0 : fileSize_ - rangeEnd_;
            last = fileSize_ - 1;
        }
        if ((suffix_ && rangeEnd_ == 0) || first >= fileSize_) {
            std::snprintf(text, sizeof text,
                          "HTTP/1.1 416 Range Not Satisfiable\r\nServer: Tessorin\r\n"
                          "Content-Range: bytes */%lld\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n",
                          static_cast<long long>(fileSize_));
            rangeStart_ = position_ = endPosition_ = fileSize_;
            return text;
        }
        rangeStart_ = position_ = first;
        endPosition_ = last + 1;
        std::snprintf(text, sizeof text,
                      "HTTP/1.1 206 Partial Content\r\nServer: Tessorin\r\n"
                      "Content-Type: application/binary\r\nAccept-Ranges: bytes\r\n"
                      "Content-Range: bytes %lld-%lld/%lld\r\nContent-Length: %lld\r\n"
                      "Connection: close\r\n\r\n",
                      static_cast<long long>(first), static_cast<long long>(last),
                      static_cast<long long>(fileSize_), static_cast<long long>(last - first + 1));
        return text;
    }
    rangeStart_ = position_ = 0;
    std::snprintf(text, sizeof text,
                  "HTTP/1.1 200 OK\r\nServer: Tessorin\r\nContent-Type: application/binary\r\n"
                  "Accept-Ranges: bytes\r\nContent-Length: %lld\r\nConnection: close\r\n\r\n",
                  static_cast<long long>(fileSize_));
    return text;
}

void UploadTransfer::sendHeader() {
    char header[512];
    int length;
    if (standard_) {
        std::string text = standardHeader();
        length = static_cast<int>(text.size());
        std::memcpy(header, text.data(), text.size());
    } else if (rangeStart_ > 0) {
        length =
            std::snprintf(header, sizeof header,
                          "HTTP 200 OK\r\nServer: Tessorin\r\nContent-type:application/binary\r\n"
                          "Content-range: bytes=%lld-%lld/%lld\r\n\r\n",
                          static_cast<long long>(rangeStart_),
                          static_cast<long long>(fileSize_ - 1), static_cast<long long>(fileSize_));
    } else {
        length =
            std::snprintf(header, sizeof header,
                          "HTTP 200 OK\r\nServer: Tessorin\r\nContent-type:application/binary\r\n"
                          "Content-length:%lld\r\n\r\n",
                          static_cast<long long>(fileSize_));
    }
    if (!standard_) endPosition_ = fileSize_;
    if (connection_->sendSpace() < length) return;  // again at the next poll
    connection_->queueBytes(header, length);
    if (headOnly_) {
        finish(Outcome::Complete);
        return;
    }
    stage_ = Stage::FileData;
    // Without a ceiling, each tick sends what the socket holds: let it hold more than the
    // system's usual few hundred kilobytes at the start of a connection.
    if (ceiling_ == 0 && endPosition_ - rangeStart_ > kLargeSendBuffer)
        connection_->setSendBufferSize(kLargeSendBuffer);
    if (!file_.seek(rangeStart_).ok()) {
        finish(Outcome::Error);
        return;
    }
    startTick_ = clock_.tickCount();
}

int64_t UploadTransfer::sendFileData(int64_t allowance) {
    int64_t moved = 0;
    // The reply announced the bytes up to endPosition_: never more are sent, even when the
    // file has grown.
    while (moved < allowance && !endOfFile_) {
        const int64_t remaining = endPosition_ - position_;
        if (remaining <= 0) {
            finish(Outcome::Complete);
            break;
        }
        const int64_t want = std::min(allowance - moved, remaining);
        if (!sendDirect_) {
            moved += readAndQueue(want);
            break;
        }
        Connection::FileSendResult sent = connection_->sendFrom(file_, want);
        if (sent.outcome == Connection::FileSend::Unsupported) {
            sendDirect_ = false;  // read and queued from now on
            continue;
        }
        if (sent.outcome == Connection::FileSend::FileError) {
            finish(Outcome::Error);
            break;
        }
        if (sent.outcome != Connection::FileSend::Sent) break;  // full, or ended
        if (sent.sent == 0) {
            // The file became shorter than announced: the other side cannot get it whole.
            finish(Outcome::Error);
            break;
        }
        position_ += sent.sent;
        moved += sent.sent;
        if (position_ >= endPosition_) {
            finish(Outcome::Complete);
            break;
        }
        if (sent.sent < want) break;  // the socket took what it could
    }
    if (!endOfFile_) showProgress();
    return moved;
}

int64_t UploadTransfer::readAndQueue(int64_t allowance) {
    int64_t moved = 0;
    while (moved < allowance) {
        const int64_t want = std::min<int64_t>(
            {allowance - moved, connection_->sendSpace(), static_cast<int64_t>(sizeof buffer_)});
        if (want <= 0) break;
        platform::IoResult read = file_.read(buffer_, static_cast<size_t>(want));
        if (!read.ok()) {
            if (read.error != EAGAIN) finish(Outcome::Error);
            break;
        }
        auto got = static_cast<int32_t>(read.value);
        if (got == 0) {
            // The file became shorter than announced: the other side cannot get it whole.
            finish(Outcome::Error);
            break;
        }
        connection_->queueBytes(buffer_, got);
        position_ += got;
        moved += got;
        if (position_ >= endPosition_) {
            finish(Outcome::Complete);
            break;
        }
        // What the ring holds goes now; while some is left, the socket is full.
        if (!connection_->sendQueued() || connection_->sendSpace() < Connection::kBufferSize) break;
    }
    return moved;
}

void UploadTransfer::showProgress() {
    uint32_t now = clock_.tickCount();
    if (now - lastProgressTick_ > 1000) {
        lastProgressTick_ = now;
        int row = rows_.findByTag(tagOf(this));
        if (row >= 0)
            rows_.setProgress(row, measureProgress(position_, fileSize_, position_ - rangeStart_,
                                                   now - startTick_));
    }
}

}  // namespace tessorin
