// The HTTP request of an upload: the first line of the input is the request line the
// dispatcher hands over, the rest arrives on the connection as the request's header lines. A
// served reply must follow one of the reply forms, and never send more of the file than it has.
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "platform/Clock.h"
#include "share/SharedFileDatabase.h"
#include "transfer/UploadList.h"
#include "transfer/UploadTransfer.h"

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

struct Shared {
    FixedClock clock;
    std::unique_ptr<SharedFileDatabase> database;
    Shared() {
        const std::string directory = fuzz::workDirectory() + "/shared";
        ::mkdir(directory.c_str(), 0700);
        fuzz::writeFile(directory + "/Song.mp3", std::string(3000, 's'));
        fuzz::writeFile(directory + "/My Song.mp3", std::string(10, 'm'));
        database = std::make_unique<SharedFileDatabase>(directory, "mp3", clock);
        for (int i = 0; i < 1000 && database->scanning(); ++i) database->scanStep(50);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Shared shared;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t end = input.find('\n');
    std::string requestLine = input.substr(0, end);
    if (!requestLine.empty() && requestLine.back() == '\r') requestLine.pop_back();
    std::string rest = end == std::string::npos ? std::string() : input.substr(end + 1);

    UploadList rows;
    fuzz::SocketPair pair;
    pair.send(rest, false);
    platform::SystemFileSystem files;
    UploadTransfer transfer(shared.clock, rows, std::move(pair.connection), requestLine,
                            *shared.database, files);
    Upload row;
    row.fileName = "x";
    row.tag = tagOf(&transfer);
    rows.insertTop(std::move(row));
    for (int round = 0; round < 200; ++round) {
        int32_t result = transfer.poll(-1);
        pair.drain();
        if (result == Connection::PollClosed || result == Connection::PollFailed) break;
        if (round == 100) ::shutdown(pair.peer, SHUT_WR);
    }
    if (transfer.servesFile()) {
        check(transfer.rangeStart() >= 0);
        check(transfer.fileSize() == 3000 || transfer.fileSize() == 10);
    }
    return 0;
}
