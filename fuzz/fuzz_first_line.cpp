// The first line of an incoming connection and what follows it: the dispatcher of a running
// servent classifies it (peer handshake, "GET " upload, "GIV " answer to a Push, anything else
// closed) and hands it on; the servent then serves it for a bounded number of ticks. One
// download row waits for a push, so that a matching "GIV" line starts a real download. The
// "GIV" line parser is also checked on its own: what it splits joins back to its input.
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "peer/PeerNetwork.h"
#include "servent/Dispatch.h"
#include "servent/DownloadManager.h"
#include "servent/Servent.h"
#include "servent/UploadManager.h"
#include "share/SharedFileDatabase.h"

using namespace tessorin;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

const char* const kServent = "00112233445566778899AABBCCDDEEFF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (input.size() >= 4) {
        std::string key, name;
        if (parseGivLine(input.substr(4), key, name)) {
            check(key.find(':') != std::string::npos);
            check(key + "/" + name == input.substr(4));
        }
    }

    const std::string home = fuzz::workDirectory() + "/servent";
    ::mkdir(home.c_str(), 0700);
    fuzz::emptyDirectory(home);
    ::mkdir((home + "/downloads").c_str(), 0700);
    ::mkdir((home + "/shared").c_str(), 0700);
    fuzz::writeFile(home + "/shared/song.mp3", std::string(2000, 'x'));
    fuzz::writeFile(home + "/tessorin.ini",
                    "[tessorin]\nport=0\nkeepupnet=0\ndatabasepath=" + home +
                        "/shared\ndownloadpath=" + home + "/downloads\n");
    AppOptions options;
    options.programPath = home + "/tessorin";
    options.hostLookup = [](const std::string&) { return 0xFFFFFFFFu; };
    Servent servent(options);
    if (servent.startServices() != 0) return 0;
    for (int i = 0; i < 100 && servent.database()->scanning(); ++i)
        servent.database()->scanStep(50);

    // A row waiting for a pushed connection, as the download service leaves it.
    Download waiting;
    waiting.fileName = "song.mp3";
    waiting.locationText = std::string("127.0.0.1:1:0:") + kServent;
    waiting.location = Location::parse(waiting.locationText);
    waiting.status = DownloadStatus::Requesting;
    waiting.tag = kRowWaitingForPush;
    servent.transfers().downloadList().insertTop(std::move(waiting));

    fuzz::SocketPair pair;
    pair.send(input, true);
    servent.connections().addPending(std::move(pair.connection));
    for (int tick = 0; tick < 40; ++tick) {
        dispatchPending(servent);
        serviceUploads(servent);
        serviceDownloads(servent);
        if (servent.peerNetwork()) servent.peerNetwork()->pump();
        pair.drain();
    }
    servent.tearDown();
    return 0;
}
