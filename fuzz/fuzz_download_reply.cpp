// The HTTP reply of a download, read by a real DownloadTransfer over a socket pair. The first
// input byte chooses the partial file already there (none, or a recorded partial file of
// 1 to 255 bytes); the rest is the reply. Whatever the reply, a resumed download never ends
// "Complete" with less than it had, and never cuts or changes the bytes it had unless the
// reply carried a Content-length (the whole file again, which starts it from the beginning).
#include <fcntl.h>
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "transfer/CreatedFiles.h"
#include "transfer/DownloadList.h"
#include "transfer/DownloadTransfer.h"

using namespace tessorin;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

class FixedClock : public Clock {
  public:
    uint32_t tickCount() override { return now += 7; }
    int64_t calendarSeconds() override { return 1700000000; }
    uint32_t now = 1000;
};

std::string pattern(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 23);
    return out;
}

// Whether any line after the first starts with "Content-length:" (any case), with CR, LF or
// both as line ends: a reply that may have started the file again.
bool hasLengthHeader(const std::string& reply) {
    for (size_t i = 0; i < reply.size(); ++i) {
        if (reply[i] != '\r' && reply[i] != '\n') continue;
        if (startsWithIgnoringAsciiCase(std::string_view(reply).substr(i + 1), "Content-length:"))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static FixedClock clock;
    const std::string directory = fuzz::workDirectory() + "/downloads";
    ::mkdir(directory.c_str(), 0700);
    fuzz::emptyDirectory(directory);
    const std::string path = directory + "/song.mp3";
    platform::SystemFileSystem files;
    CreatedFiles created(files, fuzz::workDirectory() + "/tessorin.created");
    const std::string partial = pattern(data[0]);
    if (!partial.empty()) {
        fuzz::writeFile(path, partial);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        platform::FileIdentity identity;
        platform::identifyFile(fd, identity);
        ::close(fd);
        created.add(path, identity);
    }
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    DownloadList rows;
    DownloadContext context{clock, rows, created, 2, files};
    fuzz::SocketPair pair;
    pair.send(reply, true);
    bool complete = false;
    {
        DownloadTransfer transfer(context, std::move(pair.connection), "/get/1/song.mp3", directory,
                                  true);
        Download row;
        row.fileName = "song.mp3";
        row.tag = tagOf(&transfer);
        rows.insertTop(std::move(row));
        for (int round = 0; round < 64 + static_cast<int>(size / 512); ++round) {
            int32_t result = transfer.poll(-1);
            pair.drain();
            if (result == Connection::PollClosed || result == Connection::PollFailed) break;
        }
        complete = isComplete(rows.at(0).status);
    }
    const std::string after = fuzz::readFile(path);
    if (!partial.empty() && !hasLengthHeader(reply)) {
        // The bytes it had are still there, first, whatever the outcome.
        check(after.size() >= partial.size());
        check(after.compare(0, partial.size(), partial) == 0);
    }
    if (complete && !partial.empty() && !hasLengthHeader(reply))
        check(after.size() >= partial.size());
    return 0;
}
